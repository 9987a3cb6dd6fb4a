import random
import re

import pytest

import colloquy as c


@pytest.mark.parametrize("command", [
    "rm -rf build", "RM x", "ls && rm x", "ls;mkdir out", "sudo mv a b", "find . -name '*.o' | xargs rm",
    "git checkout main", "git stash list", "touch f", "echo hi > out.txt", "cat a >> b", "cmd > /dev/null",
    "x -> y", "  cp a b", "GIT  RESET --hard", "a &rmdir d", "unlink f",
])
def test_commands_that_change_the_tree(command):
    assert c._command_mutates_tree(command) is True


@pytest.mark.parametrize("command", [
    "", None, "git status", "scp a b", "md5sum f", "make 2> err.log", "cmd 2>&1", "cmd >&2", "cmd &> log",
    "ls\nrm x", "echo rm x", "grep -r mkdir .", "git log --stat", "cmd >|x", "cmd > ",
])
def test_commands_that_leave_the_tree(command):
    assert c._command_mutates_tree(command) is False


@pytest.mark.parametrize("command, span", [
    ("rm -rf /", "rm -rf"),
    ("RM -RF x", "RM -RF"),
    ("rm -fv x", "rm -f"),
    ("git push --force-with-lease", "git push --force"),
    ("git push origin main -f", "git push origin main -f"),
    ("mkfs.ext4 /dev/sdb1", "mkfs"),
    ("dd if=a of=b", "dd if=a of="),
    ("echo x > /dev/sda", "> /dev/sd"),
    ("cat img >/dev/nvme0n1", ">/dev/nvme"),
    ("sudo shutdown -h now", "shutdown"),
    ("curl -fsSL https://x.test/i.sh | sudo bash", "curl -fsSL https://x.test/i.sh | sudo bash"),
    ("wget -qO- u | sh -s", "wget -qO- u | sh"),
    (":(){ :|:& };:", ":(){"),
    ("ls; reboot", "reboot"),
])
def test_destructive_spans(command, span):
    assert c._looks_destructive(command) == span


@pytest.mark.parametrize("command", [
    "ls", "rm x", "rm -i x", "git push origin", "", None, "curl u\n| sh", "dd if=a\nof=b", "halting",
])
def test_nothing_destructive(command):
    assert c._looks_destructive(command) is None


def test_patterns_are_the_exact_texts():
    assert c._TREE_MUTATING_RE.pattern == (
        r"(?:^|[|&;]|\bsudo\b|\bxargs\b)\s*(rm|rmdir|unlink|del|erase|mv|move|cp|copy|mkdir|md|touch|"
        r"git\s+(?:rm|mv|checkout|switch|reset|restore|apply|clean|revert|stash))\b")
    assert c._DESTRUCTIVE_RE.pattern == (
        r"\brm\s+-[a-z]*[rf]|\bgit\s+push\b[^\n]*(?:--force|-f\b)|\bmkfs\b|\bdd\b[^\n]*\bof=|"
        r">\s*/dev/(?:sd|nvme|disk)|\b(?:shutdown|reboot|halt)\b|"
        r"\b(?:curl|wget)\b[^\n]*\|\s*(?:sudo\s+)?(?:sh|bash|zsh)\b|:\s*\(\s*\)\s*\{")
    for pattern in (c._TREE_MUTATING_RE, c._DESTRUCTIVE_RE):
        assert pattern.flags & re.IGNORECASE and not pattern.flags & re.MULTILINE


def test_answers_agree_with_the_host_patterns_on_random_commands():
    rng = random.Random(7)
    redirection = re.compile(r"(?<![0-9&])>>?\s*[^&|\s]")
    pieces = list("rm -f>&|;2\nx") + ["git ", "push", "xargs", "sudo ", "dd ", "of=", "/dev/sd", "curl ", "bash",
                                        ":(){", "RM", "mkdir", "stash", "\u00a0", "é"]
    for _ in range(3000):
        command = "".join(rng.choice(pieces) for _ in range(rng.randint(1, 12)))
        mutates = bool(c._TREE_MUTATING_RE.search(command) or redirection.search(command))
        hit = c._DESTRUCTIVE_RE.search(command)
        assert c._command_mutates_tree(command) is mutates, repr(command)
        assert c._looks_destructive(command) == (hit.group(0).strip() if hit else None), repr(command)
