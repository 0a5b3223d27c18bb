"""What the package's tests share: the formats, a fresh file per test, and
the programs of the exchange tests (named by the environment CTest sets)."""
import os

import pytest

FORMATS = ["classic", "64bit", "enhanced", "enhanced-classic"]
ENHANCED = ["enhanced"]


@pytest.fixture
def path(tmp_path):
    return str(tmp_path / "data.tvl")


def program(name):
    """The path of a helper program, from the environment (TELVAR_NAME)."""
    value = os.environ.get(f"TELVAR_{name.upper()}")
    if not value:
        pytest.fail(f"TELVAR_{name.upper()} is not set: run the tests through CTest")
    return value
