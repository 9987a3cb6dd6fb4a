import os

import pytest

import colloquy
from upkeep_tree import MIXED, SOURCES, write_tree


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


@pytest.fixture
def state_home(tmp_path, monkeypatch):
    """The per-project state directories and the cache key file under
    temporary folders (a subprocess inherits them); the reindex switches off."""
    monkeypatch.setenv("XDG_STATE_HOME", str(tmp_path / "state"))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "config"))
    for name in ("ORVANE_CACHE_KEY", "ORVANE_INCREMENTAL_TABLES", "ORVANE_INCREMENTAL_VERIFY"):
        monkeypatch.delenv(name, raising=False)
    return tmp_path / "state"


@pytest.fixture
def mixed(tmp_path):
    """A Python and Go project with a README, its root resolved."""
    return os.path.realpath(write_tree(tmp_path / "mixed", MIXED))
