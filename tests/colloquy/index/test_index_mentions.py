import os

import pytest

import colloquy
import terrain2

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "..", "examples", "polyglot")


def item(kind, qualified, name=None, children=()):
    return {"type": kind, "name": qualified.rsplit(".", 1)[-1].split("#")[0] if name is None else name,
            "qualified_name": qualified, "start_line": 1, "end_line": 2, "children": list(children)}


def index(files):
    """An index over files given as {path: [structure items]}."""
    return colloquy.CodeIndex({"files": [{"path": p, "structure": s} for p, s in files.items()], "edges": []})


def test_keys_of_a_method_and_its_owners_in_order(same):
    ix = index({"app.py": [item("Class", "Handler#Class", children=[item("Method", "Handler#Class.process#Method")])]})
    module, cls, meth = "app.py::<module>", "app.py::Handler#Class", "app.py::Handler#Class.process#Method"
    same(ix.mention_index, {
        "app.py": [module], module: [module],
        "Handler": [cls], cls: [cls], "Handler#Class": [cls],
        "process": [meth], meth: [meth], "Handler#Class.process#Method": [meth],
        "Handler#Class::process#Method": [meth], "Handler.process": [meth], "Handler::process": [meth],
    })


def test_module_keys_and_no_module_key():
    ix = index({"pkg/util.py": []})
    module = "pkg/util.py::<module>"
    assert ix.mention_index == {"util.py": [module], module: [module], "pkg/util.py": [module],
                                "pkg\\util.py": [module], "pkg": ["dir::pkg"]}
    assert "<module>" not in ix.mention_index


def test_a_backslash_path_keeps_its_forms_and_splits_into_directories():
    ix = index({"win\\util.py": []})
    module = "win\\util.py::<module>"
    for key in ("win\\util.py", "win/util.py", module):
        assert ix.mention_index[key] == [module]
    assert ix.mention_index["win"] == ["dir::win"]


def test_two_files_of_one_name_share_its_key():
    ix = index({"pkg/util.py": [], "lib/util.py": []})
    assert ix.mention_index["util.py"] == ["pkg/util.py::<module>", "lib/util.py::<module>"]
    assert ix.mention_index["pkg/util.py"] == ["pkg/util.py::<module>"]


def test_directories_are_named_once_by_name_and_path():
    ix = index({"src/a/x.py": [], "src/a/y.py": [], "src//b\\z.py": [], "main.py": []})
    dirs = {k: v for k, v in ix.mention_index.items() if any(i.startswith("dir::") for i in v)}
    assert dirs == {"src": ["dir::src"], "a": ["dir::src/a"], "src/a": ["dir::src/a"],
                    "b": ["dir::src/b"], "src/b": ["dir::src/b"]}
    assert not any(k.startswith("dir::") for k in ix.mention_index)


def test_a_root_file_adds_no_directory_key():
    ix = index({"main.py": []})
    assert ix.mention_index == {"main.py": ["main.py::<module>"], "main.py::<module>": ["main.py::<module>"]}


def test_a_label_shared_with_a_directory_lists_node_ids_first():
    ix = index({"src/x.py": [item("Function", "src#Function", name="src")], "src/y.py": []})
    assert ix.mention_index["src"] == ["src/x.py::src#Function", "dir::src"]


def test_overloads_share_their_tag_free_key_but_keep_their_ids():
    ix = index({"Svc.java": [item("Class", "Svc#Class", children=[
        item("Method", "Svc#Class.run#Method$aaaaaa"), item("Method", "Svc#Class.run#Method$bbbbbb")])]})
    one, two = "Svc.java::Svc#Class.run#Method$aaaaaa", "Svc.java::Svc#Class.run#Method$bbbbbb"
    assert ix.mention_index["Svc.run"] == [one, two]
    assert ix.mention_index["Svc::run"] == [one, two]
    assert ix.mention_index[one] == [one] and ix.mention_index[two] == [two]


@pytest.mark.parametrize("selector", ["#main .btn", "#Module .btn"])
def test_css_rules_keep_their_selectors_whole(selector):
    rule = "m.py::css::" + selector
    ix = index({"m.py": [item("CssRule", "css::" + selector, name=selector)]})
    assert {k: v for k, v in ix.mention_index.items() if v == [rule]} == {
        selector: [rule], rule: [rule], "css::" + selector: [rule],
        "css::" + selector.replace(".", "::"): [rule]}
    assert "css:: .btn" not in ix.mention_index and " .btn" not in ix.mention_index


def test_css_rules_of_a_real_map_keep_their_selectors_whole(tmp_path):
    body = "\n".join(["#main .btn {", "  color: red;", "  padding: 2px 4px 2px 4px;", "}",
                      "#Module .btn {", "  color: blue;", "  margin: 0 auto 0 auto;", "}",
                      ".other { display: block; border: 1px solid black; }"])
    (tmp_path / "m.py").write_text("STYLE = '''\n" + body + "\n'''\n")
    ix = colloquy.CodeIndex(terrain2.analyze_directory(str(tmp_path)))
    assert ix.mention_index["#Module .btn"] == ["m.py::css::#Module .btn"]
    assert ix.mention_index["css::#main .btn"] == ["m.py::css::#main .btn"]
    assert "css:: .btn" not in ix.mention_index


@pytest.mark.parametrize("label", [None, ""])
def test_an_empty_or_null_text_stores_nothing(monkeypatch, label):
    parse = colloquy.parse

    def parse_blanking_labels(data):
        out = parse(data)
        out["symbols"]["m.py::f#Function"]["label"] = label
        return out

    monkeypatch.setattr(colloquy, "parse", parse_blanking_labels)
    ix = index({"m.py": [item("Function", "f#Function")]})
    assert "" not in ix.mention_index and None not in ix.mention_index
    assert ix.mention_index["f#Function"] == ["m.py::f#Function"]


def test_build_mention_index_makes_a_new_map_over_the_given_files():
    ix = index({"src/a.py": [], "lib/b.py": []})
    assert ix.mention_index is ix.mention_index
    rebuilt = ix._build_mention_index(ix.enriched["files"])
    assert rebuilt == ix.mention_index and rebuilt is not ix.mention_index
    assert list(rebuilt) == list(ix.mention_index)
    only_lib = ix._build_mention_index([{"path": "lib/b.py"}])
    assert "src" not in only_lib and only_lib["lib"] == ["dir::lib"]
    assert only_lib["a.py"] == ["src/a.py::<module>"]  # nodes are read whatever the files


def test_the_bundled_example():
    ix = colloquy.CodeIndex(terrain2.analyze_directory(EXAMPLE))
    assert ix.mention_index["models.py"] == ["app/models.py::<module>"]
    assert ix.mention_index["app/models.py"] == ["app/models.py::<module>"]
    assert ix.mention_index["Cart.add"] == ["app/models.py::Cart#Class.add#Method"]
    assert ix.mention_index["app"] == ["dir::app"]


class Entry(dict):
    """An outline entry of another type than the map's own dicts."""


@pytest.mark.parametrize("odd", [False, True], ids=["plain", "dict-subclass"])
def test_keys_the_node_records_or_outlines_hold_are_their_strs(odd):
    # A key that a node record's label or an outline's qualified name holds is
    # that very str (a path keeps the file record's), whether the outlines
    # read plain or by the host's look-ups.
    method = item("Method", "Handler#Class.process#Method")
    outline = [item("Class", "Handler#Class", children=[Entry(method) if odd else method])]
    ix = index({"app.py": outline})
    want = index({"app.py": [item("Class", "Handler#Class", children=[item("Method", "Handler#Class.process#Method")])]})
    assert list(ix.mention_index.items()) == list(want.mention_index.items())
    keys = {k: k for k in ix.mention_index}
    held = [r["label"] for r in ix.nodes.values() if r["label"] != r["path"]]
    cls = ix.enriched["files"][0]["structure"][0]
    held += [cls["qualified_name"], cls["children"][0]["qualified_name"]]
    assert {"Handler", "process", "Handler#Class", "Handler#Class.process#Method"} <= set(held)
    assert all(keys[s] is s for s in held)
    assert keys["app.py"] is ix.enriched["files"][0]["path"]
