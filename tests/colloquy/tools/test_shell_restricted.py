import os
import re

import pytest

import colloquy as c

METACHAR = ("this session's shell is restricted: no ; & | ` < > , newlines, or $(...) -- one plain command, "
            "no chaining/piping/redirection/substitution. Try the command alone, or use "
            "orvane_grep/read_source/list_files instead.")
ALLOWED = "cat, diff, egrep, fgrep, file, find, grep, head, ls, sort, tail, uniq, wc"
UNIQ = "uniq can only read a file here, not write one -- pass at most one file."
NOTES = "alpha\n-f marks a flag\n$x stays\nbeta\ngamma\ndelta\nomega\n"


def unavailable(name):
    return f"{name!r} isn't available in this session's restricted shell. Allowed: {ALLOWED}."


def flag(name):
    return (f"that flag isn't allowed on {name!r} in this restricted shell -- read-only inspection only, "
            "nothing that runs another program, deletes, follows a symlink out of this directory, or writes a file.")


def outside(token):
    return (f"{token!r} resolves outside this session's project root -- the restricted shell can only touch "
            "files inside it.")


def refused(text):
    return {"refused": True, "error": text}


@pytest.fixture
def root(tmp_path):
    """A project root with a note file, two uniq inputs, a link out and a secret beside the root."""
    project = tmp_path / "project"
    project.mkdir()
    (project / "notes.txt").write_text(NOTES)
    (project / "a").write_text("x\nx\ny\n")
    (project / "b").write_text("y\n")
    (project / "code.py").write_text("print(1)\n")
    (tmp_path / "secret.txt").write_text("TOPSECRET\n")
    (project / "out").symlink_to(tmp_path / "secret.txt")
    return project


def run(root, command, timeout=None):
    return c.run_restricted_shell(str(root), command, timeout)


@pytest.mark.parametrize("command, want", [
    ("ls\n", refused(METACHAR)),
    ("grep 'a|b' notes.txt", refused(METACHAR)),
    ("grep '<' notes.txt", refused(METACHAR)),
    ("grep 'a;b' notes.txt", refused(METACHAR)),
    ("cat $(echo notes.txt)", refused(METACHAR)),
    ("cat `x`", refused(METACHAR)),
    ("cat notes.txt & ls", refused(METACHAR)),
    ("cat\rnotes.txt", refused(METACHAR)),
    ("LS", refused(unavailable("LS"))),
    ("/bin/ls", refused(unavailable("/bin/ls"))),
    ("rm -rf .", refused(unavailable("rm"))),
    ("it's", {"error": "could not parse command: no closing quotation"}),
    ("sort -o x notes.txt", refused(flag("sort"))),
    ("sort --out=x notes.txt", refused(flag("sort"))),
    ("sort --output=x notes.txt", refused(flag("sort"))),
    ("sort --out notes.txt", refused(flag("sort"))),
    ("sort -uo x notes.txt", refused(flag("sort"))),
    ("sort -ofile notes.txt", refused(flag("sort"))),
    ("sort --random-source=/x notes.txt", refused(flag("sort"))),
    ("sort -T /tmp notes.txt", refused(flag("sort"))),
    ("grep --include=x a .", refused(flag("grep"))),
    ("grep -rf pats .", refused(flag("grep"))),
    ("grep -R a .", refused(flag("grep"))),
    ("grep --dereference-recursive a .", refused(flag("grep"))),
    ("egrep -f pats notes.txt", refused(flag("egrep"))),
    ("fgrep -Rn a .", refused(flag("fgrep"))),
    ("diff --exclude=x a b", refused(flag("diff"))),
    ("diff -X pats a b", refused(flag("diff"))),
    ("ls -lL", refused(flag("ls"))),
    ("ls --deref", refused(flag("ls"))),
    ("ls --dereference-command-line", refused(flag("ls"))),
    ("wc --f notes.txt", refused(flag("wc"))),
    ("wc --files0-from=x", refused(flag("wc"))),
    ("find -L .", refused(flag("find"))),
    ("find . -delete", refused(flag("find"))),
    ("find -- . -delete", refused(flag("find"))),
    ("find -- . -exec", refused(flag("find"))),
    ("find -- . -exec cat {} +", refused(flag("find"))),
    ("find -files0-from x", refused(flag("find"))),
    ("file -f/etc/passwd", refused(flag("file"))),
    ("file -m x notes.txt", refused(flag("file"))),
    ("file -C", refused(flag("file"))),
    ("file --compile", refused(flag("file"))),
    ("file --files-from x", refused(flag("file"))),
    # looking inside a compressed file starts a decompressor
    ("file -z notes.txt", refused(flag("file"))),
    ("file -bz notes.txt", refused(flag("file"))),
    ("file -Z notes.txt", refused(flag("file"))),
    ("file --uncompress notes.txt", refused(flag("file"))),
    ("file --unc notes.txt", refused(flag("file"))),
    ("file --uncompress-noreport notes.txt", refused(flag("file"))),
    ("cat ../x", refused(outside("../x"))),
    ("cat /etc/hosts", refused(outside("/etc/hosts"))),
    ("cat out", refused(outside("out"))),
    ("cat notes.txt -- --x ../y", refused(outside("../y"))),
    ("grep -e /etc notes.txt", refused(outside("/etc"))),
    ("head -n ../../x notes.txt", refused(outside("../../x"))),
    ("uniq a b", refused(UNIQ)),
    ("uniq -f 1 a", refused(UNIQ)),
    ("", {"error": "empty command"}),
    ("   ", {"error": "empty command"}),
    (" \t ", {"error": "empty command"}),
    (None, {"error": "empty command"}),
])
def test_refusals_and_rejections_are_exact(root, command, want):
    got = run(root, command)
    assert got == want
    assert list(got) == list(want)


@pytest.mark.parametrize("command", ["cat 'notes.txt", 'cat "notes.txt', "cat notes.txt\\"])
def test_unparsable_commands_are_errors_not_refusals(root, command):
    got = run(root, command)
    assert list(got) == ["error"] and got["error"].startswith("could not parse command: ")


def completed(got):
    assert list(got) == ["exit_code", "stdout", "stderr"], got
    return got


@pytest.mark.parametrize("command, exit_code, stdout", [
    ("sort -nr a", 0, "y\nx\nx\n"),
    ("head -n 5 notes.txt", 0, "".join(NOTES.splitlines(True)[:5])),
    ("grep -- -f notes.txt", 0, "-f marks a flag\n"),
    ("grep '$x' notes.txt", 0, "$x stays\n"),
    ("grep -c a -- notes.txt --", 2, None),  # a second "--" is a file name
    ("uniq -f1 a", 0, "x\n"),  # one field a line: every line compares equal
    ("uniq -c a", 0, "      2 x\n      1 y\n"),
    ("find . -name '*.py'", 0, "./code.py\n"),
    ("wc -l notes.txt", 0, "7 notes.txt\n"),
    ("tail -n1 b", 0, "y\n"),
    ("grep --exclude-dir=x -l beta .", 2, None),  # a directory without -r: reported, not refused
    ("cat notes.txt missing.txt", 1, NOTES),
    ("ls -la", 0, None),
    ("cat .", 1, ""),
    ("cat ''", 1, ""),
    ("find -EXEC", 1, ""),
    ("egrep -c 'alp.a' notes.txt", 0, "1\n"),
    ("fgrep -c 'alp.a' notes.txt", 1, "0\n"),
])
def test_accepted_commands_reach_the_binary(root, command, exit_code, stdout):
    got = run(root, command)
    completed(got)
    if exit_code is not None:
        assert got["exit_code"] == exit_code, got
    if stdout is not None:
        assert got["stdout"] == stdout


def test_ls_runs_in_root_as_given(root, monkeypatch):
    monkeypatch.chdir(root.parent)
    got = c.run_restricted_shell("project", "ls -a", None)
    assert completed(got)["stdout"] == ".\n..\na\nb\ncode.py\nnotes.txt\nout\n"


def fake_bin(folder, name="cat"):
    """A `name` on the path that prints the environment it was given."""
    folder.mkdir(exist_ok=True)
    path = folder / name
    path.write_text("#!/bin/sh\n/usr/bin/tr '\\0' '\\n' < /proc/$$/environ\n")
    path.chmod(0o755)
    return folder


def test_the_child_sees_only_path(root, tmp_path, monkeypatch):
    bin_dir = fake_bin(tmp_path / "bin")
    monkeypatch.setenv("ANTHROPIC_API_KEY", "s3cret")
    monkeypatch.setenv("PATH", f".::relative:{bin_dir}:/usr/bin:/bin")
    got = completed(run(root, "cat notes.txt"))
    assert got["stdout"] == f"PATH={bin_dir}:/usr/bin:/bin\n"


@pytest.mark.parametrize("path", [None, "", ".", "relative:"])
def test_without_an_absolute_path_entry_the_child_gets_the_default(root, monkeypatch, path):
    fake_bin(root)  # a project file named cat, which must never run
    if path is None:
        monkeypatch.delenv("PATH", raising=False)
    else:
        monkeypatch.setenv("PATH", path)
    assert completed(run(root, "cat notes.txt"))["stdout"] == NOTES


def test_a_planted_cat_with_dot_on_path_never_runs(root, monkeypatch):
    fake_bin(root)
    monkeypatch.setenv("PATH", ".:" + os.environ.get("PATH", "/usr/bin:/bin"))
    assert completed(run(root, "cat notes.txt"))["stdout"] == NOTES


def test_the_first_word_stays_argv0(root):
    # The binary names itself by argv[0] in its messages.
    got = completed(run(root, "cat missing.txt"))
    assert got["stderr"] == "cat: missing.txt: No such file or directory\n"


def test_diff_never_follows_a_link_inside_a_compared_directory(root):
    (root / "left").mkdir()
    (root / "right").mkdir()
    (root / "left" / "s").symlink_to(root.parent / "secret.txt")
    (root / "right" / "s").write_text("plain\n")
    got = completed(run(root, "diff -r left right"))
    assert got["exit_code"] == 1
    assert "TOPSECRET" not in got["stdout"] + got["stderr"]
    assert "symbolic link" in got["stdout"]


@pytest.mark.parametrize("links", [[("loop", "loop")], [("p", "q"), ("q", "p")], [("d", "d/x")]])
def test_a_link_loop_is_refused_not_hung(root, links):
    for name, target in links:
        (root / name).symlink_to(target)
    name = links[0][0]
    assert run(root, f"cat {name}") == refused(outside(name))


def test_links_inside_the_root_are_followed(root):
    (root / "sub").mkdir()
    (root / "sub" / "up").symlink_to("../notes.txt")
    (root / "chain").symlink_to("sub/up")
    assert completed(run(root, "cat chain"))["stdout"] == NOTES
    assert completed(run(root, "cat sub/../sub/./up"))["stdout"] == NOTES


def test_a_root_reached_through_a_link_confines_by_its_real_path(root, tmp_path):
    alias = tmp_path / "alias"
    alias.symlink_to(root)
    assert completed(c.run_restricted_shell(str(alias), "cat notes.txt"))["stdout"] == NOTES
    assert c.run_restricted_shell(str(alias), "cat ../secret.txt") == refused(outside("../secret.txt"))


def test_a_missing_root_passes_the_checks_and_fails_to_run(tmp_path):
    got = c.run_restricted_shell(str(tmp_path / "missing"), "ls")
    assert list(got) == ["error"] and got["error"].startswith("could not run: ")
    assert got["error"].endswith(repr(str(tmp_path / "missing")))


def test_a_command_past_its_limit_is_killed(root):
    assert run(root, "tail -f notes.txt", 1) == c._shell_timed_out(1, True)


# The tables and the option matcher.


def test_tables_hold_the_fixed_values():
    assert c.RESTRICTED_SHELL_ALLOWED_BINS == set(ALLOWED.split(", "))
    assert c.RESTRICTED_SHELL_DENIED_TOKENS == {"find": {
        "-fls", "-exec", "-fprint0", "-follow", "-ok", "-fprint", "-fprintf", "-delete", "-okdir", "-H",
        "-execdir", "-L", "-files0-from"}}
    flags = c.RESTRICTED_SHELL_DENIED_GETOPT_FLAGS
    assert flags == {
        "sort": {"short": {"o", "T"},
                 "long": {"temporary-directory", "files0-from", "compress-program", "output", "random-source"}},
        "wc": {"short": set(), "long": {"files0-from"}},
        "diff": {"short": {"X"}, "long": {"from-file", "exclude-from", "to-file"}},
        "grep": {"short": {"f", "R"}, "long": {"include-from", "exclude-from", "file", "dereference-recursive"}},
        "ls": {"short": {"L"}, "long": {"dereference-command-line-symlink-to-dir", "dereference"}},
        "file": {"short": {"f", "m", "C", "z", "Z"},
                 "long": {"files-from", "magic-file", "compile", "uncompress", "uncompress-noreport"}},
        "egrep": flags["grep"], "fgrep": flags["grep"],
    }
    assert flags["egrep"] is flags["grep"] and flags["fgrep"] is flags["grep"]


def test_metachar_pattern_is_the_exact_text():
    assert c._SHELL_METACHAR_RE.pattern == "[;&|`<>\\n\\r]|\\$\\(" and c._SHELL_METACHAR_RE.flags == re.UNICODE
    assert [bool(c._SHELL_METACHAR_RE.search(s)) for s in ["a$b", "$(x", "a\rb", "ls -l"]] == [False, True, True, False]


@pytest.mark.parametrize("tok, want", [
    ("--output", True), ("--out", True), ("--o", True), ("--output=x", True), ("--out=x", True),
    ("--", False), ("--=x", False), ("--outputs", False), ("--temp", True), ("--x", False),
    ("-o", True), ("-ofile", True), ("-uo", True), ("-nr", False), ("-T/tmp", True), ("-", False),
    ("o", False), ("", False), ("-é", False), ("-éo", True),
])
def test_flag_matching_follows_getopt(tok, want):
    assert c._flag_matches_denied_getopt(tok, {"o", "T"}, {"output", "temporary-directory"}) is want


@pytest.mark.parametrize("args, message", [
    ((5, [1], [2]), "long must be str, not int"),  # the last argument is checked first
    ((5, [1], ["x"]), "short must be str, not int"),
    ((5, ["a"], ["x"]), "tok must be str, not int"),
])
def test_getopt_flag_argument_checks_from_the_last_one_back(args, message):
    with pytest.raises(TypeError, match=message):
        c._flag_matches_denied_getopt(*args)
