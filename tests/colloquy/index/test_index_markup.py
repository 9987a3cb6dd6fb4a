import os

import pytest

import colloquy
import pinmark
import terrain2

HTML = """<html><body>
<nav id="side-menu" class="side-menu" data-role="nav"></nav>
<div id="side-menu-header" class="Side-Menu"></div>
<section class="panel"></section>
</body></html>
"""
CSS = "#side-menu { color: red; }\n.panel { margin: 0; }\n[data-role] { color: blue; }\n"


@pytest.fixture
def project(tmp_path):
    (tmp_path / "index.html").write_text(HTML)
    (tmp_path / "style.css").write_text(CSS)
    (tmp_path / "app.py").write_text("def main():\n    return 1\n")
    return tmp_path


def index_of(root, cache=None):
    idx = colloquy.CodeIndex(terrain2.analyze_directory(str(root)), str(root))
    if cache is not None:
        idx.markup_cache = cache
    return idx


def test_no_root_answers_without_a_scan(monkeypatch):
    monkeypatch.setattr(colloquy.pinmark, "analyze_directory", lambda *a, **k: pytest.fail("scanned"))
    idx = colloquy.CodeIndex({"schema": 3, "root": "", "files": [], "edges": [], "references": [], "inheritance": [],
                              "external_calls": {}, "defs": {}, "flow": {}, "third_party": {}})
    assert idx.markup_list_files() == {"note": "no markup content (HTML/CSS/or templates embedded in code) found"}
    assert idx.markup_find_anchor("x") == {"note": "no anchor matching 'x'"}
    assert idx.markup_get_definition("x") == {"error": "no anchor matching 'x' -- try markup_find_anchor"}


def test_list_files(project):
    listing = index_of(project).markup_list_files()
    assert listing["markup_files"]["style.css"] == {"source": "css", "elements": 0, "rules": 3, "js_refs": 0}
    assert listing["markup_files"]["index.html"]["source"] == "html"
    assert listing["total_anchors"] == len(index_of(project).markup()["anchors"])


def keys(result):
    return [m["key"] for m in result["matches"]]


def test_find_anchor(project):
    idx = index_of(project)
    assert keys(idx.markup_find_anchor("#Side-Menu")) == ["#side-menu", ".Side-Menu", ".side-menu", "#side-menu-header"]
    row = idx.markup_find_anchor("#Side-Menu")["matches"][0]
    assert row == {"key": "#side-menu", "kind": "id", "name": "side-menu", "declared": 1, "styled": 1, "grabbed": 0}
    every = sorted(idx.markup()["anchors"])
    assert keys(idx.markup_find_anchor("")) == every[:30] == keys(idx.markup_find_anchor("#"))
    assert keys(idx.markup_find_anchor("[data-role]")) == ["[data-role]"]
    assert idx.markup_find_anchor("zzz") == {"note": "no anchor matching 'zzz'"}


def test_find_anchor_caps_at_thirty(tmp_path):
    (tmp_path / "a.html").write_text("".join(f'<p id="item{i:02}"></p>\n' for i in range(40)))
    result = index_of(tmp_path).markup_find_anchor("item")
    assert keys(result) == [f"#item{i:02}" for i in range(30)]


@pytest.mark.parametrize("query, key", [
    ("side-menu", "#side-menu"), (".side-menu", ".side-menu"), ("#side-menu", "#side-menu"), ("panel", ".panel"),
    ("#panel", ".panel"), ("section", "section"), ("data-role", "[data-role]"), ("[data-role]", "[data-role]"),
    ("Side-Menu", ".Side-Menu"),
])
def test_get_definition_precedence(project, query, key):
    idx = index_of(project)
    assert idx.markup_get_definition(query) is idx.markup()["anchors"][key]


def test_get_definition_by_name_and_ambiguity(tmp_path):
    (tmp_path / "a.html").write_text('<div id="menu" class="Tabs"></div><p class="tabs"></p><i id="solo"></i>\n')
    idx = index_of(tmp_path)
    assert idx.markup_get_definition("SOLO") is idx.markup()["anchors"]["#solo"]
    assert idx.markup_get_definition("TABS") == {"ambiguous": [{"key": ".Tabs", "kind": "class"},
                                                               {"key": ".tabs", "kind": "class"}]}
    assert idx.markup_get_definition(" menu") == {"error": "no anchor matching ' menu' -- try markup_find_anchor"}


def test_scanned_once_and_cache_carried(project, monkeypatch):
    calls = []
    real = pinmark.analyze_directory

    def counting(root, cache=None):
        calls.append(root)
        return real(root, cache)

    monkeypatch.setattr(colloquy.pinmark, "analyze_directory", counting)
    idx = index_of(project)
    first = idx.markup()
    assert idx.markup() is first and idx.markup_find_anchor("panel") and len(calls) == 1
    cache = idx.markup_cache
    assert set(cache) >= {"index.html", "style.css"}
    entries = dict(cache)
    (project / "style.css").write_text(CSS + ".extra { color: red; }\n")
    newer = index_of(project, cache)
    assert ".extra" in newer.markup()["anchors"]
    assert newer.markup_cache is cache
    assert cache["index.html"] is entries["index.html"] and cache["style.css"] is not entries["style.css"]


def test_a_failed_scan_is_tried_again(project, monkeypatch):
    def broken(root, cache=None):
        raise OSError("disk gone")
    idx = index_of(project)
    monkeypatch.setattr(colloquy.pinmark, "analyze_directory", broken)
    with pytest.raises(OSError):
        idx.markup_list_files()
    assert idx._markup is None
    monkeypatch.undo()
    assert idx.markup_list_files()["markup_files"]
