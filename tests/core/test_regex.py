import re
import sys

import pytest

import _coretest as ct

FLAGS = {0: 0, re.I: ct.IGNORECASE, re.M: ct.MULTILINE, re.S: ct.DOTALL, re.X: ct.VERBOSE}

# (pattern, subject, host flags)
CASES = [
    (r"\w+", "héllo wörld имя 名前 x_1", 0),
    (r"\bname\b", "a name, names, rename name", 0),
    (r"\d+", "12 ٣٤ ۵ x", 0),
    (r"\s+", "a \x1c\x1d b\x85c\u3000d\u2028e", 0),
    (r"\S+", "a \x1c\x1d b\x85c", 0),
    (r"[\s,]+", "a,\x1f b", 0),
    (r"(?P<tag>\w+)=(?P<v>[^;]*);?", "a=1;b=;c=3", 0),
    (r"(?P<q>['\"]).*?(?P=q)", "x 'a' \"b\" c", 0),
    (r"^\s*#", "code\n  # c\n#d", re.M),
    (r"end$", "the end\n", 0),
    (r"a.b", "a\nb", re.S),
    (r"a.b", "a\nb axb", 0),
    (r"HELLO", "hello Hello", re.I),
    (r"x{,2}", "xxxx", 0),
    (r"\u00e9+", "ééé e", 0),
    (r"\U0001F600", "a\U0001F600", 0),
    (r"\Aab", "abab", 0),
    (r"ab\Z", "ab\n", 0),
    (r"ab\Z", "cab", 0),
    (r"(?i)case", "CASE", 0),
    (r"(?u)\w", "ü", 0),
    (r"x*", "abxd", 0),
    (r"", "abc", 0),
    (r"(?=a)", "banana", 0),
    (r"[a[:]+", "b[a:]x", 0),
    (r"[a[=x=]]+", "[=x=]]", 0),
    (r"[]a]+", "]a]b", 0),
    (r"\.(?:css|scss)\b", "a.css b.scss c.cssx", 0),
    (r"""(?x) a \s b  # comment with [ bracket
         c""", "a bc", re.X),
    (r"colou?r", "color colour", 0),
    (r"(a)|(b)", "b", 0),
]


@pytest.mark.parametrize("pattern,subject,flags", CASES, ids=lambda x: repr(x))
def test_matches_host_re(pattern, subject, flags):
    f = FLAGS[flags]
    host = [m.span() for m in re.finditer(pattern, subject, flags)]
    assert ct.re_finditer_spans(pattern, subject, f) == host
    m = re.search(pattern, subject, flags)
    assert ct.re_search(pattern, subject, f) == (None if m is None else (m.group(0),) + m.groups())


@pytest.mark.parametrize("pattern,repl,subject", [
    (r"x*", "-", "abxd"),
    (r"(\w+)@(\w+)", r"\2 at \1", "me@home you@work"),
    (r"(?P<a>\d)", r"<\g<a>\g<1>>", "a1b2"),
    (r"\s+", r"\n", "a  b\tc"),
    (r"(a)|(b)", r"[\1\2]", "ab"),
])
def test_sub_matches_host(pattern, repl, subject):
    assert ct.re_sub(pattern, repl, subject) == re.sub(pattern, repl, subject)
    assert ct.re_sub(pattern, repl, subject, 1) == re.sub(pattern, repl, subject, count=1)


def test_split_matches_host():
    assert ct.re_split(r"\s*,\s*", "a , b,c ,, d") == re.split(r"\s*,\s*", "a , b,c ,, d")


def test_backslash_s_is_the_host_whitespace_set():
    spaces = "".join(chr(c) for c in range(sys.maxunicode + 1) if re.match(r"\s", chr(c)))
    found = ct.re_finditer_spans(r"\s", spaces)
    assert len(found) == len(spaces)
    assert ct.re_search(r"\s", "\u200b") is None


@pytest.mark.parametrize("bad", ["(", "[a", "a{2,1}", "(?P<n>a)(?P<n>b)", r"\u12"])
def test_bad_patterns_raise_value_error(bad):
    with pytest.raises(ValueError):
        ct.re_search(bad, "a")


def test_bad_template_raises_value_error():
    with pytest.raises(ValueError):
        ct.re_sub(r"(a)", r"\g<zz>", "a")
    with pytest.raises(ValueError):
        ct.re_sub(r"(a)", r"\3", "a")
