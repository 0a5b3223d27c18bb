"""Compression of enhanced variables, by name.

``CODECS`` is the one table of the names ``compression=`` accepts: each
names a codec, the filter it stores in the file and its levels.  The
library applies deflate today; a codec of another filter is one more row
here (and its call in ``storage_arguments``).
"""
from dataclasses import dataclass

DEFLATE_FILTER = 1  # the filter id deflate has in the file


@dataclass(frozen=True)
class Codec:
    name: str  # the name filters() reports
    filter_id: int
    levels: range
    default_level: int

    def level(self, level):
        """The level to apply: the given one, checked, or the default."""
        if level is None:
            return self.default_level
        if isinstance(level, bool) or not isinstance(level, int) or level not in self.levels:
            raise ValueError(
                f"compression_level of {self.name} is an integer from {self.levels.start} "
                f"to {self.levels.stop - 1}, not {level!r}"
            )
        return level

    def storage_arguments(self, level):
        """The arguments of the extension's storage call that apply it."""
        return {"deflate_level": self.level(level)}


DEFLATE = Codec("zlib", DEFLATE_FILTER, range(0, 10), 4)

CODECS = {"zlib": DEFLATE, "deflate": DEFLATE, "gzip": DEFLATE}


def codec(name):
    """The codec called ``name`` (ValueError for a name not in the table)."""
    try:
        return CODECS[name.lower()]
    except (KeyError, AttributeError):
        known = ", ".join(sorted(CODECS))
        raise ValueError(f"unknown compression {name!r} (known: {known})") from None


def codec_of_filter(filter_id):
    """The codec stored as ``filter_id``, or None."""
    for known in CODECS.values():
        if known.filter_id == filter_id:
            return known
    return None
