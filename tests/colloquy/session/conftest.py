"""Fixtures of the session tests."""
import pytest

from loop_project import new_session, write_project


@pytest.fixture
def session(tmp_path, monkeypatch):
    """An Anthropic session over the small loop project, with its own state home."""
    monkeypatch.setenv("ANTHROPIC_API_KEY", "k-test")
    monkeypatch.setenv("XDG_STATE_HOME", str(tmp_path / "state"))
    return new_session(write_project(tmp_path))
