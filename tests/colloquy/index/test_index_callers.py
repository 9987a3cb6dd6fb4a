import pytest

from class_maps import cid, fid, ids, index, mid

POSSIBLE = ("these call {} on a base type -- at runtime that can dispatch to this override, so treat them "
            "as callers for blast radius (possible, not proven)")
HUB = ("NOT computed for {} -- too many callers/overrides to be individually meaningful (a framework-wide "
       "lifecycle method); check its callers by hand if this specific override matters.")
OVERRIDE = ("subclasses override this -- the callers above may dispatch to those overrides at runtime instead "
            "of this body")


def fns(n, prefix="f"):
    return [f"{prefix}{i:03d}" for i in range(n)]


def test_the_override_and_the_base_of_one_call(same):
    ix = index(classes={"A": ["run"], "B": ["run"]}, functions=["x"],
               calls=[(fid("x"), mid("A", "run"))], bases=[(cid("B"), cid("A"))])
    same(ix.get_callers(mid("B", "run")), {
        "target": ix._brief(mid("B", "run")), "callers": [],
        "possible_callers_via_dispatch": [ix._brief(fid("x"))],
        "dispatch_note": POSSIBLE.format("A#Class.run#Method")})
    same(ix.get_callers(mid("A", "run")), {
        "target": ix._brief(mid("A", "run")), "callers": [ix._brief(fid("x"))],
        "overridden_by": [ix._brief(mid("B", "run"))], "override_note": OVERRIDE})


@pytest.mark.parametrize("target", [fid("x"), cid("A"), "m.py::<module>"])
def test_no_dispatch_entries_give_target_and_callers_only(target):
    ix = index(classes={"A": ["run"]}, functions=["x"])
    assert list(ix.get_callers(target)) == ["target", "callers"]
    assert ix.get_callers(target)["callers"] == []


def test_an_override_of_a_hub_gets_the_hub_sentence_alone(same):
    callers = fns(26)
    ix = index(classes={"A": ["run"], "B": ["run"]}, functions=callers,
               calls=[(fid(f), mid("A", "run")) for f in callers], bases=[(cid("B"), cid("A"))])
    same(ix.get_callers(mid("B", "run")), {
        "target": ix._brief(mid("B", "run")), "callers": [], "dispatch_note": HUB.format("A#Class.run#Method")})
    # the hub itself lists its overrides with the ordinary note
    answer = ix.get_callers(mid("A", "run"))
    assert len(answer["callers"]) == 26
    assert ids(answer["overridden_by"]) == [mid("B", "run")] and answer["override_note"] == OVERRIDE


def test_both_sentences_joined_by_one_space():
    # A.run is a hub (26 callers); B.run, between A and C, has one caller
    callers = fns(26)
    ix = index(classes={"A": ["run"], "B": ["run"], "C": ["run"]}, functions=callers + ["x"],
               calls=[(fid(f), mid("A", "run")) for f in callers] + [(fid("x"), mid("B", "run"))],
               bases=[(cid("B"), cid("A")), (cid("C"), cid("B"))])
    answer = ix.get_callers(mid("C", "run"))
    assert list(answer) == ["target", "callers", "possible_callers_via_dispatch", "dispatch_note"]
    assert ids(answer["possible_callers_via_dispatch"]) == [fid("x")]
    assert answer["dispatch_note"] == (POSSIBLE.format("A#Class.run#Method, B#Class.run#Method") + " " +
                                       HUB.format("A#Class.run#Method"))


def test_base_names_are_sorted():
    # Z is the top base, so the override lists Z.run before A.run
    ix = index(classes={"Z": ["run"], "A": ["run"], "C": ["run"]}, functions=["x", "y"],
               calls=[(fid("x"), mid("Z", "run")), (fid("y"), mid("A", "run"))],
               bases=[(cid("A"), cid("Z")), (cid("C"), cid("A"))])
    assert ix.dispatch_bases_of[mid("C", "run")] == [mid("Z", "run"), mid("A", "run")]
    answer = ix.get_callers(mid("C", "run"))
    assert answer["dispatch_note"] == POSSIBLE.format("A#Class.run#Method, Z#Class.run#Method")
    assert ids(answer["possible_callers_via_dispatch"]) == [fid("x"), fid("y")]


def test_25_possible_callers_show_the_first_20():
    callers = fns(25)
    ix = index(classes={"A": ["run"], "B": ["run"]}, functions=callers,
               calls=[(fid(f), mid("A", "run")) for f in callers], bases=[(cid("B"), cid("A"))])
    answer = ix.get_callers(mid("B", "run"))
    assert ids(answer["possible_callers_via_dispatch"]) == [fid(f) for f in callers[:20]]
    assert list(answer) == ["target", "callers", "possible_callers_via_dispatch", "dispatch_note"]


def test_proven_callers_have_no_cap():
    callers = fns(300)
    ix = index(functions=callers + ["t"], calls=[(fid(f), fid("t")) for f in callers])
    assert ids(ix.get_callers(fid("t"))["callers"]) == [fid(f) for f in callers]


def test_a_caller_without_a_node_fails_the_query():
    ix = index(functions=["t"], calls=[("g.py::ghost", fid("t"))])
    with pytest.raises(KeyError):
        ix.get_callers(fid("t"))


@pytest.mark.parametrize("name, error", [
    ("nosuch", "no symbol matching 'nosuch'"),
    ("it's", 'no symbol matching "it\'s"'),
    (7, "no symbol matching '7'"),
])
def test_a_miss(name, error):
    assert index(functions=["t"]).get_callers(name) == {"error": error}


def test_several_matches_give_the_resolver_answer():
    ix = index(classes={"A": ["run"], "B": ["run"]})
    answer = ix.get_callers("run")
    assert list(answer) == ["ambiguous"]
    assert sorted(ids(answer["ambiguous"])) == [mid("A", "run"), mid("B", "run")]
