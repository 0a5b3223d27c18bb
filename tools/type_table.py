"""The tables of types of the library, read from the headers it is compiled
from, for the scripts that generate code per type (tools/gen_decls.py,
fortran/gen_module.py).  Every table is an X-macro of a header; this file
only knows where each lives and what its columns are.

    ATOMIC_TYPES    (code, name, C type, classic, fill, typed-call suffix,
                    Fortran word, HDF5 native, little- and big-endian types)
                    of every atomic type, the one table of
                    libsrc/common/type_table.h
    MEMORY_TYPES    (suffix, put pointer, get pointer, code, long flag,
                    refuses TL_NOTYPE) of the typed public calls, in the
                    order of the public header
    CLASSIC_MEMORY_TYPES  (suffix, C type) of the classic engine's calls
"""
import os
import re

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))

ATOMIC_TYPES = (os.path.join("libsrc", "common", "type_table.h"), "TL_ATOMIC_TYPE_ROWS")
MEMORY_TYPES = (os.path.join("libsrc4", "api", "memtypes.h"), "TL_MEMORY_TYPES")
CLASSIC_MEMORY_TYPES = (os.path.join("libsrc", "common", "atomic_types.h"),
                        "TL_CLASSIC_MEMORY_TYPE_ROWS")


def macro_calls(body):
    """The calls NAME(arg, ...) at the top level of a macro body, in order."""
    calls = []
    pos = 0
    call = re.compile(r"(\w+)\s*\(")
    while True:
        m = call.search(body, pos)
        if not m:
            return calls
        depth, i, args, arg = 1, m.end(), [], ""
        while depth:
            c = body[i]
            depth += {"(": 1, ")": -1}.get(c, 0)
            if (c == "," and depth == 1) or depth == 0:
                args.append(re.sub(r"\s+", " ", arg).strip())
                arg = ""
            else:
                arg += c
            i += 1
        calls.append((m.group(1), args))
        pos = i


def table_macros(path):
    """The function-like macros of a header: name -> (parameters, body)."""
    with open(os.path.join(ROOT, path)) as f:
        text = f.read()
    text = re.sub(r"//[^\n]*", "", text).replace("\\\n", " ")
    return {m.group(1): ([p.strip() for p in m.group(2).split(",")], m.group(3))
            for m in re.finditer(r"^#define (\w+)\(([^)]*)\)(.*)$", text, re.M)}


def table_rows(table):
    """The rows of an X-macro table (a (header, macro) pair above), following
    the tables it is made of.  A row is a call of one of the table's
    parameters (X, or ROW with its pass-through arguments, which are
    dropped)."""
    path, name = table
    macros = table_macros(path)

    def rows(macro):
        params, body = macros[macro]
        found = []
        for callee, args in macro_calls(body):
            if callee in params:
                found.append([a for a in args if a != "__VA_ARGS__"])
            elif callee in macros:
                found += rows(callee)
        return found

    return rows(name)
