"""h5py against the library's filters, both ways.

usage: filters_check.py PROGRAM SCRATCH_DIR

PROGRAM is filters_program: `write PATH` makes a file with a variable per
codec that h5py must read through HDF5's plugins (zstd, which the library
brings itself and h5py here has no plugin for, by its pipeline entry);
`read PATH` checks a file h5py made here with the plugins.
Exits 77 (skipped) when h5py is not installed.
"""
import os
import subprocess
import sys

from h5py_checks import check, report  # exits 77 without h5py

import h5py
import numpy as np

ROWS, COLUMNS = 40, 50
OPTIONAL = 1  # H5Z_FLAG_OPTIONAL


def expected():
    i = np.arange(ROWS * COLUMNS, dtype=np.int64)
    return (((i * 7919) % 1000) * 0.25).astype(np.float32).reshape(ROWS, COLUMNS)


def pipeline(dataset):
    """(id, flags, parameters) of each filter of a dataset's pipeline."""
    dcpl = dataset.id.get_create_plist()
    entries = []
    for k in range(dcpl.get_nfilters()):
        code, flags, params, _name = dcpl.get_filter(k)
        entries.append((code, flags, tuple(params)))
    return entries


def read_library_file(path):
    values = expected()
    with h5py.File(path, "r") as f:
        for name, ids in [("lz4", [32004]), ("bzip2", [307]), ("blosc_lz4", [32001]),
                          ("lzf", [2, 32000]), ("zfp_reversible", [32013])]:
            entries = pipeline(f[name])
            check([e[0] for e in entries] == ids, "pipeline of %s: %r" % (name, entries))
            # The codecs are optional filters: chunks they cannot shrink
            # are stored as they are.
            check(all(e[1] & OPTIONAL for e in entries), "%s optional: %r" % (name, entries))
            check(np.array_equal(f[name][...], values), "values of %s" % name)
        zstd = pipeline(f["zstd"])
        check(zstd == [(32015, OPTIONAL, (5,))], "zstd pipeline entry %r" % (zstd,))
        check([e[0] for e in pipeline(f["shuffle_zstd"])] == [2, 32015], "shuffle before zstd")
        quantized = f["bitround_8"]
        check(quantized.attrs["quantization"] == b"quantization_bitround"
              or quantized.attrs["quantization"] == "quantization_bitround",
              "quantization attribute %r" % (quantized.attrs["quantization"],))
        check(int(quantized.attrs["quantization_nsb"]) == 8, "quantization_nsb")
        algorithm = f["quantization_bitround"].attrs["algorithm"]
        check(algorithm in (b"bitround", "bitround"), "container algorithm %r" % (algorithm,))


def write_h5py_file(path):
    values = expected()
    chunks = (10, COLUMNS)
    with h5py.File(path, "w") as f:
        f.create_dataset("gzip_shuffle", data=values, chunks=chunks, compression="gzip",
                         compression_opts=4, shuffle=True)
        f.create_dataset("lzf", data=values, chunks=chunks, compression="lzf")
        f.create_dataset("lz4", data=values, chunks=chunks, compression=32004)
        f.create_dataset("bzip2", data=values, chunks=chunks, compression=307,
                         compression_opts=(3,))
        f.create_dataset("blosc", data=values, chunks=chunks, compression=32001,
                         compression_opts=(0, 0, 0, 0, 7, 2, 5))
        f.create_dataset("zfp_reversible", data=values, chunks=chunks, compression=32013,
                         compression_opts=(5,))
        f.create_dataset("fletcher32_lz4", data=values, chunks=chunks, compression=32004,
                         fletcher32=True)


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    os.makedirs(scratch, exist_ok=True)
    library_file = os.path.join(scratch, "library-filters.tvl")
    h5py_file = os.path.join(scratch, "h5py-filters.h5")
    result = subprocess.run([program, "write", library_file])
    check(result.returncode == 0, "the program's write failed")
    if result.returncode == 0:
        read_library_file(library_file)
    write_h5py_file(h5py_file)
    result = subprocess.run([program, "read", h5py_file])
    check(result.returncode == 0, "the program's read of h5py's file failed")
    sys.exit(report())


if __name__ == "__main__":
    main()
