import os
import textwrap

import pytest


@pytest.fixture
def state(tmp_path, monkeypatch):
    """The per-project state lives under tmp_path."""
    home = tmp_path / "state"
    home.mkdir()
    monkeypatch.setenv("XDG_STATE_HOME", str(home))
    return home


@pytest.fixture
def write(tmp_path):
    """write(rel, text): a file of the fixture project under tmp_path/proj."""
    root = tmp_path / "proj"
    root.mkdir(exist_ok=True)

    def put(rel, text):
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text))
        return str(path)

    put.root = str(root)
    return put
