"""What the scripts that write generated files share: the constants of the
public header, and writing their files or checking that they are up to date
(fortran/gen_entries.py, fortran/gen_module.py).
"""
import re
import sys
from pathlib import Path

# A constant of include/telvar.h: its name and its value's text.
DEFINE = re.compile(r"#define (TL_[A-Z0-9_]+)\s+(.*?)\s*(?:/\*.*)?$")


def c_integer(text, casts=("signed char", "short")):
    """The value of a C integer constant written as `text`, with any of the
    casts given, parentheses and U/L suffixes; None when it is not one."""
    text = re.sub(r"\((?:%s)\)" % "|".join(casts), "", text).replace("(", "").replace(")", "")
    text = re.sub(r"(?<=[0-9A-Fa-f])[UL]+$", "", text.strip())
    try:
        return int(text, 0)
    except ValueError:
        return None


def root_and_check(argv, usage):
    """The folder (the root of the checkout) and the --check flag of a
    script's arguments."""
    check = "--check" in argv
    roots = [a for a in argv if a != "--check"]
    if len(roots) != 1:
        raise SystemExit(usage)
    return Path(roots[0]), check


def write_or_check(outputs, check, script):
    """Writes each file of outputs (path -> text), or with check only tells
    which are out of date; the exit status of the script."""
    stale = []
    for path, text in outputs.items():
        if check:
            if not path.exists() or path.read_text() != text:
                stale.append(str(path))
        else:
            path.write_text(text)
    if stale:
        print(f"out of date (run {script}): " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0
