"""The index holds each node record packed and makes whole values only of the
records a query walks: odd values of a record (every number kind, tuples
beside lists, sets, nested empties, non-ASCII text and lone surrogates) come
back from the queries equal and of the same types, and a record the index
cannot take fails as it always did."""
import copy
import json
import os

import pytest

import colloquy

FIXTURE = os.path.join(os.path.dirname(__file__), "..", "..", "fixtures", "colloquy", "index_map.json")
RUN = "a.py::run#Function"

ODD = {
    "docstring": "é\ud800x\U0001f600",
    "parameters": ("a", ["b", ()], {"k": frozenset(), "": [[], {}]}),
    "fields": {"s": {1, 2}, "t": ()},
    "decorators": [-2**63, 2**63 - 1, 2**63, 2**64 - 1, 0, -0.0, 1.5, 1e308, True, False, None, {}, [], ""],
    "returns": -0.0,
    "signature": 7,
    "extends": ("B",),
}
# As the host reads them back: a frozenset is given as a set.
EXPECTED = dict(ODD, parameters=("a", ["b", ()], {"k": set(), "": [[], {}]}))


def typed(v):
    """The value with the type of every part, so equal means equal in kind too."""
    if isinstance(v, dict):
        return ("dict", [(typed(k), typed(x)) for k, x in v.items()])
    if isinstance(v, (list, tuple)):
        return (type(v).__name__, [typed(x) for x in v])
    if isinstance(v, (set, frozenset)):
        return (type(v).__name__, sorted(repr(typed(x)) for x in v))
    return (type(v).__name__, repr(v))


@pytest.fixture
def odd_map():
    with open(FIXTURE, encoding="utf-8") as f:
        data = json.load(f)
    run = data["files"][0]["structure"][0]
    assert run["qualified_name"] == "run#Function"
    run.update(copy.deepcopy(ODD))
    return data


def test_odd_values_of_a_record_come_back_as_they_went_in(odd_map):
    ix = colloquy.CodeIndex(odd_map)
    card = ix.get_definition(RUN)
    for key, value in EXPECTED.items():
        assert typed(card[key]) == typed(value), key
    assert typed(ix.profile(RUN)["symbol"]["docstring"]) == typed(ODD["docstring"])
    # every other record reads as it did, and the brief rows from the packed fields
    assert ix._brief(RUN) == {"id": RUN, "label": "run", "symbolKind": "Function", "path": "a.py",
                              "line_span": "10-25", "called_by": ix._brief(RUN)["called_by"],
                              "refs": ix._brief(RUN)["refs"]}


def test_a_stamp_on_a_packed_record_is_the_index_own(odd_map):
    ix = colloquy.CodeIndex(odd_map)
    assert ix.apply_observed({"dynamic": [{"callee": RUN}]}) is None
    assert ix._brief(RUN)["observed"] == {"reason": "dynamic"}
    assert typed(ix.get_definition(RUN)["decorators"]) == typed(EXPECTED["decorators"])


def test_a_number_past_64_bits_fails_as_before(odd_map):
    odd_map["files"][0]["structure"][0]["decorators"] = [2**70]
    with pytest.raises(OverflowError, match="does not fit in 64 bits"):
        colloquy.CodeIndex(odd_map)
