"""What the checks beside h5py share: h5py and numpy, without which a check
exits 77 (skipped), and the failures it collects and reports at the end."""
import sys

try:
    import h5py  # noqa: F401
    import numpy  # noqa: F401
except ImportError:
    print("h5py is not installed: skipped")
    sys.exit(77)

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def report():
    """Prints each failure; the exit status of the check."""
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0
