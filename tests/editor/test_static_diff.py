"""static_diff: what one write did to the code graph."""
import copy

import pytest

import editor
import refiner
import terrain2

NOTE = {"note": "no structural change (edit was within existing bodies)"}


def edge(caller, callee):
    return {"caller": caller, "callee": callee, "sites": [{"line": 1, "indent": 0}]}


def entry(rhs, line=1, **extra):
    return {"line": line, "rhs": rhs, "kind": "literal", "indent": 0, **extra}


def graph(edges=(), symbols=(), defs=None):
    return {"schema": 3, "symbols": {s: {"label": s} for s in symbols}, "edges": [edge(*e) for e in edges],
            "defs": defs or {}, "files": []}


BASE = graph(
    edges=[("pkg/a.py::run#Function", "pkg/b.py::load#Function")],
    symbols=["pkg/a.py::<module>", "pkg/a.py::run#Function", "pkg/b.py::<module>", "pkg/b.py::load#Function"],
    defs={"pkg/config.py::<module>": {"LIMIT": [entry("1")]},
          "pkg/a.py::run#Function": {"x": [entry("1")]}},
)


def test_equal_maps_and_an_edit_inside_a_body_give_the_note():
    assert editor.static_diff(BASE, copy.deepcopy(BASE)) == NOTE
    after = copy.deepcopy(BASE)
    after["edges"][0]["sites"].append({"line": 9, "indent": 4})  # one more call site of the same pair
    after["edges"].append(copy.deepcopy(after["edges"][0]))      # and a repeated record
    after["defs"]["pkg/config.py::<module>"]["LIMIT"][0]["line"] = 7
    after["symbols"]["pkg/a.py::run#Function"]["end_line"] = 40
    assert editor.static_diff(BASE, after) == NOTE


def test_a_call_that_replaces_another_gives_one_edge_added_and_one_removed():
    after = copy.deepcopy(BASE)
    after["edges"] = [edge("pkg/a.py::run#Function", "pkg/c.py::other#Function")]
    assert editor.static_diff(BASE, after) == {
        "edges_added": ["a.py::run#Function -> c.py::other#Function"],
        "edges_removed": ["a.py::run#Function -> b.py::load#Function"],
    }


def test_twelve_new_edges_give_the_first_ten_in_full_id_order():
    # The full ids order the pairs before shortening: z/ before the short order would say.
    callers = [f"a/m{k:02}.py::f#Function" for k in range(6)] + [f"z/a{k}.py::f#Function" for k in range(6)]
    after = graph(edges=[(c, "lib/x.py::g#Function") for c in reversed(callers)])
    got = editor.static_diff(graph(), after)
    assert got == {"edges_added": [c.split("/")[1] + " -> x.py::g#Function" for c in callers[:10]]}
    assert len(editor.static_diff(graph(), after, cap=12)["edges_added"]) == 12


def test_pairs_sort_by_caller_then_callee_and_repeat_once():
    after = graph(edges=[("p/a.py::f", "q/b.py::y"), ("p/a.py::f", "p/b.py::z"), ("p/a.py::f", "q/b.py::y"),
                         ("o/a.py::e", "r/c.py::w")])
    assert editor.static_diff(graph(), after)["edges_added"] == [
        "a.py::e -> c.py::w", "a.py::f -> b.py::z", "a.py::f -> b.py::y"]


def test_two_ids_that_differ_only_in_their_directories_give_two_equal_entries():
    after = graph(symbols=["one/util.py::<module>", "two/util.py::<module>"])
    assert editor.static_diff(graph(), after) == {"symbols_added": ["util.py::<module>", "util.py::<module>"]}


def test_short_ids_cut_at_the_last_slash_or_backslash_anywhere():
    after = graph(symbols=["web\\ui\\a.py::x", "b.py::<module>", "ui/theme.py::css::a/b", "c/d"])
    assert editor.static_diff(graph(), after)["symbols_added"] == ["a.py::x", "b", "b.py::<module>", "d"]


def test_a_constant_rebound_compares_the_last_entry_before_and_after():
    before = graph(defs={"pkg/config.py::<module>": {"LIMIT": [entry("0"), entry("1", 5)]}})
    after = graph(defs={"pkg/config.py::<module>": {"LIMIT": [entry("9"), entry("2", 5)]}})
    assert editor.static_diff(before, after) == {"values_changed": ["config.py::LIMIT: '1' -> '2'"]}
    # Only an earlier entry changed: no change.
    same_last = graph(defs={"pkg/config.py::<module>": {"LIMIT": [entry("7"), entry("1", 5)]}})
    assert editor.static_diff(before, same_last) == NOTE


def test_a_css_declaration_change_in_a_python_stylesheet():
    def theme(value):
        return graph(defs={"ui/theme.py::css::.panel": {"overflow": [{"line": 4, "rhs": value, "kind": "css"}]}})
    assert editor.static_diff(theme("auto"), theme("hidden")) == {
        "values_changed": ["theme.py::css::.panel::overflow: 'auto' -> 'hidden'"]}


@pytest.mark.parametrize("old, new, text", [
    ("'a'", "'b'", "m.py::V: \"'a'\" -> \"'b'\""),
    ("\"it's\"", "x", "m.py::V: '\"it\\'s\"' -> 'x'"),
    ("a\\b\n", "\t\x00é", "m.py::V: 'a\\\\b\\n' -> '\\t\\x00é'"),
])
def test_values_are_shown_in_their_quoted_form(old, new, text):
    def m(v):
        return graph(defs={"m.py::<module>": {"V": [entry(v)]}})
    assert editor.static_diff(m(old), m(new)) == {"values_changed": [text]}


def test_bindings_inside_functions_and_classes_are_never_listed():
    before = graph(defs={"m.py::f#Function": {"x": [entry("1")]}, "m.py::C#Class": {"y": [entry("1")]}})
    after = graph(defs={"m.py::f#Function": {"x": [entry("2")], "z": [entry("3")]},
                        "m.py::C#Class": {}, "m.py::g#Function": {"w": [entry("1")]}})
    assert editor.static_diff(before, after) == NOTE


def test_constants_added_and_removed_and_changed_each_sorted():
    before = graph(defs={"a/m.py::<module>": {"B": [entry("1")], "GONE": [entry("x")], "Z": [entry("1")]},
                         "b/m.py::<module>": {"A": [entry("1")]}})
    after = graph(defs={"a/m.py::<module>": {"B": [entry("2")], "Z": [entry("0")], "NEW": [entry("n")],
                                             "EMPTY": []},
                        "b/m.py::<module>": {"A": [{"line": 3}]}, "c/n.py::<module>": {"K": [entry("k")]}})
    assert editor.static_diff(before, after) == {
        "values_changed": ["m.py::A: '1' -> ''", "m.py::B: '1' -> '2'", "m.py::Z: '1' -> '0'"],
        "constants_added": ["m.py::NEW", "n.py::K"],
        "constants_removed": ["m.py::GONE"],
    }


def test_a_scope_both_module_and_css_is_a_module_scope():
    after = graph(defs={"x.py::css::y::<module>": {"N": [entry("1")]}})
    assert editor.static_diff(graph(), after) == {"constants_added": ["x.py::css::y::N"]}


def test_a_created_file_adds_its_module_node_symbols_and_constants():
    after = copy.deepcopy(BASE)
    after["symbols"].update({"pkg/new.py::<module>": {}, "pkg/new.py::make#Function": {}})
    after["defs"]["pkg/new.py::<module>"] = {"SIZE": [entry("3")]}
    assert editor.static_diff(BASE, after) == {
        "symbols_added": ["new.py::<module>", "new.py::make#Function"],
        "constants_added": ["new.py::SIZE"],
    }


def test_a_renamed_function_shows_under_both_names():
    after = copy.deepcopy(BASE)
    after["symbols"] = {k.replace("run#", "start#"): v for k, v in BASE["symbols"].items()}
    after["edges"] = [edge("pkg/a.py::start#Function", "pkg/b.py::load#Function")]
    assert editor.static_diff(BASE, after) == {
        "edges_added": ["a.py::start#Function -> b.py::load#Function"],
        "edges_removed": ["a.py::run#Function -> b.py::load#Function"],
        "symbols_added": ["a.py::start#Function"],
        "symbols_removed": ["a.py::run#Function"],
    }


def test_every_key_present_in_order_and_cap_zero_keeps_them_with_empty_lists(same):
    before = copy.deepcopy(BASE)
    before["defs"]["pkg/old.py::<module>"] = {"OLD": [entry("1")]}
    after = graph(edges=[("a", "b")], symbols=["s"],
                  defs={"pkg/config.py::<module>": {"LIMIT": [entry("2")]}, "m.py::<module>": {"N": [entry("1")]}})
    same(editor.static_diff(before, after), {
        "edges_added": ["a -> b"], "edges_removed": ["a.py::run#Function -> b.py::load#Function"],
        "symbols_added": ["s"], "symbols_removed": ["a.py::<module>", "a.py::run#Function", "b.py::<module>",
                                                    "b.py::load#Function"],
        "values_changed": ["config.py::LIMIT: '1' -> '2'"], "constants_added": ["m.py::N"],
        "constants_removed": ["old.py::OLD"],
    })
    same(editor.static_diff(before, after, cap=0), {
        "edges_added": [], "edges_removed": [], "symbols_added": [], "symbols_removed": [],
        "values_changed": [], "constants_added": [], "constants_removed": [],
    })
    assert editor.static_diff(BASE, copy.deepcopy(BASE), cap=0) == NOTE


@pytest.mark.parametrize("missing", ["edges", "symbols", "defs"])
def test_a_map_without_a_table_reads_it_as_empty(missing):
    bare = {k: v for k, v in BASE.items() if k != missing}
    want = {
        "edges": {"edges_removed": ["a.py::run#Function -> b.py::load#Function"]},
        "symbols": {"symbols_removed": ["a.py::<module>", "a.py::run#Function", "b.py::<module>",
                                        "b.py::load#Function"]},
        "defs": {"constants_removed": ["config.py::LIMIT"]},
    }[missing]
    assert editor.static_diff(BASE, bare) == want
    assert editor.static_diff({}, {}) == NOTE


def test_the_maps_are_only_read():
    before, after = copy.deepcopy(BASE), graph(edges=[("x/y.py::f", "x/z.py::g")])
    keep = copy.deepcopy((before, after))
    editor.static_diff(before, after)
    assert (before, after) == keep


@pytest.mark.parametrize("bad, error", [
    ({"edges": [{"caller": "a"}]}, KeyError),
    ({"edges": [{"callee": "a"}]}, KeyError),
    ({"edges": [{"caller": 1, "callee": "a"}]}, TypeError),
])
def test_an_edge_record_without_its_ids_fails(bad, error):
    with pytest.raises(error):
        editor.static_diff({}, bad)


def test_a_negative_cap_is_refused():
    with pytest.raises(ValueError):
        editor.static_diff({}, {}, cap=-1)


# --- end to end: a real project before and after an edit ------------------------------------------

def refined(root):
    return refiner.parse(terrain2.analyze_directory(str(root)))


def test_a_real_edit_that_adds_a_call_and_changes_a_constant(tmp_path):
    pkg = tmp_path / "pkg"
    pkg.mkdir()
    (pkg / "config.py").write_text("LIMIT = 1\nNAME = 'x'\n")
    (pkg / "a.py").write_text(
        "def helper():\n    return 1\n\n\ndef other():\n    return 2\n\n\n"
        "def run():\n    total = helper()\n    return total\n")
    before = refined(tmp_path)
    (pkg / "config.py").write_text("LIMIT = 2\nNAME = 'x'\n")
    (pkg / "a.py").write_text(
        "def helper():\n    return 1\n\n\ndef other():\n    return 2\n\n\n"
        "def run():\n    total = helper() + other()\n    return total\n")
    after = refined(tmp_path)
    assert editor.static_diff(before, after) == {
        "edges_added": ["a.py::run#Function -> a.py::other#Function"],
        "values_changed": ["config.py::LIMIT: '1' -> '2'"],
    }


@pytest.mark.parametrize("before_defs, after_defs, want", [
    # One value id made by two different scope and name splits.
    ({"a::b::<module>": {"c": [entry("1")]}}, {"a::<module>": {"b::c": [entry("1")]}}, NOTE),
    ({"a::b::<module>": {"c": [entry("1")]}}, {"a::<module>": {"b::c": [entry("2")]}},
     {"values_changed": ["a::b::c: '1' -> '2'"]}),
    # Within one map the later scope's binding holds the id.
    ({"a::b::<module>": {"c": [entry("1")]}, "a::<module>": {"b::c": [entry("2")]}},
     {"a::b::<module>": {"c": [entry("2")]}}, NOTE),
    ({"a::<module>": {"b::c": [entry("2")]}, "a::b::<module>": {"c": [entry("1")]}},
     {"a::b::<module>": {"c": [entry("2")]}}, {"values_changed": ["a::b::c: '1' -> '2'"]}),
])
def test_value_ids_are_compared_as_whole_texts(before_defs, after_defs, want):
    assert editor.static_diff(graph(defs=before_defs), graph(defs=after_defs)) == want


def sharing(before, change):
    """A map after `change`, holding before's own records wherever it left them."""
    after = dict(before, edges=list(before["edges"]), defs=dict(before["defs"]))
    change(after)
    return after


@pytest.mark.parametrize("change", [
    lambda m: m["edges"].append(edge("pkg/b.py::load#Function", "pkg/a.py::run#Function")),
    lambda m: m["edges"].pop(0),
    lambda m: m["edges"].insert(0, copy.deepcopy(m["edges"][0])),  # an equal record that is not the same
    lambda m: m["defs"].update({"pkg/other.py::<module>": m["defs"]["pkg/config.py::<module>"]}),
    lambda m: m["defs"].update({"pkg/config.py::<module>": {"LIMIT": [entry("2")]}}),
    lambda m: m["defs"].pop("pkg/config.py::<module>"),
])
def test_maps_that_share_records_diff_as_their_copies(change):
    after = sharing(BASE, change)
    assert editor.static_diff(BASE, after) == editor.static_diff(copy.deepcopy(BASE), copy.deepcopy(after))


def test_a_shared_record_changed_by_host_code_while_the_maps_are_read_is_read_again():
    shared = edge("a.py::c#Function", "a.py::d#Function")

    class Record:
        """An edge read through host code that changes the shared record."""

        def __getitem__(self, key):
            shared["callee"] = "a.py::z#Function"
            return {"caller": "a.py::x#Function", "callee": "a.py::y#Function"}[key]

    before, after = graph(), graph()
    before["edges"] = [shared, Record()]
    after["edges"] = [shared]
    assert editor.static_diff(before, after) == {"edges_added": ["a.py::c#Function -> a.py::z#Function"],
                                                 "edges_removed": ["a.py::c#Function -> a.py::d#Function",
                                                                   "a.py::x#Function -> a.py::y#Function"]}
