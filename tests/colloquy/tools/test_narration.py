import types

import pytest

import colloquy


class Recorder:
    def __init__(self, fail=False):
        self.bubbles, self.fail = [], fail

    def _record_narration(self, text):
        self.bubbles.append(text)
        if self.fail:
            raise RuntimeError("the page is gone")


def diff_of(before, after, path="src/a.py"):
    s = Recorder()
    colloquy._narrate_write_diff(s, path, before, after)
    return s.bubbles


@pytest.mark.parametrize("before, after", [
    ("a\nb\n", "a\nb\n"),
    ("a\r\nb\r\n", "a\nb\n"),
    ("a\nb", "a\nb\n"),
    (None, ""),
])
def test_no_bubble_when_no_line_changed(before, after):
    assert diff_of(before, after) == []


def test_created_emptied_and_backslash_paths():
    [created] = diff_of(None, "x\ny\n", "src\\pkg\\new.py")
    assert created == "```diff\n--- a/new.py\n+++ b/new.py\n@@ -0,0 +1,2 @@\n+x\n+y\n```"
    [emptied] = diff_of("x\ny\n", "")
    assert emptied == "```diff\n--- a/a.py\n+++ b/a.py\n@@ -1,2 +0,0 @@\n-x\n-y\n```"


def test_diff_cut_at_6000_characters():
    header = "--- a/a.py\n+++ b/a.py\n@@ -0,0 +1 @@\n+"
    fits = "é" * (6000 - len(header))
    [whole] = diff_of("", fits)
    assert whole == "```diff\n" + header + fits + "\n```"
    [cut] = diff_of("", fits + "z")
    assert cut == "```diff\n" + header + fits + "\n@@ ...diff truncated... @@\n```"


def shell_of(command, result, session=None):
    s = session or Recorder()
    colloquy._narrate_shell(s, command, result)
    return s.bubbles


@pytest.mark.parametrize("result, inner", [
    ({"exit_code": 0, "stdout": "", "stderr": ""}, "$ ls\n(no output)"),
    ({"exit_code": 0, "stdout": " \n\t", "stderr": "\n"}, "$ ls\n(no output)"),
    ({"exit_code": 2, "stdout": "a.py\n", "stderr": ""}, "$ ls\na.py"),
    ({"exit_code": 1, "stdout": "half", "stderr": "err\n"}, "$ ls\nhalferr"),
    ({"timed_out": True, "timeout_s": 1, "stdout": "", "stderr": ""}, "$ ls\n[timed out after 1s]"),
])
def test_shell_bubbles(result, inner):
    assert shell_of("ls", result) == ["```console\n" + inner + "\n```"]


def test_the_exact_empty_output_bubble():
    assert shell_of("ls", {"exit_code": 0, "stdout": "", "stderr": ""}) == ["```console\n$ ls\n(no output)\n```"]


@pytest.mark.parametrize("result", [
    {"refused": "not allowed"}, {"error": "could not run: x"}, "not a map", None,
])
def test_no_shell_bubble(result):
    assert shell_of("ls", result) == []


def test_null_session_and_failing_callback():
    colloquy._narrate_shell(None, "ls", {"stdout": "x"})
    colloquy._narrate_write_diff(None, "a.py", "", "x")
    failing = Recorder(fail=True)
    assert shell_of("ls", {"stdout": "x"}, failing) == ["```console\n$ ls\nx\n```"]
    colloquy._narrate_write_diff(failing, "a.py", "", "x\n")
    assert len(failing.bubbles) == 2


def test_shell_block_cut_and_multiline_command():
    out = "x" * 7000
    [bubble] = shell_of("echo a\necho b", {"stdout": out})
    inner = ("$ echo a\necho b\n" + out)[:6000] + "\n...[output truncated]"
    assert bubble == "```console\n" + inner + "\n```"


def test_output_with_a_fence_stays_inside_its_block():
    [bubble] = shell_of("cat notes.md", {"stdout": "before\n```\n# heading\n````x\n"})
    assert bubble.startswith("`````console\n$ cat notes.md\nbefore\n```\n# heading\n````x\n`````")
    assert bubble.endswith("\n`````") and bubble.count("`````") == 2
    [diff] = diff_of("", "```\n")
    assert diff.startswith("````diff\n") and diff.endswith("\n````")


@pytest.mark.parametrize("args, message", [
    ((5, 3, 7.0), "text must be str, not float"),  # the last argument is checked first
    ((5, 3.0, None), "text must be str, not float"),
    ((5, None, "x"), "path must be str, not int"),
])
def test_write_diff_argument_checks_from_the_last_one_back(args, message):
    with pytest.raises(TypeError, match=message):
        colloquy._narrate_write_diff(types.SimpleNamespace(_record_narration=print), *args)
