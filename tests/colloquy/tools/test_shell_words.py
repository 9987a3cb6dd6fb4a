import pytest

import colloquy as c


@pytest.mark.parametrize("line, words", [
    ("ls -la  src", ["ls", "-la", "src"]),
    (" \t a\nb\r\nc ", ["a", "b", "c"]),
    ("a\u00a0b \x0bc", ["a\u00a0b", "\x0bc"]),  # only space, tab, LF and CR separate
    ("'a b' \"c d\"", ["a b", "c d"]),
    ("'a\\\"b'", ["a\\\"b"]),  # nothing is special inside single quotes
    ('"a\\"b" "c\\\\d" "e\\nf" "g\\$h"', ['a"b', "c\\d", "e\\nf", "g\\$h"]),
    ("a\\ b c\\\\d \\'e\\\"", ["a b", "c\\d", "'e\""]),
    ("a\\\nb", ["a\nb"]),  # a backslash makes white space literal
    ("pre'mid'\"post\" x''y", ["premidpost", "xy"]),
    ("'' \"\" ''\"\"", ["", "", ""]),
    ("grep '' f", ["grep", "", "f"]),
    ("# not a comment $x ~ *.py $(y) `z`", ["#", "not", "a", "comment", "$x", "~", "*.py", "$(y)", "`z`"]),
    ("café 'naïve'", ["café", "naïve"]),
    ("", []),
    ("   ", []),
])
def test_words_follow_posix_quoting_without_expansion(line, words):
    assert c.split_shell_words(line) == words


@pytest.mark.parametrize("line", ["'open", 'say "hi', "x 'a' \"b", '"ends in \\'])
def test_an_unclosed_quote_fails(line):
    with pytest.raises(ValueError) as e:
        c.split_shell_words(line)
    assert str(e.value) == "no closing quotation"


def test_a_final_backslash_fails_with_its_own_message():
    with pytest.raises(ValueError) as e:
        c.split_shell_words("ls \\")
    assert str(e.value) == "no character after the final backslash"


def test_only_text_is_split():
    with pytest.raises(TypeError):
        c.split_shell_words(b"ls")
