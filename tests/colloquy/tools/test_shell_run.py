import os
import subprocess
import sys
import threading
import time

import pytest

import colloquy as c

NOTE_TAIL = (") -- narrow the command, or re-run it with a larger `timeout` if it genuinely needs longer "
             "(a full test suite, a build)")


def timed_out(seconds, whose):
    return {"timed_out": True, "timeout_s": seconds, "note": f"killed after {seconds}s ({whose}{NOTE_TAIL}"}


def ended(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


def gone(pid):
    """The process has ended (no such process, or only its zombie is left). A killed process
    closes its files a moment before it becomes a zombie, so its end is awaited briefly."""
    for _ in range(200):
        if ended(pid):
            return True
        time.sleep(0.01)
    return False


# The time-limit rule.


@pytest.mark.parametrize("raw, want", [
    ("45", (45, True)), (2.9, (2, True)), (True, (1, True)), ("1_000", (1000, True)), (600, (600, True)),
    (" +7 ", (7, True)), ("007", (7, True)), (-2.9, (600, False)),
    (0, (600, False)), (-5, (600, False)), ("1.5", (600, False)), ("abc", (600, False)), ([], (600, False)),
    (False, (600, False)), (None, (600, False)), (0.5, (600, False)), ("", (600, False)), ({}, (600, False)),
    ([5], (600, False)), ({"a": 1}, (600, False)), ("1__0", (600, False)), ("_1", (600, False)),
    ("1_", (600, False)), ("+ 5", (600, False)), ("-3", (600, False)), (float("nan"), (600, False)),
    (float("inf"), (600, False)), (object(), (600, False)),
])
def test_shell_timeout_rule(raw, want):
    got = c._shell_timeout(raw)
    assert got == want and type(got) is tuple


def test_a_limit_past_the_longest_wait_is_clamped():
    seconds, by_model = c._shell_timeout(10 ** 30)
    assert by_model and seconds == c._shell_timeout(str(10 ** 30))[0] == c._shell_timeout(1e300)[0]
    assert 10 ** 9 < seconds < 10 ** 30


@pytest.mark.parametrize("by_model, whose", [(True, "the timeout you set"), (False, "the default limit")])
def test_timed_out_note_names_the_owner_of_the_limit(by_model, whose):
    got = c._shell_timed_out(600, by_model)
    assert got == timed_out(600, whose)
    assert list(got) == ["timed_out", "timeout_s", "note"]


def test_default_limit_constant():
    assert c.SHELL_DEFAULT_TIMEOUT_S == 600


# The local shell.


def test_completed_form_keeps_both_outputs_and_the_status(tmp_path):
    got = c.run_command(str(tmp_path), "echo hi; echo oops >&2; exit 3")
    assert got == {"exit_code": 3, "stdout": "hi\n", "stderr": "oops\n"}
    assert list(got) == ["exit_code", "stdout", "stderr"]
    assert c.run_command(str(tmp_path), "echo hi; exit 3") == {"exit_code": 3, "stdout": "hi\n", "stderr": ""}


@pytest.mark.parametrize("command, stdout", [
    ("printf 'a\\r\\nb\\rc\\n'", "a\nb\nc\n"),
    ("printf 'x\\377y\\n'", "x\ufffdy\n"),
    ("printf 'caf\\303\\251'", "café"),
    ("true", ""),
    ("cat", ""),  # standard input is /dev/null: nothing to read, no hang
])
def test_output_text_is_decoded_and_normalised(tmp_path, command, stdout):
    assert c.run_command(str(tmp_path), command, 5) == {"exit_code": 0, "stdout": stdout, "stderr": ""}


def test_runs_in_root_as_given(tmp_path):
    (tmp_path / "here.txt").write_text("x")
    got = c.run_command(str(tmp_path), "ls; pwd")
    assert got["stdout"] == f"here.txt\n{os.path.realpath(tmp_path)}\n"


def test_a_signal_gives_the_negated_number(tmp_path):
    assert c.run_command(str(tmp_path), "kill -9 $$")["exit_code"] == -9


@pytest.mark.parametrize("root", ["missing", "a-file", ""])
def test_a_root_that_cannot_be_used_is_an_error(tmp_path, root):
    (tmp_path / "a-file").write_text("x")
    path = str(tmp_path / root) if root else ""
    got = c.run_command(path, "echo never")
    assert list(got) == ["error"]
    assert got["error"].startswith("could not run: [Errno ")
    assert got["error"].endswith(f": {path!r}")


def test_key_variables_are_not_visible_to_the_command(tmp_path, monkeypatch):
    hidden = ["ANTHROPIC_API_KEY", "ORVANE_CACHE_KEY", "ORVANE_TOKEN", "NONANTHROPIC_API_KEY"]
    for name in hidden:
        monkeypatch.setenv(name, "s3cret-" + name)
    monkeypatch.setenv("SHELL_TEST_KEPT", "kept")
    got = c.run_command(str(tmp_path), "env")
    assert got["exit_code"] == 0
    assert "s3cret" not in got["stdout"]
    assert "SHELL_TEST_KEPT=kept\n" in got["stdout"]


def test_the_child_leads_a_session_of_its_own(tmp_path):
    got = c.run_command(str(tmp_path), "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" ] && echo leader")
    assert got["stdout"] == "leader\n"


def test_a_command_past_its_limit_is_killed(tmp_path):
    assert c.run_command(str(tmp_path), "sleep 30; echo hi", 1) == timed_out(1, "the timeout you set")


def test_a_background_child_holding_the_pipe_is_killed_with_the_group(tmp_path):
    got = c.run_command(str(tmp_path), "sleep 30 & echo $! > pid; exit 0", "1")
    assert got == timed_out(1, "the timeout you set")
    assert gone(int((tmp_path / "pid").read_text()))


def test_endless_output_is_drained_and_discarded(tmp_path):
    assert c.run_command(str(tmp_path), "yes", 1) == timed_out(1, "the timeout you set")


OUTPUT_MAX = 44000
TAIL_END = " -- the end (a test summary, the last error) is kept; narrow or filter the command for the rest"


def tail_note(*parts):
    return "output tail-capped to fit the result: " + "; ".join(parts) + TAIL_END


@pytest.mark.parametrize("command, stdout, stderr, note", [
    # past the 8 MiB the runner holds: the end of the stream, and the bytes before it counted
    ("head -c 10485760 /dev/zero | tr '\\0' a; echo done >&2", "a" * (OUTPUT_MAX - 6), "done\n",
     tail_note("the first %d bytes of stdout were dropped" % (10485760 - OUTPUT_MAX + 6))),
    # a test run: the summary printed last survives, the tail starts at a whole line
    ("seq 1 20000 | sed 's/^/test_case_/'; echo '=== 3 failed, 20000 passed ==='", None, "", None),
    # both streams long: each keeps its half
    ("head -c 60000 /dev/zero | tr '\\0' o; head -c 60000 /dev/zero | tr '\\0' e >&2",
     "o" * (OUTPUT_MAX // 2), "e" * (OUTPUT_MAX // 2),
     tail_note("the first %d bytes of stdout were dropped" % (60000 - OUTPUT_MAX // 2),
               "the first %d bytes of stderr were dropped" % (60000 - OUTPUT_MAX // 2))),
    # characters, not bytes, are what the cap counts; the cut never splits one
    ("for i in $(seq 50000); do printf '\\303\\251'; done", "\u00e9" * OUTPUT_MAX, "",
     tail_note("the first %d bytes of stdout were dropped" % (2 * (50000 - OUTPUT_MAX)))),
], ids=["past the runner's hold", "a test summary", "both streams", "multibyte"])
def test_long_output_keeps_its_tail_and_counts_what_was_dropped(tmp_path, command, stdout, stderr, note):
    got = c.run_command(str(tmp_path), command, 30)
    assert got["exit_code"] == 0 and got["stderr"] == stderr
    if stdout is None:
        printed = "".join("test_case_%d\n" % n for n in range(1, 20001)) + "=== 3 failed, 20000 passed ===\n"
        kept = got["stdout"]
        assert printed.endswith(kept) and kept.startswith("test_case_")
        assert printed[len(printed) - len(kept) - 1] == "\n"  # a whole first line
        note = tail_note("the first %d bytes of stdout were dropped" % (len(printed) - len(kept)))
        assert len(kept.replace("\n", "nn")) <= OUTPUT_MAX
    else:
        assert got["stdout"] == stdout
    assert got["note"] == note and list(got) == ["exit_code", "stdout", "stderr", "note"]
    text = c._safe_json("shell", got)
    assert len(text) <= c.TOOL_RESULT_MAX_CHARS and "result truncated" not in text


def test_escaped_characters_count_as_the_result_writes_them(tmp_path):
    got = c.run_command(str(tmp_path), "printf '\\n%.0s' $(seq 30000); printf 'tab\\tend'", 10)
    assert got["stdout"].endswith("\ntab\tend") and "note" in got
    assert len(c._safe_json("shell", got)) <= c.TOOL_RESULT_MAX_CHARS


def test_the_restricted_shell_keeps_the_tail_too(tmp_path):
    (tmp_path / "big.txt").write_text("".join("row %d\n" % n for n in range(20000)) + "LAST\n")
    got = c.run_restricted_shell(str(tmp_path), "cat big.txt", None)
    assert got["stdout"].endswith("row 19999\nLAST\n") and got["stdout"].startswith("row ")
    assert got["note"].startswith("output tail-capped to fit the result: the first ")


def dropped(count, stream):
    return f"[... {count} bytes of {stream} dropped: only the last 8 MiB of each stream is kept]\n"


def test_the_runners_own_cut_says_what_it_dropped(tmp_path):
    # Without a result cap (the host's runner), the 8 MiB the runner holds are
    # the stream's end, after a line counting the bytes before them.
    run = c._run_killable("head -c 10485760 /dev/zero | tr '\\0' a; echo done >&2", str(tmp_path), 10, shell=True)
    assert run.returncode == 0 and run.stderr == "done\n"
    marker, kept = run.stdout[:-(8 << 20)], run.stdout[-(8 << 20):]
    assert marker == dropped((10 << 20) - (8 << 20), "stdout") and set(kept) == {"a"}


def test_a_cut_through_a_character_drops_it_whole(tmp_path):
    # "b", then "\u00e9" (two bytes), then 8 MiB - 1 bytes of "a": the cut falls inside the "\u00e9"
    run = c._run_killable("{ printf 'b\\303\\251'; head -c 8388607 /dev/zero | tr '\\0' a; } >&2", str(tmp_path), 10,
                          shell=True)
    assert run.stderr == dropped(3, "stderr") + "a" * ((8 << 20) - 1)
    assert run.stdout == ""


@pytest.mark.parametrize("shell", [None, "probe"])
def test_the_command_runs_through_the_posix_shell_or_the_default_one(tmp_path, monkeypatch, shell):
    want = c.POSIX_SHELL if shell else "/bin/sh"
    if not shell:
        monkeypatch.setattr(c, "POSIX_SHELL", None)
    assert c.run_command(str(tmp_path), "echo $0")["stdout"] == want + "\n"


# The POSIX-shell probe.


def plant(folder, name, mode=0o755):
    folder.mkdir(exist_ok=True)
    path = folder / name
    path.write_text("#!/bin/sh\n")
    path.chmod(mode)
    return str(path)


def test_posix_shell_is_bash_at_load():
    assert c.POSIX_SHELL.endswith("/bash") and os.access(c.POSIX_SHELL, os.X_OK)


def test_probe_prefers_bash_then_sh_in_absolute_entries(tmp_path, monkeypatch):
    only_sh, both, local = tmp_path / "only_sh", tmp_path / "both", tmp_path / "local"
    sh = plant(only_sh, "sh")
    bash = plant(both, "bash")
    plant(both, "sh")
    plant(local, "bash")
    plant(tmp_path / "plain", "bash", 0o644)
    monkeypatch.chdir(tmp_path)
    cases = [
        (f"{only_sh}:{both}", bash),  # bash anywhere on the path comes first
        (str(only_sh), sh),
        (f"local::{tmp_path / 'plain'}:{only_sh}", sh),  # relative, empty and non-executable entries skipped
        (f"local:{tmp_path / 'plain'}", None),
    ]
    for path, want in cases:
        monkeypatch.setenv("PATH", path)
        assert c._pick_posix_shell() == want, path


# The killable runner.


def test_killable_run_returns_a_completed_process(tmp_path):
    run = c._run_killable(["printf", "%s|", "a b", "c"], str(tmp_path), 5)
    assert isinstance(run, subprocess.CompletedProcess)
    assert (run.args, run.returncode, run.stdout, run.stderr) == (["printf", "%s|", "a b", "c"], 0, "a b|c|", "")
    run = c._run_killable("echo $1 >&2; exit 4", str(tmp_path), 5, shell=True)
    assert (run.returncode, run.stdout, run.stderr) == (4, "", "\n")


def test_killable_run_passes_exactly_the_environment_given(tmp_path):
    run = c._run_killable(["/usr/bin/env"], str(tmp_path), 5, env={"ONE": "1", "TWO": "a b"})
    assert run.stdout == "ONE=1\nTWO=a b\n"


def test_killable_run_reports_its_two_failures_apart(tmp_path):
    with pytest.raises(subprocess.TimeoutExpired) as expired:
        c._run_killable(["sleep", "30"], str(tmp_path), 1)
    assert expired.value.timeout == 1
    with pytest.raises(FileNotFoundError):
        c._run_killable(["no-such-program-here"], str(tmp_path), 5)
    with pytest.raises(FileNotFoundError) as missing:
        c._run_killable(["true"], str(tmp_path / "missing"), 5)
    assert missing.value.filename == str(tmp_path / "missing")
    with pytest.raises(ValueError):
        c._run_killable(["echo", "a\0b"], str(tmp_path), 5)


def test_other_threads_run_while_a_command_waits(tmp_path):
    # The command ends only once this thread, which needs the interpreter, has written the file.
    results = []
    command = "while [ ! -f go ]; do sleep 0.01; done; echo went"
    worker = threading.Thread(target=lambda: results.append(c.run_command(str(tmp_path), command, 5)))
    worker.start()
    (tmp_path / "go").write_text("")
    worker.join()
    assert results == [{"exit_code": 0, "stdout": "went\n", "stderr": ""}]


@pytest.mark.parametrize("path, want", [("/nonexistent", None), (None, "bash")])
def test_the_probe_runs_once_at_load(path, want):
    env = {k: v for k, v in os.environ.items() if k != "PATH"}
    if path:
        env["PATH"] = path
    out = subprocess.run([sys.executable, "-c", "import colloquy; print(colloquy.POSIX_SHELL)"],
                         capture_output=True, text=True, env=env, check=True).stdout.strip()
    assert (out == "None") if want is None else out.endswith("/" + want)


# The engine's own module folder never reaches a child's PYTHONPATH or sys.path.

ENGINE = os.path.dirname(os.path.realpath(c.__file__))
PROBE = "import openai, os, sys; print(openai.__file__); print(os.environ.get('PYTHONPATH')); print(sys.path)"


@pytest.fixture
def user_site(tmp_path, monkeypatch):
    """A user's own `openai` package in a folder of their PYTHONPATH, behind the engine's folder (as the README
    sets it) and a relative spelling of it."""
    site = tmp_path / "site"
    site.mkdir()
    (site / "openai.py").write_text("NAME = 'user'\n")
    relative = os.path.relpath(ENGINE, str(tmp_path))
    monkeypatch.setenv("PYTHONPATH", ":".join([ENGINE, relative, str(site)]))
    return site


def probe_lines(text):
    module, pythonpath, path = text.strip().split("\n")[-3:]
    return module, pythonpath, path


def test_the_shell_child_imports_the_users_package(tmp_path, user_site):
    got = c.run_command(str(tmp_path), f'{sys.executable} -c "{PROBE}"', 30)
    module, pythonpath, path = probe_lines(got["stdout"])
    assert module == str(user_site / "openai.py")
    assert pythonpath == str(user_site) and ENGINE not in path


def test_traced_runs_import_the_users_package(tmp_path, user_site):
    (tmp_path / "main.py").write_text(PROBE.replace("; ", "\n") + "\n")
    out = c.tracer.run_entry_traced(str(tmp_path / "main.py"), str(tmp_path), 60)
    module, pythonpath, path = probe_lines(out["stdout_tail"])
    assert module == str(user_site / "openai.py") and pythonpath == str(user_site) and ENGINE not in path


def test_only_the_engine_folder_goes_and_an_empty_pythonpath_goes_too(tmp_path, monkeypatch):
    monkeypatch.setenv("PYTHONPATH", ENGINE)
    got = c.run_command(str(tmp_path), "echo ${PYTHONPATH-unset}", 10)
    assert got["stdout"] == "unset\n"
    monkeypatch.setenv("PYTHONPATH", f"/a::{ENGINE}/:/b")
    got = c.run_command(str(tmp_path), "echo ${PYTHONPATH-unset}", 10)
    assert got["stdout"] == "/a::/b\n"  # an empty entry (the child's own folder) is not ours
