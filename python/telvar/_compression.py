"""Compression of enhanced variables, by name.

``CODECS`` is the one table of the names ``compression=`` accepts: each
names a codec, the HDF5 filter it stores in the file (by its registered
id), its levels and how a level makes the filter's parameters.  Deflate is
the library's deflate call; every other codec is a filter by id
(``tl_def_var_filter``): zstd comes with the library, the others from the
HDF5 plugins that HDF5 finds on its plugin path.
"""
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


def _int_bits(value):
    """An int as the unsigned parameter a filter takes (its bits)."""
    return value & 0xFFFFFFFF


def _signed(value):
    return value - (1 << 32) if value >= 1 << 31 else value


def _one_level(params):
    return params[0] if len(params) == 1 else None


def _blosc(compressor):
    # Four places the filter fills in, the level, byte shuffle, the
    # compressor.
    return Codec(f"blosc_{compressor[0]}", _core.FILTER_BLOSC, range(0, 10), 5,
                 lambda level: [0, 0, 0, 0, level, 1, compressor[1]],
                 lambda params: params[4] if len(params) == 7 else None)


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
    _codec = _blosc(_compressor)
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
    (blosc by its compressor)."""
    for known in CODECS.values():
        if known.filter_id != filter_id:
            continue
        if filter_id == _core.FILTER_BLOSC and len(params) == 7 and known.params(0)[6] != params[6]:
            continue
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
