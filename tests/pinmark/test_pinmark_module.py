import re

import pinmark

PATTERNS = {
    "_HTML_TAG": (r"<[a-zA-Z][\w-]*(?:\s[^<>]{0,400})?>", re.S),
    "_CSS_DELIMS": (r"[{};]", 0),
    "_CSS_SEL_CHAR": (r"[\w-]", 0),
    "_JS_MARKERS": (r"=>|\b(?:function|const|let|return|document\.|console\.|getElementById|querySelector"
                    r"|addEventListener|classList)\b", 0),
    "_SEL_TOKEN": (r"::?[\w-]+(?:\([^)]*\))?|[.#][\w-]+|\[[^\]]*\]|[>+~]|\*|[\w-]+", 0),
    "_URL_REF": (r"url\(\s*#([\w-]+)\s*\)", 0),
    "_JS_QUERY": (r"\.(getElementById|querySelectorAll|querySelector|getElementsByClassName|getElementsByName"
                  r"|getElementsByTagName|closest|matches)\s*\(\s*(['\"])(.*?)\2", re.S),
    "_COMBINATOR": (r"\s*[>+~]\s*|\s+", 0),
}


def test_constants():
    assert pinmark._MIN_EMBED == 32
    assert pinmark._WEB_EXTS == {".html", ".htm", ".css", ".js", ".mjs"}
    assert list(pinmark._KEY_PREFIX.items()) == [("id", "#"), ("class", "."), ("attr", "["), ("tag", "")]


def test_patterns_are_compiled_with_their_exact_texts_and_flags():
    for name, (text, flags) in PATTERNS.items():
        p = getattr(pinmark, name)
        assert isinstance(p, re.Pattern), name
        assert p.pattern == text, name
        assert p.flags == re.compile(text, flags).flags, name


def test_the_query_pattern_class_holds_both_quotes():
    m = pinmark._JS_QUERY.search("a.closest('x')")
    assert m.group(2) == "'" and m.group(3) == "x"
    assert pinmark._JS_QUERY.search('a.closest("\\")').group(3) == "\\"


def test_text_arguments_must_be_str():
    for f in (pinmark._css_shaped, pinmark._string_content, pinmark._classify_region,
              pinmark._embedded_regions, pinmark.parse_selector, pinmark._parse_inline_style):
        try:
            f(b"a{b:c;}")
        except TypeError:
            continue
        raise AssertionError(f"{f.__name__} took bytes")
