import pytest

import terrain2
import colloquy
from forward_maps import build, cid, d, fid, func, index, klass, mid

NO_CALLERS = ("no proven callers -- the return goes nowhere the static graph sees (an entry point, or only "
              "dynamic/untraced callers)")
INLINE = "return is only used inline at every caller (never caught in a variable)"
LEAF = "not passed on, stored, or returned that static can follow"


def rec(kind, detail, via):
    return {"kind": kind, "detail": detail, "via": via}


def leaf(name, via):
    return {"kind": "leaf", "detail": name, "note": LEAF, "via": via}


# --- the receiver of a call's return ------------------------------------------

LOADER = [func("main", 10, end=30), func("load", 1, ["p"]), func("g", 3, ["v"]),
          klass("Loader", 40, [("load", 41, ["self"])])]


@pytest.mark.parametrize("defs, callee, line, want", [
    ({"x": [d(12, "load(p)", "call")]}, fid("load"), 12, "x"),
    ({}, fid("load"), 12, None),                                          # return load(p) binds nothing
    ({"r": [d(11, "load(p)", "call")]}, fid("load"), 12, None),           # another line
    ({"y": [d(12, "g(load(p))", "call")]}, fid("load"), 12, "y"),         # caught through another call
    ({"a": [d(12, "load()", "call")], "b": [d(12, "load()", "call")]}, fid("load"), 12, "a"),
    ({"b": [d(12, "load()", "call")], "a": [d(12, "load()", "call")]}, fid("load"), 12, "b"),
    ({"x": [d(12, "self.load()", "call")]}, mid("Loader", "load"), 12, "x"),  # a method through its receiver
    ({"x": [d(12, "loader.load (p)", "call")]}, mid("Loader", "load"), 12, "x"),
    ({"x": [d(12, "self.loads()", "call")]}, mid("Loader", "load"), 12, None),   # another method's name
    ({"x": [d(12, "self.load", "attribute")]}, mid("Loader", "load"), 12, None),  # read, not called
    ({"x": [d(12, "self.unload()", "call")]}, mid("Loader", "load"), 12, None),
    ({"x": [d(12, "Loader.load()", "call")]}, mid("Loader", "load"), 12, "x"),
    ({"x": [d(12, "Loader.load()", "call")]}, mid("Loader", "load") + "$1a2b3c", 12, "x"),  # tags removed
    ({"x": [d(12, "loader(p)", "call")]}, fid("load"), 12, "x"),          # a plain substring
    ({"x": [d(12, "Load(p)", "call")]}, fid("load"), 12, None),           # case-sensitive
    ({"x": [d(12, "load(p)", "call")]}, fid("load"), None, None),
])
def test_receiver_at(defs, callee, line, want):
    ix = index(LOADER, defs={fid("main"): defs})
    assert ix._receiver_at(fid("main"), callee, line) == want


@pytest.mark.parametrize("path, params, written", [
    ("m.py", ["self"], "self.value"), ("m.py", ["cls: type"], "cls.value"), ("m.py", [], "self.value"),
    ("m.cs", [], "this.value"),
])
def test_a_return_caught_in_a_field_of_the_callers_object(path, params, written):
    ix = index({path: [klass("W", 1, [("set", 2, params)]), func("load", 30, [])]},
               defs={cid("W", path): {"value": [d(5, "load()", "call", scope="W#Class.set#Method")],
                                      "other": [d(5, "load()", "call", scope="W#Class.get#Method")]}})
    assert ix._receiver_at(mid("W", "set", path), fid("load", path), 5) == written
    assert ix._receiver_at(mid("W", "set", path), fid("load", path), 6) is None
    assert ix._receiver_at(mid("W", "get", path), fid("load", path), 6) is None


def test_a_local_comes_before_a_field_on_one_line():
    ix = index([klass("W", 1, [("set", 2, ["self"])]), func("load", 30, [])],
               defs={mid("W", "set"): {"x": [d(5, "self.v = load()", "expr")]},
                     cid("W"): {"v": [d(5, "load()", "call", scope="W#Class.set#Method")]}})
    assert ix._receiver_at(mid("W", "set"), fid("load"), 5) == "x"


def test_receiver_continuation_line_and_unknown_caller():
    # x = (\n load(p)) records x at 12, the call sits on 13
    ix = index(LOADER, defs={fid("main"): {"x": [d(12, "(\n        load(p))", "expr")]}})
    assert ix._receiver_at(fid("main"), fid("load"), 13) is None
    assert ix._receiver_at(fid("main"), fid("load"), 12) == "x"
    assert ix._receiver_at("m.py::nowhere#Function", fid("load"), 12) is None


# --- the sink walk --------------------------------------------------------------

def walk(ix, name, scope, line=0, depth=6, seen=None, via=None):
    return ix._sinks_of_name(name, scope, line, depth, seen if seen is not None else set(), via or [])


def test_named_argument_lands_on_its_parameter_and_walks_the_callee_from_line_0(same):
    ix = index([func("f", 10, end=20), func("g", 1, ["a", "mode"], end=5)],
               edges=[(fid("f"), fid("g"), [(12, "1, mode=name")])],
               defs={fid("g"): {"y": [d(3, "mode + 1")]}})
    step = "name -> g#Function(...) @ f#Function:12"
    same(walk(ix, "name", fid("f"), 11), [
        rec("into_param", "param mode of " + fid("g"), [step]),
        rec("assigned", "y = mode + 1", [step, "y = mode + 1 (line 3)"]),
        leaf("y", [step, "y = mode + 1 (line 3)"]),
    ])


@pytest.mark.parametrize("args, params, want", [
    ("name=1", ["name"], ("into_call", "an argument to " + fid("g"))),
    ("data=other", ["data"], ("into_call", "an argument to " + fid("g"))),  # the keyword alone lands nowhere
    ("name", None, ("into_param", "param #0 of " + fid("g"))),          # no parameters: by position
    ("other, name", None, ("into_param", "param #1 of " + fid("g"))),
    ("*name", ["a"], ("into_param", "param * of " + fid("g"))),         # a spread argument
    ("self_x, name", ["self", "a", "b"], ("into_param", "param b of " + fid("g"))),
    ("name", ["self", "a"], ("into_param", "param a of " + fid("g"))),  # self skipped
    ("a.name", ["x"], ("into_param", "param x of " + fid("g"))),
])
def test_landing(args, params, want):
    walked = "data" if args == "data=other" else "name"
    ix = index([func("f", 10, end=20), func("g", 1, params, end=5)], edges=[(fid("f"), fid("g"), [(12, args)])])
    got = walk(ix, walked, fid("f"))
    assert (got[0]["kind"], got[0]["detail"]) == want


@pytest.mark.parametrize("path, landed", [("m.py", "a"), ("m.cs", "count")])
def test_landing_reads_named_arguments_in_the_callers_language(path, landed):
    ix = index({path: [func("f", 10, end=20), func("g", 1, ["a", "count"], end=5)]},
               edges=[(fid("f", path), fid("g", path), [(12, "count: n")])])
    assert walk(ix, "n", fid("f", path))[0]["detail"] == f"param {landed} of " + fid("g", path)


def test_lines_a_call_on_line_counts_a_definition_on_line_does_not():
    ix = index([func("f", 10, end=20), func("g", 1, ["a"])],
               edges=[(fid("f"), fid("g"), [(11, "name"), (12, "name")])],
               defs={fid("f"): {"y": [d(12, "name"), d(13, "name")]}})
    kinds = [(r["kind"], r["via"][-1]) for r in walk(ix, "name", fid("f"), 12) if r["kind"] != "leaf"]
    assert kinds == [("into_param", "name -> g#Function(...) @ f#Function:12"), ("assigned", "y = name (line 13)")]


@pytest.mark.parametrize("rhs, alias", [
    ("f(name)", False),           # passed to a call: the call scan reports it
    ("name + 1", True),
    ("f(name, g(z))", True),      # only the innermost group is emptied
    ("name2 + 1", False),         # whole words only
    ("obj.name", True),
])
def test_aliases(rhs, alias):
    ix = index([func("f", 10, end=20)], defs={fid("f"): {"y": [d(14, rhs)]}})
    got = walk(ix, "name", fid("f"), 11)
    assert (got[0]["kind"] == "assigned") is alias
    if not alias:
        assert got == [leaf("name", [])]


def test_self_redefinition_gives_assigned_then_cycle(same):
    ix = index([func("f", 10, end=20)], defs={fid("f"): {"x": [d(12, "x + 1")]}})
    step = "x = x + 1 (line 12)"
    same(walk(ix, "x", fid("f"), 11, via=["start"]),
         [rec("assigned", "x = x + 1", ["start", step]), rec("cycle", "x", ["start", step])])


def test_cycle_is_tested_before_depth():
    ix = index([func("f", 10, end=20)])
    assert walk(ix, "x", fid("f"), depth=0, seen={(fid("f"), "x")}) == [rec("cycle", "x", [])]
    assert walk(ix, "x", fid("f"), depth=0, seen={(fid("f"), "y")}) == [rec("depth_cap", "x", [])]
    assert walk(ix, "x", fid("f"), depth=-3) == [rec("depth_cap", "x", [])]


def test_one_returned_for_two_returns_and_the_catching_callers(same):
    # f returns x twice; g and h call f; g catches it in r, h uses it inline
    ix = index([func("f", 10, ["x"], end=20), func("g", 30, end=40), func("h", 50, end=60)],
               edges=[(fid("g"), fid("f"), [(32, "1")]), (fid("h"), fid("f"), [(52, "2")])],
               defs={fid("g"): {"r": [d(32, "f(1)", "call")]}},
               flow={fid("f"): [{"line": 9, "text": "return x", "indent": 4},
                                {"line": 12, "text": "    return x  ", "indent": 4},
                                {"line": 15, "text": "return x + 1", "indent": 4}]})
    got = walk(ix, "x", fid("f"), 10, via=["in"])
    same(got, [rec("returned", "returned by f#Function", ["in", "return x"]),
               leaf("r", ["in", "return of f#Function -> r @ g#Function:32"])])


def test_returns_need_the_name_and_the_word_return():
    ix = index([func("f", 10, end=20)], flow={fid("f"): [
        {"line": 12, "text": "returned = x"}, {"line": 13, "text": "return y"}, {"line": 14, "text": "if x:"}]})
    assert walk(ix, "x", fid("f")) == [leaf("x", [])]


def test_depth_1_reports_its_scope_and_caps_every_walk_it_starts(same):
    ix = index([func("f", 10, end=20), func("g", 1, ["a"])],
               edges=[(fid("f"), fid("g"), [(12, "v")])], defs={fid("f"): {"w": [d(13, "v")]}})
    call = "v -> g#Function(...) @ f#Function:12"
    same(walk(ix, "v", fid("f"), 11, depth=1), [
        rec("into_param", "param a of " + fid("g"), [call]), rec("depth_cap", "a", [call]),
        rec("assigned", "w = v", ["w = v (line 13)"]), rec("depth_cap", "w", ["w = v (line 13)"])])


def test_pattern_characters_are_literal():
    ix = index([func("f", 10, end=20)], external_calls={fid("f"): [
        {"name": "p", "line": 12, "args": "aXb"}, {"name": "q", "line": 13, "args": "a.b"}]})
    got = walk(ix, "a.b", fid("f"))
    assert [r["detail"] for r in got] == ["an argument to q(...)"]
    assert got[0]["via"] == ["a.b -> q(...) @ line 13"]


def test_unused_name_is_one_leaf_with_its_path():
    ix = index([func("f", 10, end=20)], defs={fid("f"): {"y": [d(12, "z")]}})
    assert walk(ix, "x", fid("f"), via=["a", "b"]) == [leaf("x", ["a", "b"])]
    assert walk(ix, "x", "m.py::missing#Function") == [leaf("x", [])]


def test_record_order_and_the_seen_set_and_path_stay_unchanged(same):
    # one scope that passes v into a callee, an external call, an alias, a field and a return
    ix = index([klass("W", 1, [("set", 2, ["self", "v"])]), func("g", 50, ["a"])],
               edges=[(mid("W", "set"), fid("g"), [(5, "v")])],
               defs={mid("W", "set"): {"t": [d(4, "v * 2")]},
                     cid("W"): {"value": [d(6, "v", "name", scope="W#Class.set#Method")],
                                "other": [d(7, "v", "name", scope="W#Class.get#Method"), d(8, "v", "name")]}},
               flow={mid("W", "set"): [{"line": 9, "text": "return v"}]},
               external_calls={mid("W", "set"): [{"name": "log", "line": 3, "args": "v"}]})
    seen, via = {("elsewhere", "q")}, ["start"]
    got = walk(ix, "v", mid("W", "set"), 2, seen=seen, via=via)
    assert seen == {("elsewhere", "q")} and via == ["start"]
    assert [r["kind"] for r in got] == ["into_param", "leaf", "into_external", "assigned", "leaf",
                                        "into_field", "returned"]
    same(got[5], rec("into_field", "W#Class.value", ["start", "W#Class.value = v"]))
    assert got[2]["via"] == ["start", "v -> log(...) @ line 3"]


def test_a_field_write_before_line_is_not_counted():
    ix = index([klass("W", 1, [("set", 2, ["self", "v"])])],
               defs={cid("W"): {"value": [d(6, "v", "name", scope="W#Class.set#Method")]}})
    assert walk(ix, "v", mid("W", "set"), 7) == [leaf("v", [])]
    assert walk(ix, "v", mid("W", "set"), 6)[0]["kind"] == "into_field"


# --- forwardflow ----------------------------------------------------------------

def caught_map(**kw):
    """main catches load's return in data at 12 and passes it to save."""
    return build([func("main", 10, end=20), func("load", 1, ["p"]), func("save", 5, ["rows"])],
                 edges=kw.get("edges", [(fid("main"), fid("load"), [(12, "p")]),
                                        (fid("main"), fid("save"), [(13, "data")])]),
                 defs=kw.get("defs", {fid("main"): {"data": [d(12, "load(p)", "call")]}}),
                 external_calls=kw.get("external_calls"))


def test_miss_and_ambiguity(same):
    ix = index({"a.py": [func("run", 1)], "b.py": [func("run", 1)]})
    same(ix.forwardflow("nothing_here"), {"error": "no symbol matching 'nothing_here'"})
    answer = ix.forwardflow("run")
    assert list(answer) == ["ambiguous"] and len(answer["ambiguous"]) == 2


def test_no_callers_gives_target_and_note(same):
    ix = colloquy.CodeIndex(caught_map())
    same(ix.forwardflow(fid("main")), {"target": ix._brief(fid("main")), "note": NO_CALLERS})


def test_caught_site_and_its_sinks(same):
    ix = colloquy.CodeIndex(caught_map())
    chain = "data = load(...) @ main:12"
    same(ix.forwardflow("load"), {
        "target": ix._brief(fid("load")),
        "consumers": [{"in": "main", "at": "m.py:12", "into": "data"}],
        "sinks": [rec("into_param", "param rows of " + fid("save"), [chain, "data -> save#Function(...) @ main#Function:13"]),
                  leaf("rows", [chain, "data -> save#Function(...) @ main#Function:13"])]})


def test_edges_without_sites_give_no_consumers_and_the_inline_note(same):
    ix = colloquy.CodeIndex(caught_map(edges=[(fid("main"), fid("load"), [])]))
    same(ix.forwardflow("load"), {"target": ix._brief(fid("load")), "consumers": [], "note": INLINE})


def test_all_inline_and_one_caught_among_inline():
    edges = [(fid("main"), fid("load"), [(11, "a"), (12, "p"), (14, "b")])]
    inline = colloquy.CodeIndex(caught_map(edges=edges, defs={})).forwardflow("load")
    assert [c.get("inline") for c in inline["consumers"]] == [True, True, True]
    assert inline["note"] == INLINE and "sinks" not in inline
    mixed = colloquy.CodeIndex(caught_map(edges=edges)).forwardflow("load")
    assert [list(c) for c in mixed["consumers"]] == [["in", "at", "inline"], ["in", "at", "into"],
                                                   ["in", "at", "inline"]]
    assert list(mixed) == ["target", "consumers", "sinks"]
    assert mixed["sinks"] == [leaf("data", ["data = load(...) @ main:12"])]


def test_a_field_receiver_is_a_consumer_and_its_field_a_sink(same):
    ix = colloquy.CodeIndex(build([klass("App", 1, [("run", 2, ["self"])]), func("flag", 30, []),
                                   func("show", 40, ["debug"])],
                                  edges=[(mid("App", "run"), fid("flag"), [(5, "")]),
                                         (mid("App", "run"), fid("show"), [(7, "self.debug")])],
                                  defs={cid("App"): {"debug": [d(5, "flag()", "call", scope="App#Class.run#Method")]}}))
    chain = "self.debug = flag(...) @ run:5"
    same(ix.forwardflow("flag"), {
        "target": ix._brief(fid("flag")),
        "consumers": [{"in": "run", "at": "m.py:5", "into": "self.debug"}],
        "sinks": [rec("into_field", "App#Class.debug", [chain]),
                  rec("into_param", "param debug of " + fid("show"), [chain, "self.debug -> show#Function(...) @ App#Class.run#Method:7"]),
                  leaf("debug", [chain, "self.debug -> show#Function(...) @ App#Class.run#Method:7"])]})


def test_a_caller_without_a_record():
    ix = colloquy.CodeIndex(caught_map(edges=[(fid("main"), fid("load"), [(12, "p")]),
                                              ("x.py::ghost#Function", fid("load"), [(7, "")])]))
    assert ix.forwardflow("load")["consumers"] == [{"in": "main", "at": "m.py:12", "into": "data"},
                                                   {"in": "ghost#Function", "at": ":7", "inline": True}]


def test_one_sink_from_two_sites_is_listed_once_per_chain():
    # a.py and b.py each hold main: load at 12, save(data) at 13; c.py's main catches load at 14
    files = {p: [func("main", 10, end=20)] for p in ("a.py", "b.py", "c.py")}
    files["s.py"] = [func("load", 1, ["p"]), func("save", 5, ["rows"])]
    edges, defs = [], {}
    for p, line in (("a.py", 12), ("b.py", 12), ("c.py", 14)):
        edges += [(fid("main", p), fid("load", "s.py"), [(line, "p")]),
                  (fid("main", p), fid("save", "s.py"), [(line + 1, "data")])]
        defs[fid("main", p)] = {"data": [d(line, "load(p)", "call")]}
    answer = colloquy.CodeIndex(build(files, edges=edges, defs=defs)).forwardflow(fid("load", "s.py"))
    assert len(answer["consumers"]) == 3
    assert [s["via"][0] for s in answer["sinks"]] == ["data = load(...) @ main:12"] * 2 + \
        ["data = load(...) @ main:14"] * 2


def test_eleven_sinks_give_the_first_ten():
    calls = [{"name": f"out{i}", "line": 13 + i, "args": "data"} for i in range(11)]
    answer = colloquy.CodeIndex(caught_map(
        edges=[(fid("main"), fid("load"), [(12, "p")])], external_calls={fid("main"): calls})).forwardflow("load")
    assert [s["detail"] for s in answer["sinks"]] == [f"an argument to out{i}(...)" for i in range(10)]
    assert list(answer) == ["target", "consumers", "sinks"]


def test_a_spread_lands_on_star_and_a_keyword_alone_lands_nowhere():
    spread = colloquy.CodeIndex(caught_map(edges=[(fid("main"), fid("load"), [(12, "p")]),
                                                  (fid("main"), fid("save"), [(13, "*data")])]))
    assert spread.forwardflow("load")["sinks"][0]["detail"] == "param * of " + fid("save")
    keyword = colloquy.CodeIndex(caught_map(edges=[(fid("main"), fid("load"), [(12, "p")]),
                                                   (fid("main"), fid("save"), [(13, "data=other")])]))
    assert keyword.forwardflow("load")["sinks"] == [
        rec("into_call", "an argument to " + fid("save"),
            ["data = load(...) @ main:12", "data -> save#Function(...) @ main#Function:13"])]


# --- end to end -------------------------------------------------------------------

def write_project(tmp_path):
    (tmp_path / "app.py").write_text("from store import load, save\n\n\ndef main(p):\n    data = load(p)\n"
                                     "    save(rows=data)\n")
    (tmp_path / "store.py").write_text("def load(path):\n    return open(path).read()\n\n\n"
                                       "def save(rows, mode=\"w\"):\n    print(rows, mode)\n")
    return colloquy.CodeIndex(terrain2.analyze_directory(str(tmp_path)), str(tmp_path))


def test_end_to_end(tmp_path):
    ix = write_project(tmp_path)
    answer = ix.forwardflow("load")
    assert answer["consumers"] == [{"in": "main", "at": "app.py:5", "into": "data"}]
    assert answer["sinks"][0] == rec("into_param", "param rows of store.py::save#Function",
                                     ["data = load(...) @ main:5", "data -> save#Function(...) @ main#Function:6"])


APP = '''\
def get_debug_flag():
    return True


class App:
    def make_response(self, rv):
        return rv

    def finalize(self, rv):
        response = self.make_response(rv)
        return response

    def run(self):
        self.debug = get_debug_flag()
'''


def test_returns_caught_on_a_real_file(tmp_path):
    (tmp_path / "app.py").write_text(APP)
    ix = colloquy.CodeIndex(terrain2.analyze_directory(str(tmp_path)), str(tmp_path))
    made = ix.forwardflow("App.make_response")
    assert made["consumers"] == [{"in": "finalize", "at": "app.py:10", "into": "response"}]
    assert "note" not in made and made["sinks"][0]["kind"] == "returned"
    flag = ix.forwardflow("get_debug_flag")
    assert flag["consumers"] == [{"in": "run", "at": "app.py:14", "into": "self.debug"}]
    assert flag["sinks"][0] == {"kind": "into_field", "detail": "App#Class.debug",
                                "via": ["self.debug = get_debug_flag(...) @ run:14"]}
