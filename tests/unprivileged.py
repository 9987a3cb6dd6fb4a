"""Running a check as an unprivileged user.

The suite runs as root in CI, where permission bits do not bind: a check of a
read-only file or an unwritable folder runs in a forked child that drops to
`nobody` first (a normal user runs it as itself).
"""
import functools
import os
import pickle
import pwd
import traceback

import pytest

CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _drop():
    if os.geteuid() != 0:
        return
    user = pwd.getpwnam("nobody")
    os.setgroups([])
    os.setgid(user.pw_gid)
    os.setuid(user.pw_uid)


def _reaches(paths):
    return all(os.access(p, os.R_OK | os.X_OK) for p in paths)


@functools.lru_cache(maxsize=None)
def _checkout_reachable():
    """Whether `nobody` can enter the command lines' folder and the built modules'."""
    modules = os.environ.get("ORVANE_PYTHON_DIR") or os.path.join(CHECKOUT, "build", "python")
    return as_unprivileged(_reaches, (os.path.join(CHECKOUT, "bin"), modules))


def unprivileged_user():
    """subprocess.run keywords that start the child as `nobody` when this
    process is root, none otherwise. A checkout inside a folder `nobody` cannot
    enter (a root's home, a private temporary folder) skips the check, saying so."""
    if os.geteuid() != 0:
        return {}
    if not _checkout_reachable():
        pytest.skip(f"the unprivileged user cannot reach the checkout at {CHECKOUT}")
    user = pwd.getpwnam("nobody")
    return {"user": user.pw_uid, "group": user.pw_gid, "extra_groups": []}


def as_unprivileged(fn, *args):
    """fn(*args) in a child without privileges: its value, or its exception raised again."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        try:
            _drop()
            outcome = ("ok", fn(*args))
        except BaseException as e:  # noqa: BLE001 - carried to the parent
            outcome = ("raised", e, traceback.format_exc())
        try:
            data = pickle.dumps(outcome)
        except Exception as e:  # noqa: BLE001
            data = pickle.dumps(("raised", RuntimeError(repr(e)), ""))
        with os.fdopen(write_end, "wb") as f:
            f.write(data)
        os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as f:
        data = f.read()
    os.waitpid(pid, 0)
    if not data:
        raise RuntimeError("the unprivileged child died without an answer")
    outcome = pickle.loads(data)
    if outcome[0] == "ok":
        return outcome[1]
    raise outcome[1]
