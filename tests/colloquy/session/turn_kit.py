"""Sessions over a tiny analyzed project for the ask-turn, history and resume tests."""
import os
import stat

import pytest

import colloquy
import openai
import terrain2
from fake_provider import KEY

APP = "def price_of(cart):\n    return 1\n"


@pytest.fixture
def turn_env(tmp_path, monkeypatch):
    """State, key file and provider keys under tmp_path; the optional switches off."""
    for name in ("ORVANE_ESCALATE_MODEL", "ORVANE_ESCALATE_DRYRUN", "ORVANE_DISABLE_TOOLS", "ORVANE_PROMPT_EXTRA",
                 "ORVANE_SCOPE_CARDS", "ORVANE_CACHE_KEY", "ORVANE_DEEPSEEK_EFFORT"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("XDG_STATE_HOME", str(tmp_path / "state"))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "config"))
    monkeypatch.setenv("ANTHROPIC_API_KEY", KEY)
    monkeypatch.setenv("NONANTHROPIC_API_KEY", KEY)
    monkeypatch.setenv("ORVANE_TOKEN", KEY)
    return tmp_path


@pytest.fixture
def root(turn_env):
    path = turn_env / "proj"
    path.mkdir()
    (path / "app.py").write_text(APP)
    return os.path.realpath(path)


MODELS = {"anthropic": "sonnet", "openai": "groq"}


def make_session(root, provider="anthropic", fake=None, edit=False, source_root=True):
    """A session of the provider over root; with a fake, its client aimed at it. Without
    source_root the map's own root is blanked too, so the index has none."""
    data = terrain2.analyze_directory(str(root))
    if not source_root:
        data["root"] = ""
    s = colloquy.ChatSession(data, MODELS[provider], source_root=str(root) if source_root else None,
                             edit_config={"root": str(root)} if edit else None, memory_enabled=False)
    assert s.provider == provider
    if fake is not None and provider == "openai":
        s.client = openai.OpenAI(base_url=fake.url + "/v1", api_key=KEY)
    return s


def mode_of(path):
    return stat.S_IMODE(os.stat(path).st_mode)
