"""Card clipping: the card itself while its JSON text fits, else its cut text with the (aliased) note."""
import json
import os
import pathlib
import sys

import pytest

import colloquy

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from fresh_interpreter import fresh_colloquy  # noqa: E402

PLAIN_NOTE = " ...[clipped -- call profile/get_definition yourself for the rest]"
ALIASED_NOTE = " ...[clipped -- call symbol_overview/get_definition yourself for the rest]"
NOTE = ALIASED_NOTE if colloquy.TOOL_ALIASES_ON else PLAIN_NOTE


def card_of(length, char="x"):
    """A card whose JSON text has `length` characters, each escape counted whole."""
    unit = len(json.dumps(char)) - 2
    filler, rest = divmod(length - len('{"k": ""}'), unit)
    card = {"k": char * filler + "y" * rest}
    assert len(json.dumps(card)) == length
    return card


@pytest.mark.parametrize("char", ["x", "\u00e9", "\U0001F600"], ids=["ascii", "six", "twelve"])
def test_the_limit_counts_the_characters_of_the_json_text(char):
    fits = card_of(2400, char)
    assert colloquy._clip_card(fits) is fits
    over = card_of(2401, char)
    assert colloquy._clip_card(over) == {"truncated": json.dumps(over)[:2400] + NOTE}


def test_a_non_ascii_character_counts_as_its_escape():
    card = {"k": "\u00e9" * 399}  # {"k": ""} and 399 six-character escapes: 2403
    clipped = colloquy._clip_card(card)["truncated"]
    assert clipped == json.dumps(card)[:2400] + NOTE
    assert clipped.endswith("\\u00e" + NOTE)  # 7 + 398 * 6 + 5: the cut falls inside an escape


@pytest.mark.parametrize("limit", [0, 10, -5])
def test_limit(limit):
    card = {"a": [1, 2, 3], "b": "text"}
    assert colloquy._clip_card(card, limit=limit) == {"truncated": json.dumps(card)[:limit] + NOTE}
    assert colloquy._clip_card(card, 10**6) is card


def test_a_value_without_json_form_is_written_as_its_text():
    card = {"path": pathlib.PurePosixPath("/src/a.py"), "kinds": {"x"}, "n": 1}
    assert colloquy._clip_card(card, limit=30) == {"truncated": json.dumps(card, default=str)[:30] + NOTE}


def cyclic():
    card = {"name": "x" * 5000}
    card["self"] = card
    return card


@pytest.mark.parametrize("card", [{(1, 2): "x" * 5000}, cyclic()], ids=["tuple key", "cycle"])
def test_an_unserializable_card_comes_back_as_is(card):
    assert colloquy._clip_card(card) is card
    assert colloquy._clip_card(card, limit=0) is card


def test_only_the_note_is_aliased():
    card = {"calls": "call_tree skim_source profile " * 100}
    text = colloquy._clip_card(card)["truncated"]
    assert text == json.dumps(card)[:2400] + NOTE
    assert "call_hierarchy" not in text and "outline" not in text


def test_a_card_of_any_json_like_type():
    card = ["row"] * 1000
    assert colloquy._clip_card(card) == {"truncated": json.dumps(card)[:2400] + NOTE}
    assert colloquy._clip_card("short") == "short"


@pytest.mark.parametrize("env, note", [({"ORVANE_TOOL_ALIASES": "0"}, PLAIN_NOTE),
                                       ({"ORVANE_TOOL_ALIASES": " 0 "}, PLAIN_NOTE),
                                       ({"ORVANE_TOOL_ALIASES": None}, ALIASED_NOTE),
                                       ({"ORVANE_TOOL_ALIASES": "1"}, ALIASED_NOTE)],
                         ids=["off", "off trimmed", "unset", "on"])
def test_the_note_follows_the_aliasing_switch(env, note):
    got = fresh_colloquy(env, "print(json.dumps(c._clip_card({'k': 'x' * 50}, limit=4)))")
    assert got == {"truncated": '{"k"' + note}
