import copy
import pathlib

import pytest

import colloquy
import refiner
import terrain2

EXAMPLE = pathlib.Path(__file__).resolve().parents[3] / "examples" / "polyglot"

MEMBERS = (
    "enriched", "raw", "skims_full", "nodes", "edges", "third_party", "other_files", "source_root",
    "_markup", "markup_cache", "imports_by_file", "callers_of", "callees_of", "edge_sites",
    "candidate_edges", "candidates_by_caller", "candidate_callers_of", "bases_of", "subclasses_of",
    "references", "referenced_by", "references_out", "children_of", "overridden_by",
    "dispatch_bases_of", "dispatch_hubs", "dispatch_callers_of", "dispatch_callees_of", "defs", "flow",
    "external_calls", "unlisted_calls", "unindexed", "skipped_dirs", "module_defs", "bindings",
    "binding_names", "file_lines", "file_language", "files_meta", "module_id_by_path", "mention_index",
    "_observed_node_ids",
)


def test_every_member_is_reachable(shop_map):
    ix = colloquy.CodeIndex(shop_map)
    for name in MEMBERS:
        getattr(ix, name)
    assert not hasattr(ix, "_all_files_cache")
    ix._all_files_cache = ["a.py"]  # later steps add members of their own
    assert ix._all_files_cache == ["a.py"]
    assert ix._markup is None and ix.markup_cache == {} and ix._observed_node_ids == set()


@pytest.mark.parametrize("member, key", [
    ("nodes", "symbols"), ("candidate_edges", "candidate_edges"), ("third_party", "third_party"),
    ("other_files", "other_files"), ("references", "references"), ("defs", "defs"), ("flow", "flow"),
    ("external_calls", "external_calls"), ("skipped_dirs", "skipped_dirs"),
])
def test_shared_members_are_the_refined_maps_objects(shop_map, member, key):
    ix = colloquy.CodeIndex(shop_map)
    assert getattr(ix, member) is ix.enriched[key]


def test_raw_and_passthrough_tables_are_the_callers_objects(shop_map):
    ix = colloquy.CodeIndex(shop_map)
    assert ix.raw is shop_map
    assert ix.enriched["edges"] is shop_map["edges"]
    assert ix.references is shop_map["references"] and ix.defs is shop_map["defs"]
    assert ix.external_calls is shop_map["external_calls"]


def test_site_lists_and_nested_tables_are_shared(shop_map):
    ix = colloquy.CodeIndex(shop_map)
    pair = ("a.py::run#Function", "a.py::Widget#Class.__init__#Method")
    assert ix.edge_sites[pair] is shop_map["edges"][2]["sites"]
    assert ix.bindings["a.py::x"]["seq"] is shop_map["defs"]["a.py::<module>"]["x"]
    assert ix.module_defs["a.py"] is shop_map["defs"]["a.py::<module>"]
    assert ix.referenced_by["a.py::Widget#Class"][1] is shop_map["references"][1]
    assert ix.references_out["a.py::run#Function"] == [shop_map["references"][0], shop_map["references"][2]]
    assert ix.imports_by_file["a.py"] is shop_map["files"][0]["imports"]
    assert ix.imports_by_file["lib/util.py"] == []


def test_derived_tables_stay_the_same_object(shop_map):
    ix = colloquy.CodeIndex(shop_map)
    for name in ("callers_of", "edge_sites", "bindings", "files_meta", "module_id_by_path", "unlisted_calls"):
        assert getattr(ix, name) is getattr(ix, name)


def test_appending_a_candidate_shows_in_the_refined_map(shop_map):
    ix = colloquy.CodeIndex(shop_map)
    entry = {"caller": "a.py::run#Function", "callee_name": "run", "candidates": ["x"], "sites": []}
    ix.candidate_edges.append(entry)
    assert ix.enriched["candidate_edges"] == [entry]
    assert ix.enriched["candidate_edges"][0] is entry


@pytest.mark.parametrize("argument, root, want", [
    (None, "/home/dev/shop", pathlib.Path("/home/dev/shop")),
    (None, "", None),
    (None, None, None),
    ("/srv/other", "/home/dev/shop", pathlib.Path("/srv/other")),
    (pathlib.Path("rel/dir"), "", pathlib.Path("rel/dir")),
])
def test_source_root(shop_map, argument, root, want):
    if root is None:
        del shop_map["root"]
    else:
        shop_map["root"] = root
    ix = colloquy.CodeIndex(shop_map, argument)
    assert ix.source_root == want
    assert want is None or isinstance(ix.source_root, pathlib.Path)


def test_an_empty_map_gives_empty_tables():
    ix = colloquy.CodeIndex({"schema": 3, "files": [], "edges": [], "symbols": {}})
    assert ix.nodes == {} and ix.edges == {} and ix.candidate_edges == []
    for name in ("callers_of", "callees_of", "edge_sites", "children_of", "bindings", "binding_names",
                 "module_defs", "unlisted_calls", "file_lines", "file_language", "module_id_by_path",
                 "mention_index", "overridden_by", "dispatch_callers_of", "skims_full"):
        assert getattr(ix, name) == {}, name
    assert ix.files_meta == [] and ix.dispatch_hubs == set()


def test_a_repeated_edge_pair_keeps_one_entry_with_the_later_record(shop_map):
    ix = colloquy.CodeIndex(shop_map)
    pair = ("a.py::run#Function", "a.py::Widget#Class.__init__#Method")
    assert list(ix.edges) == [pair, ("a.py::<module>", "a.py::run#Function")]
    assert ix.edges[pair] == 2
    assert ix.callers_of["a.py::Widget#Class.__init__#Method"] == ["a.py::run#Function"]
    assert ix.callees_of == {"a.py::run#Function": ["a.py::Widget#Class.__init__#Method"],
                             "a.py::<module>": ["a.py::run#Function"]}
    assert [s["line"] for s in ix.edge_sites[pair]] == [14, 15]


def test_an_inheritance_pair_twice_is_listed_twice(shop_map):
    ix = colloquy.CodeIndex(shop_map)
    assert ix.bases_of == {"a.py::Widget#Class": ["lib/util.py::Base#Class"] * 2}
    assert ix.subclasses_of == {"lib/util.py::Base#Class": ["a.py::Widget#Class"] * 2}


def test_children_follow_table_order_and_modules_are_nobodys_child(shop_map):
    ix = colloquy.CodeIndex(shop_map)
    assert ix.children_of["a.py::<module>"] == ["a.py::run#Function", "a.py::Widget#Class", "a.py::LIMIT"]
    assert ix.children_of["a.py::Widget#Class"] == ["a.py::Widget#Class.__init__#Method"]
    listed = {c for kids in ix.children_of.values() for c in kids}
    assert not any(i.endswith("::<module>") for i in listed)


def test_bindings(shop_map):
    ix = colloquy.CodeIndex(shop_map)
    assert list(ix.bindings) == ["a.py::x", "a.py::run", "a.py::MAX", "a.py::run#Function::x",
                                 "a.py::Widget#Class::size"]
    assert list(ix.bindings["a.py::run#Function::x"]) == ["scope", "name", "seq"]
    assert ix.bindings["a.py::run#Function::x"]["scope"] == "a.py::run#Function"
    assert ix.binding_names["x"] == ["a.py::x", "a.py::run#Function::x"]
    assert ix.binding_names["max"] == ["a.py::MAX"]
    # LIMIT's binding id is the id of the symbol LIMIT
    assert "a.py::LIMIT" in ix.nodes and "a.py::LIMIT" not in ix.bindings and "limit" not in ix.binding_names
    assert not set(ix.bindings) & set(ix.nodes)


@pytest.mark.parametrize("bindings_first", [True, False])
def test_binding_names_keys_are_the_defs_maps_names_where_spelled_alike(shop_map, bindings_first):
    # A lower-cased name that its first binding spells so is the defs map's
    # own str once `bindings` is made; in either order the table is the same.
    want = colloquy.CodeIndex(copy.deepcopy(shop_map)).binding_names
    ix = colloquy.CodeIndex(shop_map)
    if bindings_first:
        ix.bindings
    names = ix.binding_names
    assert list(names.items()) == list(want.items())
    keys = {k: k for k in names}
    if bindings_first:
        assert keys["size"] is next(k for k in ix.defs["a.py::Widget#Class"] if k == "size")
    assert keys["max"] == "max" and "MAX" in ix.defs["a.py::<module>"]
    assert ix.module_defs == {"a.py": shop_map["defs"]["a.py::<module>"], "main.py": {}}


def test_bindings_of_one_id_from_two_scopes(shop_map):
    # "a.py" and "a.py::<module>" both spell a.py::x: the id keeps its first
    # place, the later scope's binding is the one kept, its name listed twice
    data = copy.deepcopy(shop_map)
    data["defs"]["a.py"] = {"x": [{"line": 9, "rhs": "2", "kind": "literal"}], "Ünï": []}
    ix = colloquy.CodeIndex(data)
    assert list(ix.bindings) == ["a.py::x", "a.py::run", "a.py::MAX", "a.py::run#Function::x",
                                 "a.py::Widget#Class::size", "a.py::Ünï"]
    assert ix.bindings["a.py::x"]["scope"] == "a.py"
    assert ix.binding_names["x"] == ["a.py::x", "a.py::run#Function::x", "a.py::x"]
    assert ix.binding_names["ünï"] == ["a.py::Ünï"]
    card = colloquy.run_index_tool(ix, "get_definition", {"name_or_id": "a.py::x"}, None)
    assert (card["scope"], card["assignments"][0]["line"]) == ("a.py", 9)
    for miss in ("a.py:x", "a.py::", "a.py::xx", "a.py::<module>::x", "a.py::X"):
        assert colloquy.run_index_tool(ix, "get_definition", {"name_or_id": miss}, None).get("id") != miss


def _bound(ix):
    return {bid: (b["scope"], b["name"], b["seq"]) for bid, b in ix.bindings.items()}


@pytest.mark.parametrize("change", ["none", "reordered", "removed", "replaced", "subclass"])
def test_a_bound_name_is_the_defs_maps_own_key(shop_map, change):
    """Each entry's name and seq are the scope's defs key and value, whatever
    the defs maps became after the index was made (a name a map lost raises
    KeyError, as its look-up does)."""
    def seq(line):
        return [{"line": line, "rhs": str(line), "kind": "literal", "indent": 0}]
    shop_map["defs"]["a.py::<module>"] = {"x": seq(1), "LIMIT": seq(2), "Ünï": seq(3), "MAX": seq(4),
                                          "tail_name": seq(5)}
    ix = colloquy.CodeIndex(shop_map)
    fresh = _bound(colloquy.CodeIndex(copy.deepcopy(shop_map)))
    scope = ix.defs["a.py::<module>"]
    if change == "reordered":
        ix.defs["a.py::<module>"] = scope = dict(reversed(list(scope.items())))
    elif change == "removed":
        del scope["MAX"]
        with pytest.raises(KeyError):
            ix.bindings
        return
    elif change == "replaced":
        scope["Ünï"] = seq(9)
        fresh["a.py::Ünï"] = ("a.py::<module>", "Ünï", seq(9))
    elif change == "subclass":
        ix.defs["a.py::<module>"] = scope = type("Defs", (dict,), {})(scope)
    assert _bound(ix) == fresh
    assert list(ix.bindings) == list(fresh)
    assert "a.py::LIMIT" not in ix.bindings
    keys = {k: k for k in scope}
    for bid, (where, name, seq) in _bound(ix).items():
        if where == "a.py::<module>":
            assert seq is scope[name]
            # a map as it was made is walked: the names are its own keys
            assert (name is keys[name]) or change in ("reordered", "subclass")


@pytest.mark.parametrize("key, value, shared", [
    ("unindexed", [], False),
    ("unindexed", [{"path": "x.bin", "reason": "data_blob"}], True),
    ("skipped_dirs", [], False),
    ("skipped_dirs", ["node_modules"], True),
])
def test_inventories_are_shared_only_when_not_empty(shop_map, key, value, shared):
    shop_map[key] = value
    ix = colloquy.CodeIndex(shop_map)
    assert getattr(ix, key) == value
    assert (getattr(ix, key) is shop_map[key]) is shared


def test_absent_inventories_are_new_empty_lists(shop_map):
    del shop_map["unindexed"], shop_map["skipped_dirs"]
    ix = colloquy.CodeIndex(shop_map)
    assert ix.unindexed == [] and ix.skipped_dirs == []
    assert ix.unindexed is not ix.skipped_dirs


def test_tables_left_to_later_steps_are_empty(shop_map):
    ix = colloquy.CodeIndex(shop_map)
    for name in ("overridden_by", "dispatch_bases_of", "dispatch_callers_of", "dispatch_callees_of"):
        assert getattr(ix, name) == {}
    assert ix.dispatch_hubs == set()
    assert ix.candidates_by_caller == {} and ix.candidate_callers_of == {}


def test_skims_are_built_uncapped_through_the_module_attribute(shop_map, monkeypatch):
    seen = []

    def fake_build_skims(data, candidate_edges=None, max_steps=40):
        seen.append((data, candidate_edges, max_steps))
        return {"s": "outline"}

    monkeypatch.setattr(colloquy, "build_skims", fake_build_skims)
    ix = colloquy.CodeIndex(shop_map)
    assert ix.skims_full == {"s": "outline"}
    [(data, cands, steps)] = seen
    assert data is shop_map and cands is ix.candidate_edges and steps is None


def test_not_a_dict_raises_type_error():
    for bad in ([], None, "map"):
        with pytest.raises(TypeError, match="must be a dict"):
            colloquy.CodeIndex(bad)


@pytest.mark.parametrize("late, broken, error", [
    ({"defs": {1: {}}}, {"inheritance": [{"subclass": "a"}]}, TypeError),
    ({"external_calls": {2: []}}, {"references": [{"symbol": "a"}]}, TypeError),
    ({}, {"inheritance": [{"subclass": "a"}]}, KeyError),
    ({"defs": {"s": 3}}, {}, TypeError),
])
def test_a_table_that_cannot_be_copied_fails_before_the_steps_that_read_the_others(late, broken, error):
    data = {"schema": 3, "files": [], "edges": [], "symbols": {}, **late, **broken}
    with pytest.raises(error):
        colloquy.CodeIndex(data)

def test_a_map_without_edges_raises_key_error(shop_map):
    del shop_map["edges"]
    with pytest.raises(KeyError, match="edges"):
        colloquy.CodeIndex(shop_map)


def _drop(path):
    def change(data):
        holder = data
        for step in path[:-1]:
            holder = holder[step]
        del holder[path[-1]]
    return change


@pytest.mark.parametrize("change, key", [
    (_drop(("references", 0, "symbol")), "symbol"),
    (_drop(("references", 1, "scope")), "scope"),
    (_drop(("inheritance", 0, "subclass")), "subclass"),
    (_drop(("inheritance", 1, "base")), "base"),
    (_drop(("external_calls", "main.py::<module>", 0, "name")), "name"),
])
def test_a_missing_required_key_names_it_and_leaves_the_map_alone(shop_map, change, key):
    change(shop_map)
    before = copy.deepcopy(shop_map)
    with pytest.raises(KeyError) as info:
        colloquy.CodeIndex(shop_map)
    assert info.value.args == (key,)
    assert shop_map == before


def test_a_plain_library_call_needs_no_name(shop_map, monkeypatch):
    monkeypatch.setattr(colloquy, "build_skims", lambda *a, **k: {})
    del shop_map["external_calls"]["a.py::run#Function"][1]["name"]
    ix = colloquy.CodeIndex(shop_map)
    assert len(ix.unlisted_calls["a.py"]) == 2


@pytest.mark.parametrize("key, value, expected", [
    ("references", {}, "a list"),
    ("inheritance", "x", "a list"),
    ("defs", [], "a dict"),
    ("external_calls", [], "a dict"),
])
def test_a_table_of_the_wrong_type_raises_type_error(shop_map, monkeypatch, key, value, expected):
    monkeypatch.setattr(colloquy, "build_skims", lambda *a, **k: {})
    shop_map[key] = value
    with pytest.raises(TypeError, match=f"{key} must be {expected}"):
        colloquy.CodeIndex(shop_map)


def test_the_bundled_example():
    data = terrain2.analyze_directory(str(EXAMPLE))
    ix = colloquy.CodeIndex(data)
    assert ix.source_root == pathlib.Path(data["root"])
    assert ix.nodes is ix.enriched["symbols"] and ix.edges
    assert [m["path"] for m in ix.files_meta] == [f["path"] for f in data["files"]]
    for meta in ix.files_meta:
        kids = ix.children_of.get(meta["path"] + "::<module>", [])
        assert [s["id"] for s in meta.get("symbols", [])] == kids
    want_rows = sum(1 for entries in data["external_calls"].values() for e in entries
                    if e.get("kind") in ("unknown", "unresolved"))
    assert sum(len(rows) for rows in ix.unlisted_calls.values()) == want_rows
    for bid, entry in ix.bindings.items():
        assert entry["seq"] is data["defs"][entry["scope"]][entry["name"]]
        assert bid not in ix.nodes
    for f in data["files"]:
        assert ix.module_id_by_path[f["path"]] == f["path"] + "::<module>"
        assert ix.file_lines[f["path"]] == f.get("line_count")


@pytest.mark.parametrize("strip", ["edge site", "external call"])
def test_a_call_site_without_a_line_never_fails_the_build(tmp_path, strip):
    (tmp_path / "a.py").write_text("def g():\n    pass\n\n\ndef f():\n    g()\n    print(1)\n")
    data = terrain2.analyze_directory(str(tmp_path))
    for edge in data["edges"]:
        for site in edge["sites"]:
            if strip == "edge site":
                del site["line"]
    for entries in data["external_calls"].values():
        for entry in entries:
            if strip == "external call":
                entry["line"] = None
    ix = colloquy.CodeIndex(data, str(tmp_path))
    kept = "7 print(1)  [extrn]" if strip == "edge site" else "6 g#Function()  [rslvd]"
    assert ix.skims_full["a.py::f#Function"] == kept
    assert ix.get_callers("g")["target"]["id"] == "a.py::g#Function"


def _flow_line_without_line(data):
    del data["flow"]["a.py::run#Function"][0]["line"]


def _site_line_of_text(data):
    data["edges"][0]["sites"][0]["line"] = "twelve"


def _flow_of_the_wrong_type(data):
    data["flow"]["a.py::run#Function"] = [["not", "a", "dict"]]


@pytest.mark.parametrize("break_it", [_flow_line_without_line, _site_line_of_text, _flow_of_the_wrong_type])
def test_a_fault_only_the_outlines_meet_raises_as_build_skims_does(shop_map, break_it):
    # The outlines' tables are read while the core builds; their fault still
    # comes out as the module's build_skims gives it.
    break_it(shop_map)
    with pytest.raises(Exception) as direct:
        colloquy.build_skims(copy.deepcopy(shop_map), candidate_edges=[], max_steps=None)
    with pytest.raises(type(direct.value)) as built:
        colloquy.CodeIndex(shop_map)
    assert built.value.args == direct.value.args


def test_a_fault_of_the_core_tables_comes_before_one_of_the_outlines(shop_map):
    _flow_line_without_line(shop_map)
    del shop_map["references"][0]["symbol"]
    with pytest.raises(KeyError) as info:
        colloquy.CodeIndex(shop_map)
    assert info.value.args == ("symbol",)


def test_a_record_list_cut_before_its_table_is_made_raises(shop_map):
    ix = colloquy.CodeIndex(shop_map)
    del ix.references[:]  # the host's own list, emptied in place
    with pytest.raises(IndexError):
        ix.referenced_by


def _edge_without_callee(data):
    del data["edges"][0]["callee"]


def _edge_caller_of_a_number(data):
    data["edges"][0]["caller"] = 7


@pytest.mark.parametrize("break_edges", [_edge_without_callee, _edge_caller_of_a_number])
@pytest.mark.parametrize("later", [
    lambda data: data["references"][0].pop("symbol"),          # the core's first tables
    lambda data: data.__setitem__("defs", []),                  # a late table
    lambda data: _flow_line_without_line(data),                 # the outlines
    lambda data: data["references"][0].__setitem__("x", object()),  # a record the core cannot copy
    lambda data: None,
])
def test_a_fault_of_the_call_edges_comes_before_every_later_one(shop_map, break_edges, later):
    # The call edges are counted while the core builds; their fault is still
    # the one raised, as when they were counted right after the parse.
    break_edges(shop_map)
    later(shop_map)
    with pytest.raises(Exception) as direct:
        refiner.load_call_edges(shop_map)
    with pytest.raises(type(direct.value)) as built:
        colloquy.CodeIndex(shop_map)
    assert built.value.args == direct.value.args


def test_a_fault_of_the_parse_comes_before_the_call_edges(shop_map, monkeypatch):
    def failing(data):
        raise ValueError("parse failed")
    monkeypatch.setattr(colloquy, "parse", failing)
    _edge_without_callee(shop_map)
    with pytest.raises(ValueError, match="parse failed"):
        colloquy.CodeIndex(shop_map)


def test_a_bad_source_root_fails_after_the_call_edges(shop_map):
    sound = copy.deepcopy(shop_map)
    _edge_without_callee(shop_map)
    with pytest.raises(KeyError, match="callee"):
        colloquy.CodeIndex(shop_map, 12)
    with pytest.raises(TypeError):
        colloquy.CodeIndex(sound, 12)


def test_a_call_edge_count_the_host_put_in_place_runs_before_the_copy(shop_map, monkeypatch):
    # A replaced count may run host code: it is called right after the parse,
    # before the index reads the map, and its value is the member.
    seen = []

    def counting(data):
        seen.append(len(data["references"]))
        data["references"].pop()  # what it changes is what the index reads
        return {"counted": 1}

    monkeypatch.setattr(colloquy, "load_call_edges", counting)
    ix = colloquy.CodeIndex(shop_map)
    assert ix.edges == {"counted": 1} and len(seen) == 1
    assert len(ix.references) == seen[0] - 1
    assert sum(len(v) for v in ix.referenced_by.values()) == seen[0] - 1


def _file(path, *names):
    return {"path": path, "structure": [
        {"type": "Function", "name": n, "qualified_name": n, "start_line": i + 1, "end_line": i + 1, "children": []}
        for i, n in enumerate(names)]}


@pytest.mark.parametrize("files", [
    [_file("a.py", "f#Function"), _file("a.py", "g#Function")],           # one path twice
    [_file("a", "b::c#Function"), _file("a::b", "c#Function")],           # one id made by two files
    [_file("a.py", "<module>", "f#Function"), _file("b.py", "f#Function")],  # an item named as its module
])
def test_node_ids_made_twice_give_the_refiners_table(files):
    data = {"files": files, "edges": []}
    assert list(colloquy.CodeIndex(data).nodes.items()) == list(refiner.parse(data)["symbols"].items())


NAMING_IDS = ("callers_of", "callees_of", "edge_sites", "children_of", "referenced_by", "references_out",
              "overridden_by", "dispatch_hubs", "unlisted_calls", "bindings", "binding_names", "files_meta",
              "module_id_by_path", "mention_index", "skims_full")


@pytest.mark.parametrize("change", ["none", "emptied", "replaced", "renamed"])
def test_tables_naming_ids_over_a_node_table_changed_before_their_first_access(shop_map, change):
    # The tables take a node id's str from the node table where it holds that
    # text; whatever became of the table before changes no value.
    want = colloquy.CodeIndex(copy.deepcopy(shop_map))
    ix = colloquy.CodeIndex(shop_map)
    own = {k: k for k in ix.nodes}
    if change == "emptied":
        ix.nodes.clear()
    elif change == "replaced":
        ix.nodes = ["not", "a", "dict"]
    elif change == "renamed":
        ix.nodes["a.py::run#Functiox"] = ix.nodes.pop("a.py::run#Function")
    for name in NAMING_IDS:
        assert repr(getattr(ix, name)) == repr(getattr(want, name)), name
    if change == "none":
        assert all(k is own[k] for k in ix.callers_of)
        assert all(i is own[i] for ids in ix.mention_index.values() for i in ids if i in own)
        assert ix.bindings["a.py::run#Function::x"]["scope"] is own["a.py::run#Function"]
    # one str per binding id, in both tables naming it
    keys = {k: k for k in ix.bindings}
    assert all(i is keys[i] for ids in ix.binding_names.values() for i in ids)
