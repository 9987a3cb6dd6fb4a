from types import SimpleNamespace as NS

import pytest


KEYS = ["input_tokens", "output_tokens", "cache_read_tokens", "cache_write_tokens", "reasoning_tokens"]


def added(s):
    return [s.usage[k] for k in KEYS]


@pytest.mark.parametrize("record, want", [
    # an attribute record in the OpenAI-compatible names; a zero source counts as missing
    (NS(input_tokens=0, prompt_tokens=12, completion_tokens=5, prompt_tokens_details=NS(cached_tokens=3),
        completion_tokens_details=NS(reasoning_tokens=2)), [12, 5, 3, 0, 2]),
    # Anthropic's names with its cache counts; no details record, so reasoning stays
    ({"input_tokens": 10, "output_tokens": 4, "cache_read_input_tokens": 7, "cache_creation_input_tokens": 9},
     [10, 4, 7, 9, 0]),
    (NS(input_tokens=10, output_tokens=4, cache_read_input_tokens=7, cache_creation_input_tokens=9),
     [10, 4, 7, 9, 0]),
    # the provider's own hit count comes before the details record; cache writes from the details
    ({"prompt_tokens": 5, "prompt_cache_hit_tokens": 4, "prompt_tokens_details": {"cached_tokens": 2,
                                                                                   "cache_write_tokens": 1}},
     [5, 0, 4, 1, 0]),
    ({"prompt_tokens": 5, "prompt_cache_hit_tokens": 0, "prompt_tokens_details": {"cached_tokens": 2}},
     [5, 0, 2, 0, 0]),
    # an empty completion-details record gives way to the output-details one, thinking after reasoning
    ({"completion_tokens_details": {}, "output_tokens_details": NS(reasoning_tokens=0, thinking_tokens=6)},
     [0, 0, 0, 0, 6]),
    (NS(completion_tokens_details=NS(), output_tokens_details={"reasoning_tokens": 8}), [0, 0, 0, 0, 8]),
    # fields that are None, absent or no number count as 0
    (NS(input_tokens=None, prompt_tokens=3, completion_tokens_details=None, prompt_tokens_details=None),
     [3, 0, 0, 0, 0]),
    ({"output_tokens": "7"}, [0, 0, 0, 0, 0]),
    ({"input_tokens": 2.9, "output_tokens": float("nan"), "completion_tokens": float("inf")}, [2, 0, 0, 0, 0]),
    (NS(), [0, 0, 0, 0, 0]),
])
def test_tally_reads_either_wire_form(session, record, want):
    session._tally_usage(record)
    assert added(session) == want
    assert session.turn_output_tokens == want[1]
    assert list(session.usage) == KEYS


def test_none_adds_nothing(session):
    before = session.usage
    session._tally_usage(None)
    assert session.usage is before and added(session) == [0] * 5 and session.turn_output_tokens == 0


def test_requests_sum_and_the_tally_is_replaced_whole(session):
    session._tally_usage({"input_tokens": 10, "output_tokens": 5, "cache_read_input_tokens": 2})
    first = session.usage
    snapshot = dict(first)
    session._tally_usage(NS(prompt_tokens=7, completion_tokens=3, completion_tokens_details=NS(reasoning_tokens=1)))
    assert added(session) == [17, 8, 2, 0, 1]
    assert session.turn_output_tokens == 8
    # a host holding the old tally still sees one whole set of counts
    assert first == snapshot and session.usage is not first
    session.turn_output_tokens = 0  # what the next turn's start does
    session._tally_usage({"output_tokens": 4})
    assert session.turn_output_tokens == 4 and session.usage["output_tokens"] == 12
