import itertools
import random
import re

import pytest

from pinmark import _css_shaped

# The backtracking pattern the linear test stands in for.
REFERENCE = re.compile(r"[.#:\[]?[\w-][^{};]*\{[^{}]*:[^{}]*;")


def reference(text):
    return REFERENCE.search(text) is not None


@pytest.mark.parametrize("text,want", [
    ("", False),
    ("a{b:c;}", True),
    (".x { color: red; }", True),
    ("a{b:c}", False),
    ("{b:c;}", False),
    ("a;{b:c;}", False),
    ("a} {b:c;}", False),
    ("a{b;c:d}", False),
    ("a{b:c{d;}", False),
    ("x { a: b } y { c; d: e }", False),
    ("é{a:b;}", True),
    ("-{a:b;}", True),
    ("_{a:b;}", True),
    ("٣{a:b;}", True),
    ("\u0301{a:b;}", False),   # a combining mark is not a word character
    ("obj = {k: v; w}", True),
    ("a{b:c;", True),          # the stretch runs to the end of the text
    ("a {x} b{c:d;}", True),   # a later "{" still counts
    ("a{:;}", True),
])
def test_edge_cases(text, want):
    assert _css_shaped(text) is want
    assert reference(text) is want


def test_every_short_text_agrees_with_the_pattern():
    alphabet = "a{}:; ."
    for n in range(7):
        for chars in itertools.product(alphabet, repeat=n):
            text = "".join(chars)
            assert _css_shaped(text) == reference(text), repr(text)


def test_random_texts_agree_with_the_pattern():
    rng = random.Random(4)
    alphabet = ["a", "b", "Z", "0", " ", "\n", "{", "}", ";", ":", ".", "#", "[", "-", "_",
                "é", "ж", "٣", "²", "\u0301", "€", "😀", "\u3000"]
    for _ in range(30000):
        text = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 40)))
        assert _css_shaped(text) == reference(text), repr(text)


def test_large_texts_stay_linear():
    # Each of these takes a backtracking search quadratic time.
    blob = "QUJD" * 250_000                      # 1 MB of base64, no brace
    assert not _css_shaped(blob)
    assert not _css_shaped("a{" * 500_000)       # a brace every other character, no colon
    assert not _css_shaped("a{b:" * 250_000)     # colons, never a semicolon
    assert not _css_shaped("€" * 500_000 + "{a:b;}")   # non-ASCII, no word character
    assert _css_shaped("€" * 500_000 + "é{a:b;}")
    assert _css_shaped(blob + " .x{color:red;}")
