"""The quoted form of a text is the host's repr of the str."""
import pytest

import _coretest as ct


def test_every_code_point_outside_the_surrogates_quotes_as_the_host_does():
    every = [chr(c) for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF]
    wrong = [c for c, q in zip(every, ct.quoted_each("".join(every))) if q != repr(c)]
    assert wrong == []
    # Within one text too, where the quote rule looks at the whole text.
    whole = "".join(every)
    assert ct.quoted(whole) == repr(whole)


@pytest.mark.parametrize("text", [
    "", "abc", "it's", 'say "hi"', "it's \"both\"", "'", '"', "'\"", "\\", "\\'", "a\\\\b",
    "tab\there", "line\nfeed\r\n", "\x00\x1f\x7f\x80\x9f\xa0\xad", "é中\U0001F600",
    "\u200b\u2028\u2029\ufeff\ue000\U000F0000\U0010FFFF", "\u0378\U000E0001", "  spaces  ",
    "it's a \\ \t", "\x1b[31mred\x1b[0m",
])
def test_mixed_texts_quote_as_the_host_does(text):
    assert ct.quoted(text) == repr(text)


def test_a_lone_surrogate_is_escaped():
    assert ct.quoted("a\udc80b") == repr("a\udc80b") == "'a\\udc80b'"
