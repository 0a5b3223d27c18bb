#!/usr/bin/python3
"""Checks the layout rules of the source tree.

    check_layout.py door  ROOT   every HDF5 call of the library is in the door
    check_layout.py rooms ROOT   includes run only the ways the layers allow

The door is libsrc4/tl4hdf.h and libsrc4/tl4hdf.cpp: no other source of the
library, its bindings or the command calls an HDF5 function, names one of
HDF5's predefined types (each a call that starts HDF5) or includes HDF5's
headers.  The rooms: the shared base (libsrc/common/) includes nothing of
the engines or the public layer; neither engine includes the public layer
(libsrc4/api/) or the other engine; the clients (legacy/, fortran/, tools/)
include only the public header of the library, the header-only table of
atomic types (libsrc/common/type_table.h, atomic_types.h: compile-time
facts, no symbol of the library) and the lock of the exported calls
(libsrc/common/api_lock.h: the bindings' entries hold it for a whole
call); the Python extension (python/src/) includes the public header and
its own headers alone, and nothing includes it.  A broken rule prints each
place (file:line: text) and exits 1.
"""
import os
import re
import sys

LIBRARY = ("libsrc", "libsrc4", "legacy", "fortran", "tools", "python/src", "include")
SOURCE = (".c", ".cpp", ".h", ".hpp")
DOOR = {"libsrc4/tl4hdf.h", "libsrc4/tl4hdf.cpp"}

HDF5_CALL = re.compile(r"\bH5[A-Z]{0,2}[a-z][A-Za-z0-9_]*\s*\(")
HDF5_PREDEFINED = re.compile(r"\bH5T_(NATIVE|STD|IEEE|C_S1|FORTRAN|UNIX)\w*")
HDF5_HEADER = re.compile(r'#\s*include\s*[<"](hdf5\w*|H5\w*)\.h[>"]')
INCLUDE = re.compile(r'#\s*include\s*"([^"]+)"')


def sources(root):
    for top in LIBRARY:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if name.endswith(SOURCE):
                    path = os.path.join(folder, name)
                    yield os.path.relpath(path, root).replace(os.sep, "/"), path


def code_lines(path):
    """The lines of a file with comments and string literals blanked."""
    text = open(path, encoding="utf-8", errors="replace").read()
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    for number, line in enumerate(text.split("\n"), 1):
        line = re.sub(r'"(\\.|[^"\\])*"', '""', line) if "#" not in line.lstrip()[:1] else line
        yield number, line.split("//", 1)[0]


def door_faults(root):
    for relative, path in sources(root):
        if relative in DOOR:
            continue
        for number, line in code_lines(path):
            if HDF5_CALL.search(line) or HDF5_PREDEFINED.search(line) or HDF5_HEADER.search(line):
                yield f"{relative}:{number}: {line.strip()}"


def room_of(relative):
    if relative.startswith("libsrc/common/"):
        return "common"
    if relative.startswith("libsrc4/api/"):
        return "api"
    if relative.startswith("libsrc4/"):
        return "enhanced"
    if relative.startswith("libsrc/"):
        return "classic"
    if relative.startswith("include/"):
        return "header"
    if relative.startswith("python/"):
        return "python"
    return "client"


# The headers of the shared base that a client may include.
CLIENT_SHARED = {
    "libsrc/common/type_table.h",
    "libsrc/common/atomic_types.h",
    "libsrc/common/api_lock.h",
}

# What each room may include of the library's own rooms.
ALLOWED = {
    "header": {"header"},
    "common": {"common", "header"},
    "classic": {"classic", "common", "header"},
    "enhanced": {"enhanced", "common", "header"},
    "api": {"api", "classic", "enhanced", "common", "header"},
    "client": {"client", "header"},
    "python": {"python", "header"},
}


def room_faults(root):
    for relative, path in sources(root):
        room = room_of(relative)
        for number, line in code_lines(path):
            match = INCLUDE.search(line)
            if not match:
                continue
            target = match.group(1)
            if target == "telvar.h" or target.startswith("include/"):
                target_room = "header"
            elif room == "client" and target in CLIENT_SHARED:
                continue
            elif target.startswith(("libsrc/", "libsrc4/", "python/")):
                target_room = room_of(target)
            elif target.startswith(("legacy/", "fortran/", "tools/")):
                target_room = "client"
            else:
                continue  # a header of the client's own folder
            if target_room not in ALLOWED[room]:
                yield f"{relative}:{number}: {room} includes {target_room}: {line.strip()}"


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("door", "rooms"):
        sys.exit(__doc__)
    root = sys.argv[2]
    faults = list(door_faults(root) if sys.argv[1] == "door" else room_faults(root))
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} place(s) break the rule", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
