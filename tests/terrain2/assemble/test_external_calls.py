import pytest

import terrain2


def call(callee, line=1, caller="f#Function", indent=4, **extra):
    c = {"caller": caller, "callee": callee, "line": line, "indent": indent}
    c.update(extra)
    return c


def imp(source, resolved=(), local_intent=False):
    return {"source": source, "resolved": list(resolved), "local_intent": local_intent}


def rec(calls, imports=(), defs=None, language="python", path="m.py"):
    r = {"path": path, "language": language, "imports": list(imports), "calls": list(calls)}
    if defs is not None:
        r["_scope_defs"] = defs
    return r


def table(*records):
    t, second = terrain2.build_external_calls(list(records))
    assert second == {}
    return t


def entries(*records, scope="m.py::f#Function"):
    return table(*records)[scope]


def unresolved(name, line, reason, indent=4, **extra):
    e = {"name": name, "line": line, "indent": indent}
    e.update({k: v for k, v in extra.items() if k == "args"})
    e.update(kind="unresolved", reason=reason, supposed=name.replace(".", "::"))
    if "candidates" in extra:
        e["candidates"] = extra["candidates"]
    return e


def test_resolved_calls_leave_no_key_but_the_calls_go():
    r = rec([call("g", resolved=True)])
    assert table(r) == {}
    assert "calls" not in r


def test_numpy_root_is_external():
    r = rec([call("np.mean", 3, args="x")], [imp("import numpy as np")])
    assert entries(r) == [{"name": "np.mean", "line": 3, "indent": 4, "args": "x"}]


@pytest.mark.parametrize("callee, language, imports, reason", [
    ("w.update", "python", [], "untyped_local"),
    ("JSON.parse", "javascript", [], None),
    ("Console.WriteLine", "csharp", [], None),
    ("String::from", "rust", [], None),
    ("std::move", "cpp", [], None),
    ("Éclair.bake", "python", [], None),       # an upper-case root beyond ASCII
    ("self::helper", "rust", [], None),
    ("super::helper", "rust", [], None),
    ("crate::helper", "rust", [], "untyped_local"),
    ("self.helper", "python", [], "untyped_local"),
    ("crate::helper", "rust", [imp("extern crate helper")], None),
    # A root named by an unresolved import with local intent, even when an
    # external import holds the same token.
    ("helpers.run", "python", [imp("from . import helpers", local_intent=True), imp("import helpers")],
     "untyped_local"),
    ("os.path.join", "python", [imp("import os")], None),
    ("a.b::c", "python", [imp("import a")], None),
])
def test_qualified_callees(callee, language, imports, reason):
    got = entries(rec([call(callee, 2)], imports, language=language))
    if reason is None:
        assert got == [{"name": callee, "line": 2, "indent": 4}]
    else:
        assert got == [unresolved(callee, 2, reason)]


def test_bare_names_bound_as_data():
    defs = {"<module>": {"fp": [{}]}, "f#Function": {"cb": [{}], "json": [{}]}, "g#Function": {"local": [{}]}}
    r = rec([call("fp", 1), call("cb", 2), call("print", 3), call("json", 4), call("local", 5)],
            [imp("import json")], defs)
    assert entries(r) == [unresolved("fp", 1, "untyped_local"), unresolved("cb", 2, "untyped_local"),
                          {"name": "print", "line": 3, "indent": 4}, {"name": "json", "line": 4, "indent": 4},
                          {"name": "local", "line": 5, "indent": 4}]


def test_resolution_flags():
    r = rec([call("dup", 1, ambiguous=["a.py::dup#Function", "b.py::dup#Function"]),
             call("hidden", 2, ambiguous=["s.c::hidden#Function"], args="1"),
             call("x.go", 3, _recv_dropped=True),
             call("JSON.parse", 4, _recv_dropped=True),
             call("plain", 5, ambiguous=[])])
    assert entries(r) == [
        unresolved("dup", 1, "name_collision", candidates=["a.py::dup#Function", "b.py::dup#Function"]),
        {"name": "hidden", "line": 2, "indent": 4, "args": "1", "kind": "unresolved", "reason": "linkage_refused",
         "supposed": "hidden", "candidates": ["s.c::hidden#Function"]},
        unresolved("x.go", 3, "opaque_receiver"),
        unresolved("JSON.parse", 4, "opaque_receiver"),
        {"name": "plain", "line": 5, "indent": 4},
    ]


def test_one_entry_per_name_with_the_first_call():
    r = rec([call("strcmp", 10 + i, args=f"a, b{i}") for i in range(40)], language="c")
    assert entries(r) == [{"name": "strcmp", "line": 10, "indent": 4, "args": "a, b0"}]


def test_a_later_external_call_upgrades_an_unresolved_entry():
    r = rec([call("np.mean", 2, indent=8, args="a", _recv_dropped=True), call("other", 3),
             call("np.mean", 9, indent=2)], [imp("import numpy as np")])
    # The upgraded entry keeps its place, takes the later line and indent and has no args.
    assert entries(r) == [{"name": "np.mean", "line": 9, "indent": 2}, {"name": "other", "line": 3, "indent": 4}]
    r = rec([call("np.mean", 2, _recv_dropped=True), call("np.mean", 9, args="b")], [imp("import numpy as np")])
    assert entries(r) == [{"name": "np.mean", "line": 9, "indent": 4, "args": "b"}]


def test_an_external_entry_stays_external():
    r = rec([call("np.mean", 2), call("np.mean", 5, _recv_dropped=True)], [imp("import numpy as np")])
    assert entries(r) == [{"name": "np.mean", "line": 2, "indent": 4}]


def test_cap_of_distinct_names_and_upgrade_after_it():
    calls = [call(f"n{i}", i + 1, _recv_dropped=True) for i in range(45)] + [call("n3", 100, args="z")]
    got = entries(rec(calls))
    assert [e["name"] for e in got] == [f"n{i}" for i in range(40)]
    assert got[3] == {"name": "n3", "line": 100, "indent": 4, "args": "z"}


def test_line_order_is_stable_and_scopes_keep_first_appearance():
    r = rec([call("late", 12, caller="g#Function"), call("b", 7), call("a", 7), call("top", 1, caller="<module>"),
             call("early", 3, caller="g#Function"), call("print", 2, indent=None)], path="p/x.py")
    t = table(r)
    assert list(t) == ["p/x.py::g#Function", "p/x.py::f#Function", "p/x.py::<module>"]
    assert [e["name"] for e in t["p/x.py::g#Function"]] == ["early", "late"]
    assert t["p/x.py::f#Function"] == [{"name": "print", "line": 2, "indent": None},
                                       {"name": "b", "line": 7, "indent": 4}, {"name": "a", "line": 7, "indent": 4}]
    assert t["p/x.py::<module>"] == [{"name": "top", "line": 1, "indent": 4}]


def test_indent_defaults_to_zero():
    c = {"caller": "<module>", "callee": "print", "line": 1}
    assert table(rec([c])) == {"m.py::<module>": [{"name": "print", "line": 1, "indent": 0}]}


def test_resolved_imports_give_no_tokens():
    r = rec([call("np.mean", 1)], [imp("import numpy as np", resolved=["np.py"])])
    assert entries(r) == [unresolved("np.mean", 1, "untyped_local")]


def test_records_in_order_and_the_table_spans_them():
    a = rec([call("print", 1)], path="a.py")
    b = rec([call("len", 2)], path="b.py")
    assert list(table(a, b)) == ["a.py::f#Function", "b.py::f#Function"]


def test_missing_keys():
    with pytest.raises(KeyError, match="calls"):
        table({"path": "a.py", "language": "python"})
    done, bad = rec([call("print")]), rec([{"caller": "f#Function", "line": 1}])
    with pytest.raises(KeyError, match="callee"):
        table(done, bad)
    assert "calls" not in done and "calls" not in bad
    with pytest.raises(KeyError, match="source"):
        table(rec([], [{"resolved": []}]))
    with pytest.raises(KeyError, match="path"):
        table({"language": "python", "calls": [call("print")]})
    # A record whose calls all resolved needs neither path nor language.
    assert table({"calls": [call("g", resolved=True)]}) == {}
