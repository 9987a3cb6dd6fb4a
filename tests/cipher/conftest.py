import pytest


@pytest.fixture(autouse=True)
def isolated_key(tmp_path, monkeypatch):
    """Every test gets its own per-user config directory and no key variable."""
    config = tmp_path / "config"
    monkeypatch.setenv("XDG_CONFIG_HOME", str(config))
    monkeypatch.delenv("ORVANE_CACHE_KEY", raising=False)
    return config / "orvane" / "cache.key"
