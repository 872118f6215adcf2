import numpy as np
import pytest

import trevalon


@pytest.fixture
def gates():
    """The built-in gates by display name."""
    return {name: trevalon.Gate.from_name(name) for name in ("i", "h", "x", "z", "y", "s", "sdg", "t", "tdg", "cx", "cz", "swap")}


@pytest.fixture
def rng():
    return np.random.default_rng(7)
