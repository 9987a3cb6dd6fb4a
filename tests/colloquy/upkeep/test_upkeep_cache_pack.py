import copy
import json
import os
import types

import pytest

import colloquy
from upkeep_tree import bump, typed

pack = colloquy._pack_incremental_cache
unpack = colloquy._unpack_incremental_cache

STATE_SECTIONS = ["meta", "frag", "post", "import_sig", "ancestry_raw", "instance_frag", "class_bases_prev", "sig2"]
BIG = 2**62 + 1  # a nanosecond time no double holds exactly


def through_json(value):
    return json.loads(json.dumps(value))


def test_empty_cache_packs_exactly_and_back():
    packed = pack({"results": {}, "sig": {}, "unindexed": {}})
    assert json.dumps(packed) == (
        '{"cache_version": 3, "results": {}, "sig": {}, "unindexed": {}, "v2state": {"meta": {}, "frag": {}, '
        '"post": {}, "import_sig": {}, "ancestry_raw": {}, "instance_frag": {}, "class_bases_prev": {}, "sig2": {}}}'
    )
    restored = unpack(through_json(packed))
    assert list(restored) == ["results", "sig", "unindexed", "v2state"]
    assert list(restored["v2state"]) == STATE_SECTIONS
    assert restored == {"results": {}, "sig": {}, "unindexed": {}, "v2state": {k: {} for k in STATE_SECTIONS}}


def hand_cache():
    site = {"line": 3, "indent": 4}
    return {
        "results": {"/p/a.py": {"path": "a.py", "imports": []}},
        "sig": {"/p/a.py": (BIG, 120), "/p/R.md": (5, 7)},
        "unindexed": {"/p/R.md": {"path": "R.md", "reason": "no_grammar"}},
        "v2state": {
            "meta": {"/p/a.py": {"def_names": {"fn:b", "fn:a"}, "member_names": set(), "referenced": {"x"},
                                 "language": "python"}},
            "frag": {"/p/a.py": {"edges": {("a.py::f", "a.py::g"): [site]},
                                 "refs": {("a.py::f", "a.py::C", "name"): [2, 9]},
                                 "external": {}, "defs": {"a.py::f": {"v": []}}, "flow": {}}},
            "post": {"/p/a.py": {"path": "a.py"}},
            "import_sig": {"/p/a.py": (("b.py",), ())},
            "ancestry_raw": {"/p/a.py": ({"a.py::D", "a.py::C"}, {"a.py::D": ("a.py", ["C"])})},
            "instance_frag": {"/p/a.py": {}},
            "class_bases_prev": {"a.py::D": ("a.py::C",)},
            "sig2": {"/p/a.py": (BIG, 120)},
        },
    }


def test_hand_built_shapes_pack_and_restore_with_their_types():
    cache = hand_cache()
    before = typed(cache)
    packed = pack(cache)
    assert typed(cache) == before  # the argument is not changed
    v2 = packed["v2state"]
    assert packed["sig"] == {"/p/a.py": [BIG, 120], "/p/R.md": [5, 7]}
    assert v2["meta"]["/p/a.py"] == {"def_names": ["fn:a", "fn:b"], "member_names": [], "referenced": ["x"],
                                     "language": "python"}
    assert v2["frag"]["/p/a.py"]["edges"] == [["a.py::f", "a.py::g", [{"line": 3, "indent": 4}]]]
    assert v2["frag"]["/p/a.py"]["refs"] == [["a.py::f", "a.py::C", "name", [2, 9]]]
    assert list(v2["frag"]["/p/a.py"]) == ["edges", "refs", "external", "defs", "flow"]
    assert v2["import_sig"] == {"/p/a.py": [["b.py"], []]}
    assert v2["ancestry_raw"] == {"/p/a.py": [["a.py::C", "a.py::D"], {"a.py::D": ["a.py", ["C"]]}]}
    assert v2["class_bases_prev"] == {"a.py::D": ["a.py::C"]}
    # Sections stored unchanged are shared, not copied.
    assert packed["results"] is cache["results"] and v2["post"] is cache["v2state"]["post"]

    text = json.dumps(packed)
    assert str(BIG) in text
    restored = unpack(json.loads(text))
    assert typed(restored) == typed(cache)
    assert restored["sig"]["/p/a.py"][0] == BIG


def test_cache_without_state_comes_back_with_eight_empty_sections():
    cache = hand_cache()
    del cache["v2state"]
    restored = unpack(through_json(pack(cache)))
    assert restored["v2state"] == {k: {} for k in STATE_SECTIONS}
    assert restored["sig"] == cache["sig"]


def packed_hand():
    return through_json(pack(hand_cache()))


def frag_of(d):
    return d["v2state"]["frag"]["/p/a.py"]


@pytest.mark.parametrize("spoil", [
    lambda d: d.__setitem__("cache_version", 2),
    lambda d: d.pop("cache_version"),
    lambda d: d["v2state"].pop("sig2"),
    lambda d: frag_of(d).pop("flow"),
    lambda d: d.pop("unindexed"),
    lambda d: d.__setitem__("v2state", []),
    lambda d: frag_of(d).__setitem__("edges", [["a.py::f", [1]]]),
    lambda d: frag_of(d).__setitem__("refs", [["a.py::f", "a.py::C", [2]]]),
    lambda d: frag_of(d).__setitem__("edges", [[["a", "b"], "c", []]]),  # a list inside a key
    lambda d: frag_of(d).__setitem__("edges", 7),
    lambda d: d["v2state"]["ancestry_raw"]["/p/a.py"][1].__setitem__("a.py::D", ["a.py", ["C"], 1]),
    lambda d: d["v2state"]["ancestry_raw"].__setitem__("/p/a.py", [[], {}, []]),
    lambda d: d["v2state"]["meta"]["/p/a.py"].__setitem__("def_names", 3),
    lambda d: d["sig"].__setitem__("/p/a.py", 12),
    lambda d: d["v2state"]["import_sig"].__setitem__("/p/a.py", [3]),
], ids=["version 2", "no version", "no sig2", "fragment without flow", "no unindexed", "state a list",
        "edge of two", "ref of three", "unhashable key", "edges a number", "raw value of three",
        "ancestry entry of three", "def_names a number", "stat pair a number", "import entry a number"])
def test_refused_shapes_unpack_to_none(spoil):
    data = packed_hand()
    spoil(data)
    assert unpack(data) is None


@pytest.mark.parametrize("spoil", [
    lambda d: d["v2state"].__setitem__("meta", []),
    lambda d: d.__setitem__("sig", []),
    lambda d: d["v2state"]["ancestry_raw"]["/p/a.py"].__setitem__(1, []),
], ids=["meta a list", "sig a list", "ancestry map a list"])
def test_a_list_where_a_map_is_walked_reaches_the_caller(spoil):
    data = packed_hand()
    spoil(data)
    with pytest.raises(TypeError):
        unpack(data)
    with pytest.raises(TypeError):
        unpack([1, 2])


def spoiled(*spoils):
    def spoil(d):
        for f in spoils:
            f(d)
    return spoil


def META_A_LIST(d):
    d["v2state"]["meta"] = []


def SIG_A_LIST(d):
    d["sig"] = []


@pytest.mark.parametrize("spoil, walked", [
    (spoiled(lambda d: d["v2state"].pop("sig2"), META_A_LIST), None),
    (spoiled(lambda d: d.pop("results"), META_A_LIST), "meta"),
    (spoiled(SIG_A_LIST, META_A_LIST), "meta"),
    (spoiled(lambda d: d.pop("unindexed"), SIG_A_LIST), "sig"),
    (spoiled(lambda d: d.pop("results"), SIG_A_LIST), None),
], ids=["state section missing", "results missing", "sig a list", "unindexed missing", "results before sig"])
def test_of_two_faults_the_first_met_decides(spoil, walked):
    # Every state section is required before any is walked; the state is
    # restored before the cache's own tables, which are taken in their order.
    data = packed_hand()
    spoil(data)
    if walked is None:
        assert unpack(data) is None
    else:
        with pytest.raises(TypeError, match=f"^the incremental cache's {walked} is a list, not a map$"):
            unpack(data)


def test_later_of_two_equal_edge_keys_is_kept_and_pairs_keep_their_length():
    data = packed_hand()
    frag_of(data)["edges"] = [["a", "b", [{"line": 1}]], ["a", "b", [{"line": 2}]]]
    data["sig"]["/p/a.py"] = [1, 2, 3]
    restored = unpack(data)
    assert restored["v2state"]["frag"]["/p/a.py"]["edges"] == {("a", "b"): [{"line": 2}]}
    assert restored["sig"]["/p/a.py"] == (1, 2, 3)


def without_records(cache):
    """The cache with the records stored unchanged set aside, and those records' JSON texts."""
    rest = copy.copy(cache)
    rest["v2state"] = copy.copy(cache["v2state"])
    records = json.dumps([cache["results"], cache["v2state"]["post"]], sort_keys=True)
    rest["results"] = rest["v2state"]["post"] = None
    return rest, records


def test_real_session_cache_round_trips_with_its_types(mixed, analyzed):
    session = types.SimpleNamespace()
    first = colloquy._incremental_analyze(session, mixed)
    bump(os.path.join(mixed, "main.py"))
    colloquy._incremental_analyze(session, mixed)  # a warm step: class_bases_prev is set
    cache = session._parse_cache
    assert cache["v2state"]["class_bases_prev"]
    recv = cache["results"][os.path.join(mixed, "m.go")]["_recv_scopes"]
    assert any(isinstance(v, tuple) for v in recv.values())

    restored = unpack(colloquy.cipher.decrypt(colloquy.cipher.encrypt(pack(cache))))
    rest, records = without_records(cache)
    rest_back, records_back = without_records(restored)
    assert typed(rest_back) == typed(rest)
    # Records stored unchanged come back as JSON takes them: only the Go
    # receivers' tuples turn into lists.
    assert records_back == records
    as_json = copy.deepcopy(cache["results"])
    for record in as_json.values():
        if "_recv_scopes" in record:
            record["_recv_scopes"] = {k: list(v) for k, v in record["_recv_scopes"].items()}
    assert typed(restored["results"]) == typed(as_json)

    # The restored cache serves the same map, analyzing nothing.
    del analyzed[:]
    again = colloquy._incremental_analyze(types.SimpleNamespace(_parse_cache=restored), mixed)
    assert analyzed == []
    assert json.dumps(again) == json.dumps(colloquy.terrain2.analyze_directory(mixed))
    assert len(again["files"]) == len(first["files"])
