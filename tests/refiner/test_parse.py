import copy

import pytest

import refiner

KEYS = ["schema", "root", "symbols", "edges", "candidate_edges", "references", "external_calls",
        "inheritance", "defs", "flow", "third_party", "other_files", "unindexed", "skipped_dirs", "files"]
PASSTHROUGH = [k for k in KEYS if k not in ("symbols", "candidate_edges")]


def test_empty_document_gives_every_key_with_its_default_in_order():
    out = refiner.parse({})
    assert list(out) == KEYS
    assert out == {
        "schema": None, "root": None, "symbols": {}, "edges": [], "candidate_edges": [],
        "references": [], "external_calls": {}, "inheritance": [], "defs": {}, "flow": {},
        "third_party": {}, "other_files": [], "unindexed": [], "skipped_dirs": [], "files": [],
    }
    for k in ("external_calls", "defs", "flow", "third_party", "symbols"):
        assert type(out[k]) is dict
    for k in ("edges", "candidate_edges", "references", "inheritance", "other_files", "unindexed",
              "skipped_dirs", "files"):
        assert type(out[k]) is list


def test_defaults_are_new_on_every_call():
    a, b = refiner.parse({}), refiner.parse({})
    for k in KEYS[2:]:
        assert a[k] is not b[k], k


def test_passthrough_values_are_the_documents_own_objects(map_doc):
    out = refiner.parse(map_doc)
    assert list(out) == KEYS
    for k in PASSTHROUGH:
        assert out[k] is map_doc[k], k


def test_two_parses_share_passthrough_values_but_not_symbols_or_candidates(map_doc):
    a, b = refiner.parse(map_doc), refiner.parse(map_doc)
    assert a["symbols"] is not b["symbols"]
    assert a["symbols"] == b["symbols"]
    assert a["candidate_edges"] is not b["candidate_edges"]
    assert a["candidate_edges"] is not map_doc.get("candidate_edges")
    for k in PASSTHROUGH:
        assert a[k] is b[k], k


def test_null_values_pass_through_as_null():
    out = refiner.parse({"other_files": None, "edges": None, "schema": None})
    assert out["other_files"] is None
    assert out["edges"] is None
    assert out["schema"] is None


def test_keys_outside_the_table_are_dropped_and_candidates_ignored(map_doc):
    map_doc["unindexed_total"] = 301
    map_doc["candidate_edges"] = [{"caller": "x", "callee_name": "y", "sites": [], "candidates": []}]
    out = refiner.parse(map_doc)
    assert list(out) == KEYS
    assert out["candidate_edges"] == []
    assert "other_files_from_tree" not in out and "unindexed_total" not in out


def test_nothing_is_validated_or_converted():
    data = {"schema": 7, "root": 12, "edges": "not a list", "defs": [1, 2]}
    out = refiner.parse(data)
    assert out["schema"] == 7 and out["root"] == 12
    assert out["edges"] is data["edges"] and out["defs"] is data["defs"]


def test_document_is_only_read(map_doc):
    before = copy.deepcopy(map_doc)
    refiner.parse(map_doc)
    assert map_doc == before


def test_file_without_path_fails_with_key_error_and_leaves_the_document_as_it_was(map_doc):
    del map_doc["files"][1]["path"]
    before = copy.deepcopy(map_doc)
    with pytest.raises(KeyError) as e:
        refiner.parse(map_doc)
    assert e.value.args == ("path",)
    assert map_doc == before


def test_item_without_children_fails_the_whole_parse(map_doc):
    del map_doc["files"][1]["structure"][0]["children"][1]["children"]
    with pytest.raises(KeyError) as e:
        refiner.parse(map_doc)
    assert e.value.args == ("children",)


@pytest.mark.parametrize("data", [[], "map", None, 3])
def test_a_document_that_is_not_a_dict_fails(data):
    with pytest.raises(TypeError):
        refiner.parse(data)


def test_parse_builds_symbols_through_the_exported_build_nodes(map_doc, monkeypatch):
    # The exported name is what parse calls, so wrapping it wraps every call.
    seen = []
    real = refiner.build_nodes

    def spy(data):
        seen.append(data)
        return real(data)

    monkeypatch.setattr(refiner, "build_nodes", spy)
    out = refiner.parse(map_doc)
    assert seen == [map_doc] and seen[0] is map_doc
    assert list(out["symbols"])[0] == "app/cli.py::<module>"


def test_build_candidate_edges_is_a_new_empty_list_whatever_it_is_given(map_doc):
    a = refiner.build_candidate_edges(map_doc)
    b = refiner.build_candidate_edges(None)
    assert a == [] and b == [] and a is not b


def test_constants():
    assert refiner.FUNCTION_KINDS == ("Function", "Method")
    assert refiner.ENRICHMENT_FIELDS == ("parameters", "param_defaults", "signature", "returns",
                                         "decorators", "extends", "fields", "docstring")
    assert refiner.SKIM_MAX_STEPS == 40
    assert refiner.PATH_SPLIT_RE.pattern == "[\\\\/]+"
    assert refiner.PATH_SPLIT_RE.split("src\\app//io.py") == ["src", "app", "io.py"]


def test_names_other_modules_bind_exist():
    for name in ("build_nodes", "load_call_edges", "build_skims", "_split_top_level_args", "dir_node_id",
                 "PATH_SPLIT_RE", "ENRICHMENT_FIELDS", "SKIM_MAX_STEPS", "parse", "build_candidate_edges",
                 "UI_category_of", "graph_role_of", "module_graph_role", "_main"):
        assert hasattr(refiner, name), name
    assert refiner.build_nodes.__name__ == "build_nodes"
