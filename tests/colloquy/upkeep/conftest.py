import os

import pytest

import colloquy
from upkeep_tree import SOURCES, write_tree


@pytest.fixture
def project(tmp_path):
    """A small Python project with a README, its root resolved."""
    return os.path.realpath(write_tree(tmp_path / "proj", SOURCES))


@pytest.fixture
def analyzed(monkeypatch):
    """The relative paths each classify_and_analyze call was given, in order."""
    calls = []
    real = colloquy.terrain2.classify_and_analyze

    def counting(path, base):
        calls.append(os.path.relpath(path, base))
        return real(path, base)

    monkeypatch.setattr(colloquy.terrain2, "classify_and_analyze", counting)
    return calls
