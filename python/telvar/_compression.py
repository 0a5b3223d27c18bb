"""Compression of enhanced variables, by name.

``CODECS`` is the one table of the names ``compression=`` accepts: each
names a codec, the HDF5 filter it stores in the file (by its registered
id), its levels and how a level makes the filter's parameters.  Deflate is
the library's deflate call; every other codec is a filter by id
(``tl_def_var_filter``): zstd comes with the library, the others from the
HDF5 plugins that HDF5 finds on its plugin path.  zfp is lossy in its
modes other than reversible: its rate, precision or accuracy is its level.
"""
import math
import struct
from dataclasses import dataclass
from typing import Callable, Optional

from . import _core

DEFLATE_FILTER = _core.FILTER_DEFLATE  # telvar.h's names of the ids in the file
SHUFFLE_FILTER = _core.FILTER_SHUFFLE
FLETCHER32_FILTER = _core.FILTER_FLETCHER32


@dataclass(frozen=True)
class Codec:
    name: str  # the name filters() reports
    filter_id: int
    levels: Optional[range]  # None: the codec takes no level
    default_level: Optional[int]
    # The filter's parameters for a level (None: the codec takes none).
    params: Callable[[Optional[int]], list]
    # The level the parameters of a filter in a file give, or None.
    level_of: Callable[[list], Optional[int]] = lambda params: None

    def level(self, level):
        """The level to apply: the given one, checked, or the default."""
        if level is None:
            return self.default_level
        if self.levels is None:
            raise ValueError(f"{self.name} takes no compression_level")
        if isinstance(level, bool) or not isinstance(level, int) or level not in self.levels:
            raise ValueError(
                f"compression_level of {self.name} is an integer from {self.levels.start} "
                f"to {self.levels.stop - 1}, not {level!r}"
            )
        return level

    def storage_arguments(self, level):
        """The arguments of the extension's storage call that apply it."""
        chosen = self.level(level)
        if self.filter_id == DEFLATE_FILTER:
            return {"deflate_level": chosen}
        return {"filter": (self.filter_id, self.params(chosen))}

    @property
    def applicable(self):
        """Whether a writer can apply the codec (rather than only name it)."""
        return True

    def matches(self, params):
        """Whether a filter of this codec's id with these parameters is this
        codec (a codec that shares its id with others tells them apart)."""
        return True

    def level_from_encoding(self, level):
        """A level as an encoding holds it (numpy's numbers too)."""
        return int(level)


@dataclass(frozen=True)
class ZfpCodec(Codec):
    """zfp in one of its modes (the plugin's first parameter): rate (bits
    per value) and accuracy (the largest error) take a positive real level,
    precision (the bits kept) an integer one, reversible none; no level has
    a default.  mode 0 stands for a zfp filter whose mode the file does not
    tell (once values are written the plugin keeps its own header as the
    parameters): it names the codec, and cannot be applied."""
    mode: int = 0
    real: bool = False
    takes: str = ""

    @property
    def applicable(self):
        return self.mode != 0

    def level(self, level):
        if not self.applicable:
            raise ValueError("zfp needs its mode: zfp-rate, zfp-precision, zfp-accuracy or "
                             "zfp-reversible")
        if self.takes and level is None:
            raise ValueError(f"{self.name} needs compression_level: {self.takes}")
        if not self.real:
            return super().level(level)
        if isinstance(level, bool) or not isinstance(level, (int, float)) or \
                not math.isfinite(level) or level <= 0:
            raise ValueError(f"compression_level of {self.name} is a positive number "
                             f"({self.takes}), not {level!r}")
        return float(level)

    def matches(self, params):
        return self.mode == 0 or (len(params) == len(self.params(self.default_level or 1)) and
                                  params[0] == self.mode)

    def level_from_encoding(self, level):
        return float(level) if self.real else super().level_from_encoding(level)


def _double_words(value):
    """A double as the two parameters zfp's plugin reads it from: its bytes
    in memory order."""
    return list(struct.unpack("=II", struct.pack("=d", value)))


def _double_of(words):
    return struct.unpack("=d", struct.pack("=II", *words))[0]


def _zfp_real(name, mode, takes):
    return ZfpCodec(name, _core.FILTER_ZFP, None, None,
                    lambda level: [mode, 0] + _double_words(level),
                    lambda params: _double_of(params[2:4]) if len(params) == 4 else None,
                    mode=mode, real=True, takes=takes)


ZFP_CODECS = [
    _zfp_real("zfp-rate", 1, "bits per value"),
    ZfpCodec("zfp-precision", _core.FILTER_ZFP, range(1, 65), None, lambda level: [2, 0, level],
             lambda params: params[2] if len(params) == 3 else None, mode=2,
             takes="the bits kept, 1 to 64"),
    _zfp_real("zfp-accuracy", 3, "the largest error"),
    ZfpCodec("zfp-reversible", _core.FILTER_ZFP, None, None, lambda level: [5], mode=5),
    ZfpCodec("zfp", _core.FILTER_ZFP, None, None, lambda level: []),
]


def _int_bits(value):
    """An int as the unsigned parameter a filter takes (its bits)."""
    return value & 0xFFFFFFFF


def _signed(value):
    return value - (1 << 32) if value >= 1 << 31 else value


def _one_level(params):
    return params[0] if len(params) == 1 else None


@dataclass(frozen=True)
class BloscCodec(Codec):
    """blosc with one of its compressors (the filter's seventh parameter),
    by which the codecs of the one blosc filter are told apart."""
    compressor: int = 0

    def matches(self, params):
        return len(params) != 7 or params[6] == self.compressor


def _blosc(name, compressor):
    # Four places the filter fills in, the level, byte shuffle, the
    # compressor.
    return BloscCodec(f"blosc_{name}", _core.FILTER_BLOSC, range(0, 10), 5,
                      lambda level: [0, 0, 0, 0, level, 1, compressor],
                      lambda params: params[4] if len(params) == 7 else None,
                      compressor=compressor)


DEFLATE = Codec("zlib", DEFLATE_FILTER, range(0, 10), 4, lambda level: [level], _one_level)
ZSTD = Codec("zstd", _core.FILTER_ZSTD, range(-131072, 23), 3, lambda level: [_int_bits(level)],
             lambda params: _signed(params[0]) if len(params) == 1 else None)

CODECS = {
    "zlib": DEFLATE, "deflate": DEFLATE, "gzip": DEFLATE,
    "zstd": ZSTD,
    "bzip2": Codec("bzip2", _core.FILTER_BZIP2, range(1, 10), 9, lambda level: [level], _one_level),
    "lz4": Codec("lz4", _core.FILTER_LZ4, None, None, lambda level: []),
    "lzf": Codec("lzf", _core.FILTER_LZF, None, None, lambda level: []),
}
for _compressor in (("blosclz", 0), ("lz4", 1), ("lz4hc", 2), ("zlib", 4), ("zstd", 5)):
    _codec = _blosc(*_compressor)
    CODECS[_codec.name] = _codec
for _codec in ZFP_CODECS:
    CODECS[_codec.name] = _codec


def codec(name):
    """The codec called ``name`` (ValueError for a name not in the table)."""
    try:
        return CODECS[name.lower()]
    except (KeyError, AttributeError):
        known = ", ".join(sorted(CODECS))
        raise ValueError(f"unknown compression {name!r} (known: {known})") from None


def codec_of_filter(filter_id, params=()):
    """The codec stored as ``filter_id`` with those parameters, or None
    (blosc by its compressor, zfp by its mode)."""
    for known in CODECS.values():
        if known.filter_id == filter_id and known.matches(list(params)):
            return known
    return None


def compression_of(filters):
    """(codec, level) of a pipeline's compressor, given as (id, parameters)
    pairs in pipeline order: the first filter that is not shuffle or the
    checksum and that the table knows; (None, None) when there is none."""
    for filter_id, params in filters:
        if filter_id in (SHUFFLE_FILTER, FLETCHER32_FILTER):
            continue
        known = codec_of_filter(filter_id, params)
        if known is not None:
            return known, known.level_of(list(params))
    return None, None
