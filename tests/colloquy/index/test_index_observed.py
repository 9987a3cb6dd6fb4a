import pytest

import colloquy

RUN = "a.py::run#Function"
WIDGET = "a.py::Widget#Class"
INIT = "a.py::Widget#Class.__init__#Method"


@pytest.fixture
def ix(shop_map):
    return colloquy.CodeIndex(shop_map)


def stamps(index):
    return {i: n["observed"] for i, n in index.nodes.items() if "observed" in n}


def test_stamps_show_through_the_refined_map(ix, shop_map):
    assert ix.apply_observed({"collapsed": [{"callee": RUN}], "dynamic": [{"callee": INIT}]}) is None
    assert stamps(ix) == {RUN: {"reason": "collapse"}, INIT: {"reason": "dynamic"}}
    assert ix.enriched["symbols"][RUN]["observed"] == {"reason": "collapse"}
    assert ix._observed_node_ids == {RUN, INIT}
    assert ix.nodes[RUN]["observed"] is not ix.nodes[INIT]["observed"]


@pytest.mark.parametrize("merged", [{}, {"confirmed": [{"callee": RUN}]}])
def test_no_keys_clears_every_stamp(ix, merged):
    ix.apply_observed({"dynamic": [{"callee": RUN}, {"callee": WIDGET}]})
    ix.apply_observed(merged)
    assert stamps(ix) == {} and ix._observed_node_ids == set()
    assert "observed" not in ix._brief(RUN)


def test_each_call_records_its_ids_in_a_new_set(ix):
    first = ix._observed_node_ids
    ix.apply_observed({"dynamic": [{"callee": RUN}]})
    second = ix._observed_node_ids
    ix.apply_observed({})
    assert first is not second and ix._observed_node_ids is not second
    assert second == {RUN}


def test_a_callee_that_is_not_a_node_is_ignored(ix):
    ix.apply_observed({"collapsed": [{"callee": "nowhere::f"}], "dynamic": [{"callee": "a.py::x"}]})
    assert stamps(ix) == {} and ix._observed_node_ids == set()


def test_dynamic_beats_collapse_and_is_recorded_once(ix):
    ix.apply_observed({"collapsed": [{"callee": RUN}], "dynamic": [{"callee": RUN}]})
    assert stamps(ix) == {RUN: {"reason": "dynamic"}}
    assert ix._observed_node_ids == {RUN}


def test_a_second_call_replaces_the_first_calls_stamps(ix):
    ix.apply_observed({"collapsed": [{"callee": RUN}, {"callee": WIDGET}]})
    ix.apply_observed({"dynamic": [{"callee": RUN}]})
    assert stamps(ix) == {RUN: {"reason": "dynamic"}}
    assert ix._brief(WIDGET).get("observed") is None


def test_a_record_without_callee_raises_after_the_clear(ix):
    ix.apply_observed({"dynamic": [{"callee": WIDGET}]})
    with pytest.raises(KeyError, match="callee"):
        ix.apply_observed({"collapsed": [{"callee": RUN}, {"name": "f"}, {"callee": INIT}]})
    assert stamps(ix) == {RUN: {"reason": "collapse"}}
    assert ix._observed_node_ids == {RUN}
    ix.apply_observed({"dynamic": [{"callee": INIT}]})
    assert stamps(ix) == {INIT: {"reason": "dynamic"}}
    assert ix._brief(RUN).get("observed") is None


@pytest.mark.parametrize("merged", [None, [], "run"])
def test_a_merged_record_that_is_not_a_map_raises_after_the_clear(ix, merged):
    ix.apply_observed({"dynamic": [{"callee": RUN}]})
    with pytest.raises(TypeError, match="merged must be a dict"):
        ix.apply_observed(merged)
    assert stamps(ix) == {} and ix._observed_node_ids == set()


def test_the_clear_reads_the_current_id_set(ix):
    ix.apply_observed({"dynamic": [{"callee": RUN}]})
    ix._observed_node_ids = {RUN, "gone::f"}
    ix.apply_observed({})
    assert stamps(ix) == {}
