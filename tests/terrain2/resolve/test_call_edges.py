"""The resolution tables bundle, the per-file call step and the call-edge
table, with the marks written on the caller's call records."""
import copy

import pytest

import terrain2


def fn(name, qn=None, *children, typ="Function"):
    return {"name": name, "qualified_name": qn or name + "#" + typ, "type": typ, "children": list(children)}


def cls(name, qn=None, *children, typ="Class", extends=None):
    d = {"name": name, "qualified_name": qn or name + "#" + typ, "type": typ, "children": list(children)}
    if extends is not None:
        d["extends"] = list(extends)
    return d


def call(caller, callee, line, **extra):
    c = {"caller": caller, "callee": callee, "line": line}
    c.update(extra)
    return c


def rec(path, language, structure, calls=(), **extra):
    r = {"path": path, "language": language, "structure": list(structure), "calls": list(calls)}
    r.update(extra)
    return r


BUNDLE_KEYS = ["nodes", "top_level_by_name", "members", "top_level_classes", "static_ids", "module_aliases",
               "name_bindings", "class_ids", "class_bases", "merged_links", "instance_of"]


def test_call_tables_bundle():
    recs = [rec("a.py", "python", [cls("Base", None, fn("run", "Base#Class.run#Method", typ="Method")),
                                   cls("Kid", None, extends=["Base"]), fn("main")],
                _scope_defs={"main#Function": {"k": [{"line": 3, "rhs": "Kid()", "kind": "call"}]}}),
            rec("b.py", "python", [fn("use")], imports=[{"source": "import a", "resolved": ["a.py"]},
                                                        {"source": "from a import main", "resolved": ["a.py"]}]),
            rec("c.c", "c", [fn("hidden")], _static_fns=["hidden#Function"])]
    before = copy.deepcopy(recs)
    T = terrain2._call_tables(recs)
    assert list(T) == BUNDLE_KEYS
    assert recs == before
    symbols = terrain2.build_symbol_indexes(recs)
    assert [T[k] for k in BUNDLE_KEYS[:5]] == list(symbols)
    assert T["module_aliases"] == terrain2.build_module_aliases(recs) == {"b.py": {"a": "a.py"}}
    assert T["name_bindings"] == terrain2.build_name_bindings(recs) == {"b.py": {"main": ("a.py", "main")}}
    assert (T["class_ids"], T["class_bases"], T["merged_links"]) == terrain2.build_class_ancestry(
        recs, symbols[3], T["name_bindings"])
    assert T["instance_of"] == terrain2.infer_instance_types(recs, symbols[3])
    assert T["instance_of"]["a.py::main#Function"]["k"][0]["type"] == "a.py::Kid#Class"
    assert T["static_ids"] == {"c.c::hidden#Function"}
    assert terrain2._call_tables([]) == {k: ({} if k not in ("static_ids", "class_ids", "merged_links") else set())
                                         for k in BUNDLE_KEYS}


def two_files():
    a = rec("a.py", "python", [fn("helper"), fn("util")],
            [call("util#Function", "helper", 10, indent=4, args="x"),
             call("util#Function", "helper", 20, indent=4),
             call("<module>", "helper", 30)])
    b = rec("b.py", "python", [fn("run")],
            [call("run#Function", "helper", 3, indent=4, args=""),
             call("run#Function", "nowhere", 4, indent=4)],
            imports=[{"source": "from a import helper", "resolved": ["a.py"]}])
    return [a, b]


def test_edges_sites_and_marks():
    recs = two_files()
    edges = terrain2.resolve_call_edges(recs)
    assert edges == [
        {"caller": "a.py::util#Function", "callee": "a.py::helper#Function",
         "sites": [{"line": 10, "indent": 4, "args": "x"}, {"line": 20, "indent": 4}]},
        {"caller": "a.py::<module>", "callee": "a.py::helper#Function", "sites": [{"line": 30, "indent": 0}]},
        {"caller": "b.py::run#Function", "callee": "a.py::helper#Function",
         "sites": [{"line": 3, "indent": 4, "args": ""}]},
    ]
    assert [list(s) for s in edges[0]["sites"]] == [["line", "indent", "args"], ["line", "indent"]]
    assert [c.get("resolved") for c in recs[0]["calls"]] == [True, True, True]
    assert recs[1]["calls"][1] == call("run#Function", "nowhere", 4, indent=4)
    # The edge order follows the records' order.
    assert terrain2.resolve_call_edges(two_files()[::-1])[0]["caller"] == "b.py::run#Function"


def test_marks_land_on_the_callers_own_objects():
    recs = two_files()
    calls = recs[0]["calls"]
    first = calls[0]
    terrain2.resolve_call_edges(recs)
    assert recs[0]["calls"] is calls and calls[0] is first and first["resolved"] is True


def test_empty_inputs():
    assert terrain2.resolve_call_edges([]) == []
    recs = [rec("a.py", "python", [fn("f")])]
    assert terrain2.resolve_call_edges(recs) == []
    T = terrain2._call_tables(recs)
    assert terrain2._resolve_calls_for_file(recs[0], T) == {}


def test_skipped_calls_get_no_mark_and_do_not_reach_the_resolver():
    recs = [rec("a.py", "python", [fn("helper"), fn("go")],
                [call("ghost#Function", "helper", 1),
                 # Neither has a callee: the resolver would fail on it.
                 {"caller": "ghost#Function", "line": 2},
                 {"caller": "go#Function", "line": 3, "_recv_dropped": True},
                 call("go#Function", "helper", 4, _recv_dropped=True),
                 call("go#Function", "helper", 5, _recv_dropped=False)])]
    edges = terrain2.resolve_call_edges(recs)
    assert edges == [{"caller": "a.py::go#Function", "callee": "a.py::helper#Function",
                      "sites": [{"line": 5, "indent": 0}]}]
    assert [sorted(set(c) - {"caller", "callee", "line", "_recv_dropped"}) for c in recs[0]["calls"]] == \
        [[], [], [], [], ["resolved"]]


def test_ambiguous_marks_sorted():
    recs = [rec("main.py", "python", [fn("main")], [call("main#Function", "log", 1),
                                                     call("main#Function", "Dog.bark", 2),
                                                     call("main#Function", "Foo", 3),
                                                     call("main#Function", "nothing", 4)]),
            rec("x.py", "python", [fn("log"), fn("Foo"),
                                   cls("Dog", None, fn("bark", "Dog#Class.bark#Method", typ="Method"))]),
            rec("w.py", "python", [fn("Foo"), cls("Foo"), cls("Dog", None, extends=["Animal"]),
                                   cls("Animal", None, fn("bark", "Animal#Class.bark#Method", typ="Method"))]),
            rec("v.py", "python", [fn("log")])]
    # Several functions and one class of a name: the class.
    assert terrain2.resolve_call_edges(recs) == [
        {"caller": "main.py::main#Function", "callee": "w.py::Foo#Class", "sites": [{"line": 3, "indent": 0}]}]
    calls = recs[0]["calls"]
    # Candidates come in table order (x, v) and are stored sorted.
    assert calls[0]["ambiguous"] == ["v.py::log#Function", "x.py::log#Function"]
    # w's Dog inherits bark from w's Animal; x's Dog has its own.
    assert calls[1]["ambiguous"] == ["w.py::Animal#Class.bark#Method", "x.py::Dog#Class.bark#Method"]
    assert "resolved" not in calls[0] and "ambiguous" not in calls[2]
    assert calls[3] == call("main#Function", "nothing", 4)


def test_ambiguous_candidates_deduplicated():
    T = {k: {} for k in BUNDLE_KEYS}
    T["static_ids"] = set()
    T["class_ids"] = set()
    T["nodes"] = {"m.py::<module>": None}
    T["top_level_by_name"] = {"f": ["b.py::f#Function", "a.py::f#Function", "b.py::f#Function"]}
    f = rec("m.py", "python", [], [call("<module>", "f", 1)])
    assert terrain2._resolve_calls_for_file(f, T) == {}
    assert f["calls"][0]["ambiguous"] == ["a.py::f#Function", "b.py::f#Function"]
    assert "resolved" not in f["calls"][0]


def test_caller_locals_and_file_tables_come_from_the_record():
    recs = [rec("main.py", "python", [fn("main"), fn("other")],
                [call("main#Function", "Dog.create", 1), call("other#Function", "Dog.create", 2)],
                _scope_defs={"main#Function": {"Dog": [{"line": 1, "rhs": "x", "kind": "name"}]}}),
            rec("models.py", "python", [cls("Dog", None, fn("create", "Dog#Class.create#Method", typ="Method"))])]
    edges = terrain2.resolve_call_edges(recs)
    # In main, Dog is a local: not a class reference.
    assert edges == [{"caller": "main.py::other#Function", "callee": "models.py::Dog#Class.create#Method",
                      "sites": [{"line": 2, "indent": 0}]}]
    for defs in (None, {}, {"<module>": {}}):
        recs[0]["_scope_defs"] = defs
        if defs is None:
            del recs[0]["_scope_defs"]
        assert len(terrain2.resolve_call_edges(copy.deepcopy(recs))) == 2


def mixed_world():
    """Calls of every rung, in several languages."""
    return [
        rec("app/main.py", "python",
            [fn("main", None, fn("inner", "main#Function.inner#Function")),
             cls("Svc", None, fn("go", "Svc#Class.go#Method", typ="Method"),
                 fn("__init__", "Svc#Class.__init__#Method", typ="Method"), extends=["Base"])],
            [call("main#Function", "inner", 2), call("main#Function", "helper", 3),
             call("main#Function", "util.parse", 4), call("main#Function", "Base.make", 5),
             call("main#Function", "d.bark", 7), call("main#Function", "Svc", 8),
             call("Svc#Class.go#Method", "self.go", 12), call("Svc#Class.go#Method", "super.make", 13),
             call("Svc#Class.__init__#Method", "super.__init__", 14), call("main#Function", "Foo", 15),
             call("main#Function", "obj.run", 16), call("<module>", "main", 20)],
            imports=[{"source": "from app.lib import helper, Base", "resolved": ["app/lib.py"]},
                     {"source": "import app.util as util", "resolved": ["app/util.py"]}],
            _scope_defs={"main#Function": {"d": [{"line": 6, "rhs": "Dog()", "kind": "call"}]}}),
        rec("app/lib.py", "python",
            [fn("helper"), cls("Base", None, fn("make", "Base#Class.make#Method", typ="Method"),
                               fn("__init__", "Base#Class.__init__#Method", typ="Method")),
             cls("Dog", None, fn("bark", "Dog#Class.bark#Method", typ="Method"))]),
        rec("app/util.py", "python", [fn("parse"), fn("Foo")]),
        rec("app/foo.py", "python", [cls("Foo")]),
        rec("J.java", "java",
            [cls("Animal", None, fn("Animal", "Animal#Class.Animal#Method0", typ="Method"),
                 fn("eat", "Animal#Class.eat#Method0", typ="Method")),
             cls("Puppy", None, fn("Puppy", "Puppy#Class.Puppy#Method0", typ="Method"),
                 fn("run", "Puppy#Class.run#Method0", typ="Method"), extends=["Animal"])],
            [call("Puppy#Class.Puppy#Method0", "super", 3), call("Puppy#Class.run#Method0", "eat", 4),
             call("Puppy#Class.run#Method0", "this.eat", 5)]),
        rec("r.rb", "ruby",
            [cls("Pet", None, fn("initialize", "Pet#Class.initialize#Method", typ="Method")),
             fn("boot", None, fn("cb", "boot#Function.cb#Function"))],
            [call("boot#Function", "Pet.new", 2), call("boot#Function", "cb.call", 3)]),
        rec("x.c", "c", [fn("main"), fn("log_line")], [call("main#Function", "log_line", 2)]),
        rec("y.c", "c", [fn("main"), fn("only_here")],
            [call("main#Function", "log_line", 3), call("main#Function", "only_here", 4)],
            _static_fns=["only_here#Function"]),
        rec("z.c", "c", [fn("log_line")], _static_fns=["log_line#Function"]),
    ]


def test_batch_agrees_with_the_resolver_call_by_call():
    recs = mixed_world()
    T = terrain2._call_tables(recs)
    expected_marks, expected_edges = [], {}
    for r in recs:
        for c in r["calls"]:
            caller = r["path"] + "::" + c["caller"]
            out = []
            locals_ = (r.get("_scope_defs") or {}).get(c["caller"], {}).keys()
            got = terrain2.resolve_callee(
                c["callee"], r["path"], caller, T["nodes"], T["top_level_by_name"], T["members"],
                T["module_aliases"].get(r["path"]), T["top_level_classes"], T["name_bindings"].get(r["path"]),
                T["class_ids"], T["class_bases"], line=c["line"], instance_of=T["instance_of"],
                language=r["language"], ambiguous_out=out, static_ids=T["static_ids"], caller_locals=locals_)
            if got:
                expected_marks.append({"resolved": True})
                expected_edges.setdefault((caller, got), []).append(c["line"])
            else:
                expected_marks.append({"ambiguous": sorted(set(out))} if out else {})
    edges = terrain2.resolve_call_edges(recs)
    marks = [{k: c[k] for k in ("resolved", "ambiguous") if k in c} for r in recs for c in r["calls"]]
    assert marks == expected_marks
    assert {(e["caller"], e["callee"]): [s["line"] for s in e["sites"]] for e in edges} == expected_edges
    resolved = {(e["caller"], e["callee"]) for e in edges}
    # Spot checks of the rungs that the world exercises.
    assert {
        ("app/main.py::main#Function", "app/main.py::main#Function.inner#Function"),
        ("app/main.py::main#Function", "app/lib.py::helper#Function"),
        ("app/main.py::main#Function", "app/util.py::parse#Function"),
        ("app/main.py::main#Function", "app/lib.py::Base#Class.make#Method"),
        ("app/main.py::main#Function", "app/lib.py::Dog#Class.bark#Method"),
        ("app/main.py::main#Function", "app/main.py::Svc#Class"),
        ("app/main.py::Svc#Class.go#Method", "app/main.py::Svc#Class.go#Method"),
        ("app/main.py::Svc#Class.go#Method", "app/lib.py::Base#Class.make#Method"),
        ("app/main.py::Svc#Class.__init__#Method", "app/lib.py::Base#Class.__init__#Method"),
        ("app/main.py::<module>", "app/main.py::main#Function"),
        ("J.java::Puppy#Class.Puppy#Method0", "J.java::Animal#Class.Animal#Method0"),
        ("J.java::Puppy#Class.run#Method0", "J.java::Animal#Class.eat#Method0"),
        ("r.rb::boot#Function", "r.rb::Pet#Class.initialize#Method"),
        ("r.rb::boot#Function", "r.rb::boot#Function.cb#Function"),
        ("x.c::main#Function", "x.c::log_line#Function"),
        ("y.c::main#Function", "y.c::only_here#Function"),
    } <= resolved
    calls = {(r["path"], c["callee"]): c for r in recs for c in r["calls"]}
    assert calls[("app/main.py", "Foo")]["ambiguous"] == ["app/foo.py::Foo#Class", "app/util.py::Foo#Function"]
    assert calls[("y.c", "log_line")]["ambiguous"] == ["x.c::log_line#Function", "z.c::log_line#Function"]
    assert calls[("app/main.py", "obj.run")].keys() == {"caller", "callee", "line"}


def test_file_by_file_merge_equals_the_batch():
    recs = mixed_world()
    batch_recs = copy.deepcopy(recs)
    batch = terrain2.resolve_call_edges(batch_recs)
    T = terrain2._call_tables(recs)
    merged = {}
    for r in recs:
        merged.update(terrain2._resolve_calls_for_file(r, T))
    assert [{"caller": k[0], "callee": k[1], "sites": v} for k, v in merged.items()] == batch
    assert recs == batch_recs
    # The bundle is only read.
    assert T == terrain2._call_tables(mixed_world())


def test_fragment_keys_and_order():
    recs = two_files()
    T = terrain2._call_tables(recs)
    frag = terrain2._resolve_calls_for_file(recs[0], T)
    assert list(frag) == [("a.py::util#Function", "a.py::helper#Function"),
                          ("a.py::<module>", "a.py::helper#Function")]
    assert recs[1]["calls"][0].get("resolved") is None


def test_missing_keys_fail_and_earlier_marks_stay():
    recs = two_files()
    recs.append({"language": "python", "calls": []})
    with pytest.raises(KeyError, match="path"):
        terrain2.resolve_call_edges(recs)
    # The bundle is built first: nothing was marked.
    assert "resolved" not in recs[0]["calls"][0]

    recs = two_files()
    recs[1]["calls"].append({"callee": "helper", "line": 9})
    with pytest.raises(KeyError, match="caller"):
        terrain2.resolve_call_edges(recs)
    assert recs[0]["calls"][0]["resolved"] is True
    assert recs[1]["calls"][0]["resolved"] is True

    for broken, key in ((call("run#Function", None, 5), "callee"), ({"caller": "run#Function", "callee": "x"}, "line")):
        recs = two_files()
        if broken.get("callee") is None:
            del broken["callee"]
        recs[1]["calls"].append(broken)
        with pytest.raises(KeyError, match=key):
            terrain2.resolve_call_edges(recs)
        assert recs[1]["calls"][0]["resolved"] is True

    recs = two_files()
    del recs[1]["calls"]
    with pytest.raises(KeyError, match="calls"):
        terrain2.resolve_call_edges(recs)
    assert recs[0]["calls"][0]["resolved"] is True


def test_language_is_needed_only_by_a_call_that_reaches_the_resolver():
    recs = two_files()
    T = terrain2._call_tables(recs)
    f = {"path": "a.py", "calls": [call("ghost#Function", "helper", 1)]}
    assert terrain2._resolve_calls_for_file(f, T) == {}
    f["calls"].append(call("util#Function", "helper", 2))
    with pytest.raises(KeyError, match="language"):
        terrain2._resolve_calls_for_file(f, T)


def test_bundle_missing_a_table():
    recs = two_files()
    T = terrain2._call_tables(recs)
    del T["instance_of"]
    with pytest.raises(KeyError, match="instance_of"):
        terrain2._resolve_calls_for_file(recs[0], T)


def test_end_to_end_two_files(tmp_path):
    (tmp_path / "a.py").write_text("def helper(): pass\n")
    (tmp_path / "b.py").write_text("from a import helper\n\ndef run():\n    helper()\n    other()\n")
    recs = [terrain2.analyze_file(str(tmp_path / n), str(tmp_path)) for n in ("a.py", "b.py")]
    terrain2.resolve_imports(recs)
    edges = terrain2.resolve_call_edges(recs)
    assert edges == [{"caller": "b.py::run#Function", "callee": "a.py::helper#Function",
                      "sites": [{"line": 4, "indent": 4}]}]
    assert recs[1]["calls"] == [{"caller": "run#Function", "callee": "helper", "line": 4, "indent": 4,
                                 "resolved": True},
                                {"caller": "run#Function", "callee": "other", "line": 5, "indent": 4}]


def test_opaque_receivers_from_the_call_walk_stay_unresolved(root):
    # A subscripted or computed receiver leaves only the method name, which a
    # same-file function of that name must not capture.
    src = b"def run():\n    pass\n\ndef go():\n    self.handlers[k].run()\n    make().run()\n    run()\n"
    tree = root("python", src)
    calls = [{"caller": "go#Function", "callee": c["callee_path"], "line": c["line"],
              **({"_recv_dropped": True} if c.get("_recv_dropped") else {})}
             for c in terrain2.find_calls(tree, "python")]
    assert [(c["callee"], c.get("_recv_dropped")) for c in calls] == [
        ("run", True), ("run", True), ("make", None), ("run", None)]
    recs = [rec("a.py", "python", [fn("run"), fn("go")], calls)]
    assert terrain2.resolve_call_edges(recs) == [
        {"caller": "a.py::go#Function", "callee": "a.py::run#Function", "sites": [{"line": 7, "indent": 0}]}]
    assert [sorted(k for k in c if k in ("resolved", "ambiguous")) for c in recs[0]["calls"]] == \
        [[], [], [], ["resolved"]]


# Marking a call grows its record; the caller's locals are looked up again by
# the next call of the same caller and must not lean on the old record.
@pytest.mark.parametrize("caller", ["first#Function", "a_caller_name_past_the_short_string_size#Function"])
def test_one_caller_calling_again_after_a_mark(caller):
    name = caller.split("#")[0]
    dog = cls("Dog", None, fn("create", "Dog#Class.create#Method", typ="Method"))
    r = rec("a.py", "python", [fn("helper"), fn(name), dog],
            [call(caller, "helper", 2), call(caller, "helper", 3), call(caller, "nowhere", 4),
             call(caller, "Dog.create", 5), call(caller, "Dog.create", 6), call(caller, "helper", 7)],
            _scope_defs={caller: {"Dog": [{"line": 1, "rhs": "x", "kind": "name"}]}})
    other = rec("b.py", "python", [fn("nowhere")])
    third = rec("c.py", "python", [fn("nowhere")])
    edges = terrain2.resolve_call_edges([r, other, third])
    assert edges == [{"caller": "a.py::" + caller, "callee": "a.py::helper#Function",
                      "sites": [{"line": 2, "indent": 0}, {"line": 3, "indent": 0}, {"line": 7, "indent": 0}]}]
    marks = [{k: v for k, v in c.items() if k in ("resolved", "ambiguous")} for c in r["calls"]]
    # `Dog` is the caller's own local at every call through it.
    assert marks == [{"resolved": True}, {"resolved": True},
                     {"ambiguous": ["b.py::nowhere#Function", "c.py::nowhere#Function"]}, {}, {},
                     {"resolved": True}]


def test_repeated_calls_of_one_caller_end_to_end(tmp_path):
    (tmp_path / "a.py").write_text("def helper(): return 1\ndef first(): helper(); helper()\n")
    doc = terrain2.analyze_directory(str(tmp_path))
    assert doc["edges"] == [{"caller": "a.py::first#Function", "callee": "a.py::helper#Function",
                             "sites": [{"line": 2, "indent": 0}, {"line": 2, "indent": 0}]}]


MODELS = "class User:\n    def name(self):\n        return 1\n\ndef make():\n    return User()\n"
# A second User and make elsewhere: only the import tells the two apart.
LEGACY = "class User:\n    pass\n\ndef make():\n    return 0\n"
VIEWS = "from app.models import User\nimport app.models\n\ndef show():\n    u = User()\n    return app.models.make()\n"
IMPORTS = ["from app.models import User", "import app.models"]


@pytest.mark.parametrize("models, others, views", [
    ("app/models.py", {}, "app/views.py"),
    ("src/app/models.py", {"src/app/__init__.py": ""}, "tests/test_views.py"),
])
def test_end_to_end_absolute_import(tmp_path, models, others, views):
    for rel, text in {models: MODELS, "legacy.py": LEGACY, views: VIEWS, **others}.items():
        (tmp_path / rel).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / rel).write_text(text)
    doc = terrain2.analyze_directory(str(tmp_path))
    into = {(e["callee"], e["sites"][0]["line"]) for e in doc["edges"] if e["caller"] == views + "::show#Function"}
    assert into == {(models + "::User#Class", 5), (models + "::make#Function", 6)}
    imports = next(f["imports"] for f in doc["files"] if f["path"] == views)
    assert [(i["resolved"], i["local_intent"]) for i in imports] == [([models], False)] * 2
    assert "imports" not in doc["third_party"]


@pytest.mark.parametrize("tree", [
    # Two modules answer to app.models.
    {"app/models.py": MODELS, "legacy/app/models.py": MODELS},
    # Only a script has the path.
    {"app/models.js": "export class User {}\nexport function make() { return 0; }\n"},
])
def test_end_to_end_absolute_import_left_unresolved(tmp_path, tree):
    for rel, text in {"legacy.py": LEGACY, "web/views.py": VIEWS, **tree}.items():
        (tmp_path / rel).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / rel).write_text(text)
    doc = terrain2.analyze_directory(str(tmp_path))
    assert not [e for e in doc["edges"] if e["caller"] == "web/views.py::show#Function"]
    imports = next(f["imports"] for f in doc["files"] if f["path"] == "web/views.py")
    assert [(i["resolved"], i["local_intent"]) for i in imports] == [([], False)] * 2
    assert doc["third_party"]["imports"] == sorted(IMPORTS)
