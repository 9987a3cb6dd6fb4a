"""Record texts are read only as far as their cap: the capped, folded text and
a block header's first line equal what the whole node's text gives, across
multi-byte characters, bad bytes and white-space runs at any offset."""
import pytest

import terrain2


def folded(raw, cap=100):
    text = " ".join(raw.decode("utf-8", "replace").split())
    return text if len(text) <= cap else text[:cap] + "..."


def first_line(raw):
    lines = raw.decode("utf-8", "replace").splitlines()
    line = " ".join(lines[0].split()) if lines else ""
    return line.rstrip("{").strip()


# Values long enough to cross the reader's runs, with what sits at the seams.
VALUES = [
    b"'" + b"a" * 600 + b"'",
    b"'" + "\u00e9".encode() * 400 + b"'",
    b"'" + "\u20ac".encode() * 300 + " \u3000 \u2029 ".encode() + b"x" * 300 + b"'",
    b"'" + b"a" * 509 + "\U0001f600".encode() * 10 + b"'",
    b"'" + b"a" * 510 + b"\xe2\x82" + b"b" * 100 + b"'",
    b"'" + b"\xff\xfe" * 300 + b"'",
    b"(" + b" \t " * 400 + b"1" + b"\n  " * 100 + b"+ 2)",
    b"'" + b"a" * 95 + b"'",
    b"f(" + b" ".join(b"arg%d" % i for i in range(200)) + b")",
]


@pytest.mark.parametrize("value", VALUES, ids=range(len(VALUES)))
def test_assignment_text_and_rhs_match_the_whole_node(root, value):
    src = b"x = " + value + b"\n"
    [rec] = terrain2.find_assignments(root("python", src), "python")
    assert rec["text"] == folded(src.rstrip(b"\n"))
    assert rec["binds"][0]["rhs"] == folded(value)


@pytest.mark.parametrize("value", VALUES, ids=range(len(VALUES)))
def test_flow_texts_match_the_whole_node(root, value):
    src = b"def f():\n    return " + value + b"\n"
    texts = [r["text"] for r in terrain2.find_flow_statements(root("python", src))]
    assert folded(b"return " + value) in texts


HEADERS = [
    b"if a and \\\n   b:\n    pass\n",
    b"if a:  # \xe2\x80\xa8 x\n    pass\n",
    b"if '\xc2\x85':\n    pass\n",
    b"if '\xe2\x80': x = '\xe2\x80\xa9'\n",
    b"if '\xc2' + '\x85':\n    pass\n",
    b"if x == '\x0c':\n    pass\n",
    b"while '\xff\xfe' + " + "\u00e9".encode() * 300 + b":\n    pass\n",
]


@pytest.mark.parametrize("src", HEADERS, ids=range(len(HEADERS)))
def test_block_header_is_the_first_line_of_the_whole_node(root, src):
    [rec] = [r for r in terrain2.find_flow_statements(root("python", src)) if r["start_byte"] == 0]
    line = first_line(src)
    assert rec["text"] == (line if len(line) <= 100 else line[:100] + "...")
