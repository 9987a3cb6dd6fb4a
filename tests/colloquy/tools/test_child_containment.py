"""What a command or a traced run may reach of the engine: no process outlives its call, and the
engine's own environment keeps no key readable through /proc."""
import os
import random
import subprocess
import sys
import textwrap
import time

import pytest

import colloquy as c
import tracer
from unprivileged import unprivileged_user

KEYS = ["ANTHROPIC_API_KEY", "NONANTHROPIC_API_KEY", "ORVANE_TOKEN", "ORVANE_CACHE_KEY"]


def left_running(marker):
    """The pids of processes whose command line holds the marker."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            continue
        if marker.encode() in words:
            found.append(int(name))
    return found


@pytest.fixture
def marker():
    """A sleep argument no other process uses; whatever still runs with it is killed after the test."""
    m = "%d.%d" % (3000 + random.randrange(1000), random.randrange(10 ** 6))
    yield m
    for pid in left_running(m):
        try:
            os.kill(pid, 9)
        except OSError:
            pass


DETACHED = [
    "setsid sleep {m} >/dev/null 2>&1 </dev/null &",
    "(sleep {m} >/dev/null 2>&1 &)",
    "nohup sleep {m} >/dev/null 2>&1 &",
    "setsid sh -c 'sleep {m} & exit' >/dev/null 2>&1 &",
    "sh -c 'sh -c \"sleep {m} >/dev/null 2>&1 &\" &' >/dev/null 2>&1",
]


@pytest.mark.parametrize("command", DETACHED)
def test_no_process_outlives_a_shell_call(tmp_path, marker, command):
    got = c.run_command(str(tmp_path), command.format(m=marker) + "\nsleep 0.2; echo started", 20)
    assert got == {"exit_code": 0, "stdout": "started\n", "stderr": ""}
    assert left_running(marker) == []


@pytest.mark.parametrize("command", DETACHED[:2])
def test_no_process_outlives_a_timed_out_shell_call(tmp_path, marker, command):
    got = c.run_command(str(tmp_path), command.format(m=marker) + "\nsleep 30", 1)
    assert got["timed_out"] is True
    assert left_running(marker) == []


ENGINE = """
import sys, colloquy
print(colloquy.run_command(sys.argv[1], "setsid sleep %s >/dev/null 2>&1 </dev/null & echo $! > pid; sleep 30", 60))
"""


def runs(pid, marker):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return marker.encode() in f.read().split(b"\0")
    except OSError:
        return False


def test_nothing_outlives_an_engine_killed_mid_call(tmp_path, marker):
    engine = subprocess.Popen([sys.executable, "-c", ENGINE % marker, str(tmp_path)], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
    pid_file, pid = tmp_path / "pid", None
    try:
        # the command starts within moments; a loaded sanitizer run takes longer
        for _ in range(6000):
            if engine.poll() is not None:
                break
            text = pid_file.read_text().strip() if pid_file.exists() else ""
            if text and runs(int(text), marker):
                pid = int(text)
                break
            time.sleep(0.01)
        assert pid is not None, engine.stdout.read() if engine.poll() is not None else "no start"
    finally:
        engine.kill()
        engine.wait()
    for _ in range(3000):
        if not runs(pid, marker):
            break
        time.sleep(0.01)
    assert not runs(pid, marker)


REPRO = """
import subprocess, time
subprocess.Popen(["sleep", "{m}"], start_new_session=True, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
subprocess.Popen(["sh", "-c", "sleep {m} >/dev/null 2>&1 &"])
time.sleep({wait})
"""


@pytest.mark.parametrize("wait, limit", [(0.2, 20), (30, 1)])
def test_no_process_outlives_a_traced_run(tmp_path, marker, wait, limit):
    repro = tmp_path / "repro.py"
    repro.write_text(REPRO.format(m=marker, wait=wait))
    if limit == 1:
        with pytest.raises(RuntimeError, match="passed its limit"):
            tracer.run_entry_traced(str(repro), str(tmp_path), limit)
    else:
        assert tracer.run_entry_traced(str(repro), str(tmp_path), limit)["program_error"] == ""
    assert left_running(marker) == []


# The keys in the engine's environment block: run as a user without privileges (CI runs as root),
# since root reads every process's environment anyway.

CHILD = textwrap.dedent(r"""
    import ctypes, os, sys, tempfile
    import colloquy, tracer
    pid = os.getpid()
    keys = {name: os.environ[name] for name in %r}
    leaks = []
    shell = colloquy.run_command("/", "tr '\\0' '\\n' < /proc/%%d/environ" %% pid, 30)
    seen = shell.get("stdout", "")
    if "ORVANE_LEAK_PROBE=visible" not in seen:
        leaks.append("the shell could not read the environment: %%r" %% (shell,))
    leaks += ["shell saw " + n for n, v in keys.items() if v in seen]
    folder = tempfile.mkdtemp()
    repro = os.path.join(folder, "repro.py")
    with open(repro, "w") as f:
        f.write("data = open('/proc/%%d/environ').read()\n" %% pid
                + "print('probe' if 'ORVANE_LEAK_PROBE=visible' in data else 'unread')\n"
                + "print(' '.join(n for n, v in %%r.items() if v in data))\n" %% keys)
    run = tracer.run_entry_traced(repro, folder, 30)
    lines = run["stdout_tail"].splitlines()
    if not lines or lines[0] != "probe":
        leaks.append("the traced run could not read the environment: %%r" %% (run,))
    leaks += ["traced run saw " + n for n in (lines[1].split() if len(lines) > 1 else [])]
    # the engine itself still has them
    libc = ctypes.CDLL(None)
    libc.getenv.restype = ctypes.c_char_p
    leaks += ["getenv lost " + n for n, v in keys.items() if libc.getenv(n.encode()) != v.encode()]
    leaks += ["os.environ lost " + n for n, v in keys.items() if os.environ.get(n) != v]
    print("\n".join(leaks) or "clean")
""") % (KEYS,)


def test_keys_are_not_readable_from_the_engines_environment(tmp_path):
    env = dict(os.environ, ORVANE_LEAK_PROBE="visible")
    # The child runs from /, so a relative module path must be made absolute here.
    env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env.get("PYTHONPATH", "").split(os.pathsep) if p)
    env.update({name: "k3y-%s-%d" % (name.lower(), random.randrange(10 ** 9)) for name in KEYS})
    out = subprocess.run([sys.executable, "-c", CHILD], env=env, cwd="/", capture_output=True, text=True,
                         timeout=120, **unprivileged_user())
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "clean"
