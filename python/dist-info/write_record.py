"""Writes the RECORD of an installed distribution: every file of the
package and of its dist-info folder, with its SHA-256 digest and size, so
that pip (and importlib.metadata) know what the distribution installed and
``pip uninstall telvar`` removes it.

    write_record.py SITE_DIR PACKAGE DIST_INFO

The files are listed as they are on disk once installed (stripped), paths
relative to SITE_DIR; RECORD lists itself without a digest.
"""
import base64
import csv
import hashlib
import os
import sys


def digest(path):
    with open(path, "rb") as file:
        value = hashlib.sha256(file.read()).digest()
    return "sha256=" + base64.urlsafe_b64encode(value).rstrip(b"=").decode("ascii")


def rows(site, folders, record):
    for folder in folders:
        for here, dirs, files in os.walk(os.path.join(site, folder)):
            dirs[:] = sorted(d for d in dirs if d != "__pycache__")
            for name in sorted(files):
                path = os.path.join(here, name)
                if path == record or name.endswith(".pyc"):
                    continue
                relative = os.path.relpath(path, site).replace(os.sep, "/")
                yield relative, digest(path), str(os.path.getsize(path))


def main(site, package, dist_info):
    record = os.path.join(site, dist_info, "RECORD")
    listed = list(rows(site, (package, dist_info), record))
    listed.append((f"{dist_info}/RECORD", "", ""))
    with open(record, "w", newline="") as file:
        csv.writer(file, lineterminator="\n").writerows(listed)


if __name__ == "__main__":
    main(*sys.argv[1:])
