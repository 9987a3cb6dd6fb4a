import os
import sys

import pytest

import _coretest as ct

INVALID = [
    b"\x80", b"\xbf\x80", b"\xc0\x80", b"\xc1\xbf", b"\xc2", b"\xc2\x41", b"\xe0\x80\x80",
    b"\xe0\xa0", b"\xe1\x80", b"\xed\xa0\x80", b"\xed\x9f\xbf", b"\xef\xbf\xbf", b"\xf0\x80\x80\x80",
    b"\xf0\x90\x80", b"\xf4\x90\x80\x80", b"\xf4\x8f\xbf\xbf", b"\xf5\x80\x80\x80", b"\xff\xfe",
    b"a\xe2\x82b", b"\xe2\x82\xe2\x82\xac", b"\xf1\x80\x80\xc0", b"ok\xf0\x9f\x98", b"\xf8\x88\x80\x80\x80",
]


@pytest.mark.parametrize("raw", INVALID, ids=lambda b: b.hex())
def test_decoder_matches_replace_handler(raw):
    assert ct.decode_utf8(raw) == raw.decode("utf-8", "replace")


def test_decoder_on_random_bytes():
    import random
    rnd = random.Random(3)
    for _ in range(300):
        raw = bytes(rnd.choice([0x41, 0x80, 0xbf, 0xc2, 0xe0, 0xed, 0xf0, 0xf4, 0xff, 0x9f, 0xa0])
                    for _ in range(rnd.randint(0, 12)))
        assert ct.decode_utf8(raw) == raw.decode("utf-8", "replace")
        assert ct.is_valid_utf8(raw) == _valid(raw)


def _valid(raw):
    try:
        raw.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def test_whitespace_and_line_break_sets_match_host():
    for cp in range(sys.maxunicode + 1):
        ch = chr(cp)
        assert ct.is_space(cp) == ch.isspace(), hex(cp)
        assert ct.is_line_break(cp) == (len(("a" + ch + "b").splitlines()) == 2), hex(cp)


SAMPLES = ["", "a", " \t\x1c lead and trail \x85\u3000", "a\r\nb\rc\nd\x0be\x0cf\x1cg\x1dh\x1ei\x85j\u2028k\u2029l",
           "trailing\n", "\n\n", "x\r", "\r\n\r\n", "mid  \u00a0 \t spaces", "é\u2003ü"]


@pytest.mark.parametrize("s", SAMPLES, ids=repr)
def test_string_helpers_match_host(s):
    assert ct.strip(s) == s.strip()
    assert ct.split_ws(s) == s.split()
    assert ct.splitlines(s) == s.splitlines()
    assert ct.splitlines(s, True) == s.splitlines(True)
    assert ct.collapse_ws(s) == " ".join(s.split())
    assert ct.split(s, "a") == s.split("a")
    assert ct.normalize_newlines(s) == s.replace("\r\n", "\n").replace("\r", "\n")
    assert ct.cp_len(s) == len(s)
    assert ct.cp_slice(s, 1, 4) == s[1:4]
    assert ct.strip_chars(s, " \ta\n") == s.strip(" \ta\n")


@pytest.mark.parametrize("s,n", [("abcdef", 3), ("abc", 3), ("ab", 3), ("éüöäß", 2), ("", 0), ("\U0001F600x", 1)])
def test_caps(s, n):
    assert ct.cap_cut(s, n) == s[:n]
    assert ct.cap_dots(s, n) == (s if len(s) <= n else s[:n] + "...")
    assert ct.cap_ellipsis(s, n) == (s if len(s) <= n else s[:n - 1] + "…")


@pytest.mark.parametrize("raw", INVALID + [b"a\xff.py", b"a\xfe.py", b"caf\xc3\xa9", b"\xed\xb3\xbf"], ids=lambda b: b.hex())
def test_fsdecode_matches_the_hosts(raw):
    # Through the bridge, so the lone surrogates reach the host as os.fsdecode gives them.
    assert ct.fsdecode(raw) == os.fsdecode(raw)


def test_fsdecode_on_random_bytes_keeps_names_apart():
    import random
    rnd = random.Random(5)
    seen = {}
    for _ in range(300):
        raw = bytes(rnd.choice([0x41, 0x80, 0xbf, 0xc3, 0xa9, 0xe0, 0xed, 0xb3, 0xf0, 0xff, 0xfe])
                    for _ in range(rnd.randint(0, 10)))
        got = ct.fsdecode(raw)
        assert got == os.fsdecode(raw)
        assert seen.setdefault(got, raw) == raw


def _all_text():
    return "".join(chr(c) for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF)


def test_lower_full_is_the_hosts_lower_for_every_code_point():
    every = _all_text()
    assert ct.lower_full(every) == every.lower()
    assert ct.lower_full_each(every) == [c.lower() for c in every]


@pytest.mark.parametrize("text", [
    "ΣΑΣ", "ΑΣ.", "ΑΣ'Β", "Α'Σ", "Σ", "ΑΣ\u0301", "İSTANBUL", "ẞ", "ΌΣΟΣ ΣΟΦΟΣ", "A\u00adΣ\u00ad",
])
def test_lower_full_keeps_the_final_sigma_rule(text):
    assert ct.lower_full(text) == text.lower()


def test_splitlines_is_the_hosts_over_every_code_point():
    # Near misses too: U+0145 ends in the byte of U+0085, U+2027 and U+202A sit beside U+2028 and U+2029.
    every = _all_text()
    assert ct.splitlines(every) == every.splitlines()
    assert ct.splitlines(every, True) == every.splitlines(True)
    cut = every[:-1] + "\r"
    assert ct.splitlines(cut, True) == cut.splitlines(True)


def test_is_printable_is_the_hosts_for_every_code_point():
    printable = ct.printable_code_points(0x110000)
    wrong = [c for c in range(0x110000) if bool(printable[c]) != chr(c).isprintable()]
    assert wrong == []
    assert [ct.is_printable(c) for c in (0x41, 0x0A, 0x2028, 0xE000)] == [True, False, False, False]


@pytest.mark.parametrize("data, text", [
    (b"a\r\nb\rc\n", "a\nb\nc\n"),
    ("é\u2028".encode(), "é\u2028"),
    (b"", ""),
])
def test_read_text_strict_reads_utf8_with_plain_newlines(tmp_path, data, text):
    p = tmp_path / "f"
    p.write_bytes(data)
    assert ct.read_text_strict(str(p)) == text


@pytest.mark.parametrize("data", [b"ok\xff", b"\xed\xa0\x80", b"abc\xe2\x82", b"\xc0\xaf"])
def test_read_text_strict_raises_the_hosts_decode_error(tmp_path, data):
    p = tmp_path / "f"
    p.write_bytes(data)
    with pytest.raises(UnicodeDecodeError) as got:
        ct.read_text_strict(str(p))
    with pytest.raises(UnicodeDecodeError) as host:
        data.decode("utf-8")
    assert str(got.value) == str(host.value)
