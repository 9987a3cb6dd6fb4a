import os
import shutil
import sys
import tempfile

import pytest

# The built modules live in one folder; scripts/test puts it on PYTHONPATH,
# this keeps a bare `pytest` from the checkout working too.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "bin"))
import orvane_build  # noqa: E402

del sys.path[0]
orvane_build.put_on_path(first=True)

# The engine keeps per-project state and its cache key under the user's state
# and config homes; the suite gets its own, so a run leaves the user's alone.
_HOMES = tempfile.mkdtemp(prefix="orvane-test-homes-")
for _var, _sub in (("XDG_STATE_HOME", "state"), ("XDG_CONFIG_HOME", "config")):
    os.makedirs(os.path.join(_HOMES, _sub))
    os.environ[_var] = os.path.join(_HOMES, _sub)


def pytest_unconfigure(config):
    shutil.rmtree(_HOMES, ignore_errors=True)


def _shape(v):
    # Dicts keep their key order; tuples and lists stay apart.
    if isinstance(v, dict):
        return ("dict", [(k, _shape(x)) for k, x in v.items()])
    if isinstance(v, tuple):
        return ("tuple", [_shape(x) for x in v])
    if isinstance(v, list):
        return ("list", [_shape(x) for x in v])
    return (type(v).__name__, v)


@pytest.fixture
def same():
    """same(got, want): equal, with key order, tuples and lists as in want."""
    def check(got, want):
        assert got == want
        assert _shape(got) == _shape(want)
    return check


@pytest.fixture
def fake():
    """The loopback fake provider (tests/fake_provider.py), started and stopped around a test."""
    from fake_provider import FakeProvider
    provider = FakeProvider().start()
    try:
        yield provider
    finally:
        provider.stop()


@pytest.fixture
def anthropic_env(fake, monkeypatch):
    """The fake with the Anthropic client's key and address aimed at it."""
    from fake_provider import KEY
    monkeypatch.setenv("ANTHROPIC_API_KEY", KEY)
    monkeypatch.setenv("ANTHROPIC_BASE_URL", fake.url)
    return fake


@pytest.fixture
def open_dir():
    """A folder an unprivileged child can reach and write (tmp_path is owner-only;
    unprivileged.py runs checks as such a child)."""
    path = os.path.realpath(tempfile.mkdtemp(prefix="orvane-open-"))
    os.chmod(path, 0o777)
    try:
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)
