#!/usr/bin/env python3
"""Writes the declarations of the typed call families into include/telvar.h.

The families (typed attribute calls, the typed data calls, and the classic
engine's typed calls) are one declaration pattern per memory type; this
script expands them between the GENERATED markers of the header.  The
memory types come from the tables the library is compiled from: the public
ones from libsrc4/api/memtypes.h, the classic engine's from
libsrc/common/atomic_types.h (tools/type_table.py reads them).

    tools/gen_decls.py include/telvar.h           rewrite the header
    tools/gen_decls.py --check include/telvar.h   fail if it is out of date
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from type_table import CLASSIC_MEMORY_TYPES, MEMORY_TYPES, table_rows  # noqa: E402


def memory_types():
    """(suffix, pointer type of a put, pointer type of a get) of the public
    memory types, and of the classic engine's, each in its table's order."""
    public = [tuple(row[:3]) for row in table_rows(MEMORY_TYPES)]
    by_suffix = {t[0]: t for t in public}
    classic = []
    for suffix, ctype in table_rows(CLASSIC_MEMORY_TYPES):
        t = by_suffix.get(suffix)
        if t is None or t[1:] != (f"const {ctype} *", f"{ctype} *"):
            sys.exit(f"classic memory type {suffix} ({ctype}) disagrees with "
                     f"{MEMORY_TYPES[0]}: {t}")
        classic.append(t)
    return public, classic


PUBLIC_TYPES, CLASSIC_TYPES = memory_types()

SHAPES = [
    ("var1", "const size_t *indexp"),
    ("vara", "const size_t *startp, const size_t *countp"),
    ("vars", "const size_t *startp, const size_t *countp, const ptrdiff_t *stridep"),
    ("varm", "const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, "
             "const ptrdiff_t *imapp"),
    ("var", None),
]


def data_decl(prefix, direction, shape, args, suffix, ptr):
    name = f"{prefix}_{direction}_{shape}" + (f"_{suffix}" if suffix else "")
    params = ["int tlid" if prefix == "tl" else "int id", "int varid"]
    if args:
        params.append(args)
    params.append(f"{ptr}{'op' if direction == 'put' else 'ip'}")
    return f"TL_EXPORT int {name}({', '.join(params)});"


def data_family(prefix, types, untyped):
    lines = []
    for shape, args in SHAPES:
        for direction in ("put", "get"):
            if untyped and not (prefix == "tl3" and shape == "var"):
                ptr = "const void *" if direction == "put" else "void *"
                lines.append(data_decl(prefix, direction, shape, args, "", ptr))
            for suffix, put_ptr, get_ptr in types:
                ptr = put_ptr if direction == "put" else get_ptr
                lines.append(data_decl(prefix, direction, shape, args, suffix, ptr))
    return lines


def attribute_family(prefix, types):
    tlid = "int tlid" if prefix == "tl" else "int id"
    lines = []
    for suffix, put_ptr, get_ptr in types:
        if suffix in ("text", "string"):
            lines.append(f"TL_EXPORT int {prefix}_put_att_{suffix}({tlid}, int varid, "
                         f"const char *name, size_t len, {put_ptr}op);")
        else:
            lines.append(f"TL_EXPORT int {prefix}_put_att_{suffix}({tlid}, int varid, "
                         f"const char *name, int xtype, size_t len, {put_ptr}op);")
        lines.append(f"TL_EXPORT int {prefix}_get_att_{suffix}({tlid}, int varid, "
                     f"const char *name, {get_ptr}ip);")
    return lines


BLOCKS = {
    "public attribute family": lambda: attribute_family("tl", PUBLIC_TYPES),
    "public data family": lambda: data_family("tl", PUBLIC_TYPES, True),
    "classic attribute family": lambda: attribute_family("tl3", CLASSIC_TYPES),
    "classic data family": lambda: data_family("tl3", CLASSIC_TYPES, True),
}


def expand(text):
    def replace(match):
        name = match.group(1)
        body = "\n".join(BLOCKS[name]())
        return (f"/* BEGIN GENERATED: {name} */\n/* clang-format off */\n{body}\n"
                f"/* clang-format on */\n/* END GENERATED: {name} */")
    pattern = re.compile(r"/\* BEGIN GENERATED: (.+?) \*/.*?/\* END GENERATED: \1 \*/", re.S)
    return pattern.sub(replace, text)


def main(argv):
    check = "--check" in argv
    paths = [a for a in argv[1:] if a != "--check"]
    if len(paths) != 1:
        print(__doc__)
        return 2
    with open(paths[0]) as f:
        text = f.read()
    expanded = expand(text)
    if check:
        if expanded != text:
            print(f"{paths[0]} is out of date: run tools/gen_decls.py {paths[0]}")
            return 1
        return 0
    with open(paths[0], "w") as f:
        f.write(expanded)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
