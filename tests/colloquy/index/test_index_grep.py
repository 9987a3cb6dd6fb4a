import os

import pytest

import colloquy
import terrain2

EMPTY_MAP = {"schema": 3, "root": "", "files": [], "edges": [], "references": [], "inheritance": [],
             "external_calls": {}, "defs": {}, "flow": {}, "third_party": {}}
APP = "import os\n\n\ndef handler(req):\n    price = 1.5\n    return price * 2\n\n\nclass Cart:\n    def total(self):\n        return 1.5\n"


def index_of(root):
    return colloquy.CodeIndex(terrain2.analyze_directory(str(root)), str(root))


@pytest.fixture
def proj(tmp_path):
    (tmp_path / "app.py").write_text(APP)
    (tmp_path / "web").mkdir()
    (tmp_path / "web" / "page.html").write_text('<div id="price-box" class="box">1.5</div>\n')
    (tmp_path / "notes.txt").write_text("price 1.5 in notes\n")
    return tmp_path


def test_no_root():
    assert colloquy.CodeIndex(EMPTY_MAP).grep("(") == {"error": "no source root available for a raw text search"}


def test_hits_with_their_symbol_and_context(proj):
    result = index_of(proj).grep("1\\.5", context=1)
    got = [(m["path"], m["line"]) for m in result["matches"]]
    assert got == [("app.py", 5), ("app.py", 11), ("web/page.html", 1)]
    first = result["matches"][0]
    assert list(first) == ["path", "line", "text", "in", "context"]
    assert first["text"] == "price = 1.5" and first["in"].startswith("app.py::handler")
    assert first["context"] == {"first_line": 4, "lines": ["def handler(req):", "    price = 1.5", "    return price * 2"]}
    assert "in" not in result["matches"][2]
    assert result["count"] == 3 and "note" not in result


@pytest.mark.parametrize("context, shown", [(100, 25), (-3, 0), (2.9, 2), ("x", 0), (" 3 ", 3), (True, 1)])
def test_context_conversion(proj, context, shown):
    match = index_of(proj).grep("price \\* 2", context=context)["matches"][0]
    if shown == 0:
        assert "context" not in match
    else:
        assert match["context"]["first_line"] == max(1, 6 - shown)


def test_first_line_and_last_line_edges(tmp_path):
    (tmp_path / "a.py").write_text("x = 1\nhit = 2\ny = 3\n")
    idx = index_of(tmp_path)
    assert idx.grep("hit", context=5)["matches"][0]["context"] == {"first_line": 1,
                                                                   "lines": ["x = 1", "hit = 2", "y = 3"]}


def test_cap_and_count(tmp_path):
    (tmp_path / "big.py").write_text("".join(f"v{i} = 'needle'\n" for i in range(1500)))
    result = index_of(tmp_path).grep("needle")
    assert len(result["matches"]) == 1000 and result["count"] == 1500
    assert result["note"] == "1500 matches total; first 1000 shown -- narrow the pattern or pass `path` for the rest"


@pytest.mark.parametrize("pattern, note", [
    ("a.b", "no matches"),
    ("a(b)", "no matches -- `pattern` is a REGEX; if you meant that as literal text, re-run with `a\\(b\\)`"),
])
def test_no_match_notes(proj, pattern, note):
    assert index_of(proj).grep(pattern) == {"matches": [], "count": 0, "note": note}


def test_repair_of_an_unbalanced_pattern(proj):
    (proj / "x.py").write_text("s = 'abc(d'\n")
    result = index_of(proj).grep("abc(")
    assert result["pattern_used"] == "abc\\(" and result["count"] == 1
    assert result["note"].startswith('"abc(" is not a valid regex (')
    assert result["note"].endswith(") -- searched for `abc\\(` instead, escaping the part that would not compile so "
                                   "it reads as literal text. Re-run with a corrected regex if you meant something else.")
    assert list(result)[-1] == "pattern_used"


def test_repair_by_literal_escape(proj):
    (proj / "y.py").write_text("s = '*x'\n")
    result = index_of(proj).grep("*x")
    assert result["pattern_used"] == "\\*x" and result["count"] == 1
    both = index_of(proj).grep("zz(")
    assert both["count"] == 0 and both["pattern_used"] == "zz\\("
    assert both["note"].endswith(" (no matches for that either)")


def test_the_compile_message_is_the_engines_own(proj):
    note = index_of(proj).grep("abc(")["note"]
    message = note[len('"abc(" is not a valid regex ('):note.index(") -- searched")]
    assert message and "bad pattern" not in message and "position" not in message


def test_multiline_mode(tmp_path):
    (tmp_path / "m.py").write_text("a = 1\nb = 2\nstart\nmid\nend\nq\n")
    idx = index_of(tmp_path)
    [hit] = idx.grep("start.*end", multiline=True)["matches"]
    assert (hit["line"], hit["end_line"], hit["text"]) == (3, 5, "start\nmid\nend")
    [one] = idx.grep("q\n", multiline=True)["matches"]
    assert one["line"] == 6 and "end_line" not in one
    assert idx.grep("^b", multiline=True)["count"] == 0 and idx.grep("^b")["count"] == 1
    assert idx.grep("q$", multiline=True)["count"] == 1 and idx.grep("1\nb")["count"] == 0


def test_a_form_feed_starts_a_line_in_both_modes(tmp_path):
    (tmp_path / "f.py").write_text("x = 1\fy = 2\nz = 3\n")
    idx = index_of(tmp_path)
    assert idx.grep("y = 2")["matches"][0]["line"] == 2
    assert idx.grep("y = 2\nz", multiline=True)["matches"][0]["line"] == 2
    assert idx.grep("z = 3", multiline=True)["matches"][0]["line"] == 3


def test_forced_timeout(proj, monkeypatch):
    monkeypatch.setattr(colloquy, "GREP_TIME_LIMIT_S", -1)
    result = index_of(proj).grep("1\\.5")
    assert result["timed_out"] is True and result["count"] == 0
    assert result["note"] == ("stopped after -1s having searched 0 of 2 files (0 matches so far) -- pass `path` to "
                              "narrow it, or simplify the pattern")


def test_a_catastrophic_pattern_stops_at_the_limit(tmp_path):
    (tmp_path / "a.py").write_text("s = 1\n")
    (tmp_path / "slow.txt").write_text("a" * 40 + "b\n")
    (tmp_path / "b.py").write_text("t = 2\n")
    (tmp_path / "page.html").write_text("<p>" + "a" * 40 + "b</p>\n")
    result = index_of(tmp_path).grep("(a+)+$")
    assert result["timed_out"] is True
    assert result["note"].startswith("stopped when the pattern hit the regex engine's backtracking limit, having "
                                     "searched ")
    assert result["note"].endswith(" -- simplify the pattern, or pass `path` to narrow it")


def test_search_list(tmp_path):
    (tmp_path / "Vendor").mkdir()
    (tmp_path / "Vendor" / "lib.html").write_text("<p>needle</p>\n")
    (tmp_path / "docs" / "old").mkdir(parents=True)
    (tmp_path / "docs" / "old" / "x.html").write_text("<p>needle</p>\n")
    (tmp_path / "legacy.html").write_text("<p>needle</p>\n")
    (tmp_path / "Build").mkdir()
    (tmp_path / "Build" / "p.html").write_text("<p>needle</p>\n")
    (tmp_path / "vendor_code.py").write_text("x = 'needle'\n")
    (tmp_path / ".orvaneignore").write_text("build\nlegacy.html\ndocs/old\n")
    paths = [m["path"] for m in index_of(tmp_path).grep("needle")["matches"]]
    assert paths == ["vendor_code.py", "docs/old/x.html"]


def test_path_filter(proj):
    idx = index_of(proj)
    assert [m["path"] for m in idx.grep("1\\.5", path="web/")["matches"]] == ["web/page.html"]
    assert idx.grep("1\\.5", path="web\\")["count"] == 0


def test_raw_files_without_analyzed_files(tmp_path):
    (tmp_path / "page.html").write_text("<p>needle</p>\n")
    (tmp_path / "notes.md").write_text("needle\n")
    (tmp_path / "node_modules").mkdir()
    (tmp_path / "node_modules" / "x.md").write_text("needle\n")
    idx = index_of(tmp_path)
    assert idx.files_meta == []
    assert [m["path"] for m in idx.grep("needle")["matches"]] == ["page.html", "notes.md"]


def test_a_link_out_of_the_project_is_not_searched(tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "secret.html").write_text("<p>needle</p>\n")
    root = tmp_path / "proj"
    root.mkdir()
    (root / "a.md").write_text("needle\n")
    os.symlink(outside / "secret.html", root / "link.html")
    idx = colloquy.CodeIndex(EMPTY_MAP, str(root))
    assert [m["path"] for m in idx.grep("needle")["matches"]] == ["a.md"]


def test_bad_arguments(proj):
    idx = index_of(proj)
    for bad in (None, 5):
        with pytest.raises(TypeError, match="pattern"):
            idx.grep(bad)
    with pytest.raises(TypeError, match="path"):
        idx.grep("x", path=3)


def test_an_analyzed_file_with_markup_is_searched_once(tmp_path):
    html = '<div class="card"><p id="needle-box">needle</p><span class="label">needle again</span></div>'
    (tmp_path / "views.py").write_text(f"PAGE = '{html * 2}'\n\n\ndef render():\n    return PAGE\n")
    idx = index_of(tmp_path)
    assert "views.py" in idx.markup()["files"] and [f["path"] for f in idx.files_meta] == ["views.py"]
    result = idx.grep("needle-box")
    assert [m["path"] for m in result["matches"]] == ["views.py"] and result["count"] == 1


REACH = "orvane_grep searches only the markup ones (HTML, CSS, scripts), so use shell grep for the rest"


def test_what_the_search_reaches_is_what_every_text_says(tmp_path):
    files = {"a.py": "x = 'needle'\n", "style.css": ".needle { color: red }\n", "page.html": "<p id='needle'></p>\n",
             "pyproject.toml": "name = 'needle'\n", "notes.md": "needle\n", "data.json": '{"needle": 1}\n'}
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    ix = colloquy.CodeIndex(terrain2.analyze_directory(str(tmp_path)), str(tmp_path))
    unlisted = ix.list_unlisted_files()
    assert set(unlisted["unlisted_files"]) == set(files) - {"a.py"}
    found = {hit["path"] for hit in ix.grep("needle")["matches"]}
    assert found == {"a.py", "style.css", "page.html"}  # the code and the markup ones, not the other unlisted
    tools = {t["name"]: t["description"] for t in colloquy.CHAT_TOOLS}
    assert REACH in unlisted["note"] and REACH in tools["list_unlisted_files"]
    assert "plus the markup ones (HTML, CSS, scripts) among the UNINDEXED files" in tools["orvane_grep"]
    assert "use shell grep for the rest" in tools["orvane_grep"]
    prompt = " ".join(colloquy.CHAT_SYSTEM_PROMPT.split())
    assert "orvane_grep searches only the markup ones (HTML, CSS, scripts), so use shell grep for the rest." in prompt
