#!/usr/bin/python3
"""Checks that every call the "Parallel datasets" comment of telvar.h lists
as collective says so in the comment above its own declaration.

    check_collective_marks.py TELVAR_H TELVAR_PAR_H

A call whose comment lacks "[collective" prints its name, and the script
exits 1.  Families named with a star (tl_put_var*) and typed forms share
the comment of their block, which is what is checked for them.
"""
import re
import sys


def listed_calls(text):
    start = text.index("Parallel datasets.")
    end = text.index("Definitions and attribute values", start)
    return sorted(set(re.findall(r"\b(tl_\w+)\b(?!\*)", text[start:end])))


def comment_above(lines, index):
    """The first line of the comment that stands above declaration index,
    past the declarations of the same block."""
    i = index - 1
    while i >= 0 and not lines[i].rstrip().endswith("*/"):
        i -= 1
    while i >= 0 and not lines[i].lstrip().startswith("/*"):
        i -= 1
    return lines[i] if i >= 0 else ""


def main(paths):
    unmarked = []
    sources = [open(p, encoding="utf-8").read().split("\n") for p in paths]
    for name in listed_calls("\n".join(sources[0])):
        for lines in sources:
            found = [k for k, l in enumerate(lines) if re.match(rf"TL_EXPORT int {name}\(", l)]
            if found:
                if "[collective" not in comment_above(lines, found[0]):
                    unmarked.append(name)
                break
        else:
            unmarked.append(name + " (no declaration)")
    for name in unmarked:
        print(f"not marked [collective] at its declaration: {name}")
    return 1 if unmarked else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
