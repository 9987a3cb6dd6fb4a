"""The references table: non-call uses of defined symbols, resolved on the
file's own evidence or a unique definition, and the removal of mentions."""
import copy

import pytest

import terrain2


def fn(name, qn=None, *children, typ="Function"):
    return {"name": name, "qualified_name": qn or name + "#" + typ, "type": typ, "children": list(children)}


def cls(name, qn=None, *children, typ="Class"):
    return {"name": name, "qualified_name": qn or name + "#" + typ, "type": typ, "children": list(children)}


def m(name, line, scope="<module>", kind=None):
    return {"name": name, "kind": kind or ("attribute" if "." in name else "name"), "line": line, "scope": scope}


def rec(path, structure=(), mentions=None, module_names=(), imports=(), language="python"):
    r = {"path": path, "language": language, "structure": list(structure), "imports": list(imports),
         "_scope_defs": {"<module>": {n: [{"line": 1, "rhs": "1", "kind": "literal"}] for n in module_names}}}
    if mentions is not None:
        r["mentions"] = list(mentions)
    return r


def refs(records):
    return [(r["scope"], r["symbol"], r["kind"], r["sites"]) for r in terrain2.resolve_references(records)]


def test_empty_project_and_records_without_mentions():
    assert terrain2.resolve_references([]) == []
    r = rec("a.py", [fn("f")])
    assert terrain2.resolve_references([r]) == []
    assert "mentions" not in r


def test_module_constant_in_its_own_file():
    r = rec("a.py", mentions=[m("X", 2)], module_names=["X", "Y"])
    assert terrain2.resolve_references([r]) == [
        {"scope": "a.py::<module>", "symbol": "a.py::X", "kind": "name", "sites": [2]}]
    assert "mentions" not in r


def test_unknown_scope_is_dropped_and_own_symbol_is_not_a_reference():
    r = rec("a.py", [fn("f"), fn("g")],
            mentions=[m("g", 3, "ghost#Function"), m("f", 4, "f#Function"), m("g", 5, "f#Function")])
    assert refs([r]) == [("a.py::f#Function", "a.py::g#Function", "name", [5])]


def alias_world(render_as_function=True):
    mod = rec("m.py", [fn("render")] if render_as_function else [], module_names=[] if render_as_function else ["render"])
    mod["structure"].append(cls("Config"))
    main = rec("main.py", [fn("run")],
               mentions=[m("m.render", 2, "run#Function"), m("m.Config.DEFAULT", 3, "run#Function"),
                         m("m.missing", 4, "run#Function"), m("self.render", 5, "run#Function"),
                         m("os.path", 6, "run#Function")],
               imports=[{"source": "import m", "resolved": ["m.py"]}, {"source": "import os", "resolved": []}])
    other = rec("o.py", [fn("missing")])
    return [main, mod, other]


def test_module_alias_mentions():
    assert refs(alias_world()) == [
        ("main.py::run#Function", "m.py::Config#Class", "attribute", [3]),
        ("main.py::run#Function", "m.py::render#Function", "attribute", [2]),
    ]
    # A module-level binding of the aliased file resolves to its path and name.
    assert refs(alias_world(False))[1] == ("main.py::run#Function", "m.py::render", "attribute", [2])


def test_longest_alias_prefix_decides():
    recs = [rec("main.py", mentions=[m("pkg.mod.render", 1), m("pkg.render", 2), m("pkg.mod.missing", 3)],
                imports=[{"source": "import pkg.mod", "resolved": ["pkg/mod.py"]},
                         {"source": "import pkg", "resolved": ["pkg/__init__.py"]}]),
            rec("pkg/mod.py", [fn("render")]),
            rec("pkg/__init__.py", [fn("render"), fn("mod"), fn("missing")])]
    assert terrain2.build_module_aliases(recs)["main.py"] == {"pkg.mod": "pkg/mod.py", "pkg": "pkg/__init__.py"}
    # pkg.mod.missing stops at the pkg.mod alias: no fallback to pkg.
    assert refs(recs) == [("main.py::<module>", "pkg/__init__.py::render#Function", "attribute", [2]),
                          ("main.py::<module>", "pkg/mod.py::render#Function", "attribute", [1])]


def test_named_bindings():
    recs = [rec("main.py", mentions=[m("Config.DEFAULT", 1), m("load", 2), m("gone", 3), m("obj.attr", 4)],
                imports=[{"source": "from defs import Config, load, gone", "resolved": ["defs.py"]}]),
            rec("defs.py", [cls("Config"), fn("load")]),
            rec("elsewhere.py", [fn("gone")])]
    # A bound name the defining file lacks yields nothing, even though it is
    # unique elsewhere.
    assert refs(recs) == [("main.py::<module>", "defs.py::Config#Class", "attribute", [1]),
                          ("main.py::<module>", "defs.py::load#Function", "name", [2])]


def test_own_file_beats_other_files_and_uniqueness():
    recs = [rec("a.py", [fn("helper"), fn("main")],
                mentions=[m("helper", 2, "main#Function"), m("solo", 3, "main#Function"),
                          m("Widget", 4, "main#Function"), m("LIMIT", 5, "main#Function"),
                          m("twice", 6, "main#Function"), m("print", 7, "main#Function")]),
            rec("b.py", [fn("helper"), fn("solo"), fn("twice")]),
            rec("c.py", [cls("Widget")], module_names=["LIMIT", "twice"])]
    assert refs(recs) == [
        ("a.py::main#Function", "a.py::helper#Function", "name", [2]),
        ("a.py::main#Function", "b.py::solo#Function", "name", [3]),
        ("a.py::main#Function", "c.py::LIMIT", "name", [5]),
        ("a.py::main#Function", "c.py::Widget#Class", "name", [4]),
    ]


def test_a_function_and_a_binding_of_one_name_in_one_file_count_twice():
    recs = [rec("a.py", mentions=[m("both", 1)]), rec("b.py", [fn("both")], module_names=["both"])]
    assert refs(recs) == []


def test_same_named_overloads_give_no_own_file_answer():
    recs = [rec("A.java", [fn("f", "f#Function$abc123"), fn("f", "f#Function$def456")],
                mentions=[m("f", 1)], language="java")]
    assert refs(recs) == []


def test_sites_distinct_ascending_and_kinds_apart():
    recs = [rec("a.py", [fn("main")], module_names=["X"],
                mentions=[m("X", 9, "main#Function"), m("X", 3, "main#Function"), m("X", 9, "main#Function"),
                          m("X.real", 4, "main#Function")],
                imports=[{"source": "from a import X", "resolved": ["a.py"]}])]
    assert refs(recs) == [("a.py::main#Function", "a.py::X", "attribute", [4]),
                          ("a.py::main#Function", "a.py::X", "name", [3, 9])]


def test_output_order_does_not_depend_on_record_order():
    recs = [rec("b.py", [fn("g")], mentions=[m("f", 1, "g#Function")]),
            rec("a.py", [fn("f"), fn("g")], mentions=[m("f", 2), m("Z", 3)]),
            rec("c.py", [cls("Z")])]
    forward = terrain2.resolve_references(copy.deepcopy(recs))
    assert terrain2.resolve_references(copy.deepcopy(recs[::-1])) == forward
    assert [(r["scope"], r["symbol"]) for r in forward] == [
        ("a.py::<module>", "a.py::f#Function"), ("a.py::<module>", "c.py::Z#Class"),
        ("b.py::g#Function", "a.py::f#Function")]


def test_unique_rung_in_a_large_project():
    # Many files bind CONFIG at module level, one binds ONLY.
    recs = [rec("f%03d.py" % i, module_names=["CONFIG"]) for i in range(300)]
    recs[150]["_scope_defs"]["<module>"]["ONLY"] = []
    recs.append(rec("main.py", mentions=[m("CONFIG", 1), m("ONLY", 2)]))
    assert refs(recs) == [("main.py::<module>", "f150.py::ONLY", "name", [2])]


def test_per_file_pass_and_its_inputs():
    recs = alias_world()
    T = terrain2._call_tables(recs)
    module_def_names = {"m.py": set(), "main.py": set(), "o.py": {"solo"}}
    main = recs[0]
    main["mentions"].append(m("solo", 8, "run#Function"))
    frag = terrain2._resolve_references_for_file(main, T, module_def_names)
    assert frag == {("main.py::run#Function", "m.py::render#Function", "attribute"): [2],
                    ("main.py::run#Function", "m.py::Config#Class", "attribute"): [3],
                    ("main.py::run#Function", "o.py::solo", "name"): [8]}
    assert "mentions" not in main
    assert terrain2._resolve_references_for_file(main, T, module_def_names) == {}
    # Only the five tables it reads are needed.
    slim = {k: T[k] for k in ("nodes", "top_level_by_name", "top_level_classes", "module_aliases", "name_bindings")}
    other = rec("x.py", mentions=[m("solo", 1), m("solo", 1)])
    assert terrain2._resolve_references_for_file(other, slim, module_def_names) == {
        ("x.py::<module>", "o.py::solo", "name"): [1, 1]}
    del slim["name_bindings"]
    kept = rec("x.py", mentions=[m("solo", 1)])
    with pytest.raises(KeyError, match="name_bindings"):
        terrain2._resolve_references_for_file(kept, slim, module_def_names)
    assert "mentions" in kept


def test_batch_equals_per_file_fragments():
    recs = alias_world()
    batch = terrain2.resolve_references(copy.deepcopy(recs))
    T = terrain2._call_tables(recs)
    names = {r["path"]: set(r["_scope_defs"]["<module>"]) for r in recs}
    acc = {}
    for r in recs:
        acc.update(terrain2._resolve_references_for_file(r, T, names))
    assert [{"scope": k[0], "symbol": k[1], "kind": k[2], "sites": sorted(set(v))}
            for k, v in sorted(acc.items())] == batch


def test_missing_keys_and_partial_removal():
    recs = [rec("a.py", [fn("f")], mentions=[m("f", 1)]),
            rec("b.py", mentions=[{"name": "f", "kind": "name", "line": 1}]),
            rec("c.py", mentions=[m("f", 1)])]
    with pytest.raises(KeyError, match="scope"):
        terrain2.resolve_references(recs)
    # The failing file and those before it lost their mentions; later ones keep theirs.
    assert "mentions" not in recs[0] and "mentions" not in recs[1]
    assert "mentions" in recs[2]

    # name is read after the scope check, kind and line only once resolved.
    ok = [rec("a.py", [fn("f")], mentions=[{"scope": "ghost"}, {"scope": "<module>", "name": "nothing"},
                                           {"scope": "<module>", "name": "f", "kind": "name"}])]
    with pytest.raises(KeyError, match="line"):
        terrain2.resolve_references(ok)
    with pytest.raises(KeyError, match="name"):
        terrain2.resolve_references([rec("a.py", mentions=[{"scope": "<module>"}])])
    with pytest.raises(KeyError, match="path"):
        terrain2._resolve_references_for_file({"mentions": []}, terrain2._call_tables([]), {})


def test_end_to_end_with_analyzed_files(tmp_path):
    (tmp_path / "a.py").write_text("def helper(): pass\n")
    (tmp_path / "b.py").write_text("from a import helper\n\ndef run():\n    x = helper\n\nHANDLERS = [helper]\n")
    recs = [terrain2.analyze_file(str(tmp_path / n), str(tmp_path)) for n in ("a.py", "b.py")]
    terrain2.resolve_imports(recs)
    assert refs(recs) == [("b.py::<module>", "a.py::helper#Function", "name", [6]),
                          ("b.py::run#Function", "a.py::helper#Function", "name", [4])]
    assert all("mentions" not in r for r in recs)
