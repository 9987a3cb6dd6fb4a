import json
import os
import pathlib
import threading

import pytest

import pinmark
from pinmark import analyze_directory, analyze_file
from unprivileged import as_unprivileged

HTML = '<div id="a" class="b">x</div>\n'
CSS = ".b { color: red }\n"
JS = "document.getElementById('a');\n"
PY_WEB = 'PAGE = """\n<section class="card">hello there</section>\n"""\n'


def write(root, rel, text):
    p = root / rel
    p.parent.mkdir(parents=True, exist_ok=True)
    p.write_text(text, encoding="utf-8")
    return p


# ---- analyze_file -------------------------------------------------------------

@pytest.mark.parametrize("path,text,source", [
    ("x.html", HTML, "html"), ("PAGE.HTM", HTML, "html"), ("s.css", CSS, "css"), ("a.js", JS, "js"),
    ("m.mjs", JS, "js"), (".eslintrc.js", JS, "js"), ("ui.py", PY_WEB, "embedded"), ("notes.txt", PY_WEB, "embedded"),
    ("dir/x.Html", HTML, "html"),
])
def test_routing_by_suffix(path, text, source):
    rec = analyze_file(path, text)
    assert list(rec) == ["path", "source", "elements", "rules", "js_refs"]
    assert rec["path"] == path and rec["source"] == source


@pytest.mark.parametrize("path,text", [
    ("empty.css", "/* nothing */"), ("a.js", "let x = 1;"), ("p.html", "just text"),
    ("ui.py", "X = 'short'\n"), ("ui.py", "def f():\n    return 1\n"),
])
def test_files_without_web_content_give_none(path, text):
    assert analyze_file(path, text) is None


def test_a_markup_file_feeds_its_style_and_script_bodies_to_the_scanners():
    html = "<style>\n.b { color: red }\n</style>\n<p class='b'>t</p>\n<script>\nx.querySelector('.b')\n</script>\n"
    rec = analyze_file("p.html", html)
    assert [r["start_line"] for r in rec["rules"]] == [2]
    assert [r["line"] for r in rec["js_refs"]] == [6]
    assert [e["tag"] for e in rec["elements"]] == ["style", "p", "script"]


def test_element_ordinals_run_on_across_the_regions_of_a_file():
    src = ('A = """\n<ul><li>one item here</li></ul>\n"""\n'
           'B = """\n<p class="x">another paragraph</p>\n"""\n')
    rec = analyze_file("ui.py", src)
    assert [e["n"] for e in rec["elements"]] == [0, 1, 2]
    assert [e["start_line"] for e in rec["elements"]] == [2, 2, 5]


def test_analyze_file_needs_str():
    with pytest.raises(TypeError):
        analyze_file(b"x.html", HTML)
    with pytest.raises(TypeError):
        analyze_file("x.html", HTML.encode())


# ---- the walk -----------------------------------------------------------------

def spec_walk(root):
    """The walk's file order, from the platform's own listing order."""
    def listing(d):
        try:
            return os.listdir(d)
        except OSError:
            return []
    out = [os.path.join(root, n) for n in listing(root)]
    stack = [root]
    while stack:
        d = stack.pop()
        for n in listing(d):
            p = os.path.join(d, n)
            if os.path.isdir(p) and not os.path.islink(p):
                out.extend(os.path.join(p, m) for m in listing(p))
                stack.append(p)
    return [os.path.relpath(p, root).replace(os.sep, "/") for p in out if os.path.isfile(p)]


def test_walk_order_of_the_example_tree(tmp_path):
    for rel in ("a.html", "b.css", "Y/y1.html", "Y/Y1/y11.js", "X/x1.html", "X/XX/xx.html", "X/X2/x2.css"):
        write(tmp_path, rel, CSS if rel.endswith(".css") else JS if rel.endswith(".js") else HTML)
    doc = analyze_directory(str(tmp_path))
    assert list(doc["files"]) == spec_walk(str(tmp_path))
    assert sorted(doc["files"]) == sorted(["a.html", "b.css", "Y/y1.html", "Y/Y1/y11.js", "X/x1.html",
                                           "X/XX/xx.html", "X/X2/x2.css"])
    # Files of a directory come before the files of the directories below it.
    keys = list(doc["files"])
    assert keys.index("b.css") < keys.index("X/X2/x2.css") and keys.index("X/x1.html") < keys.index("X/XX/xx.html")
    assert all(rec["path"] == key for key, rec in doc["files"].items())


def test_document_layout(tmp_path, same):
    write(tmp_path, "site/p.html", HTML)
    write(tmp_path, "site/s.css", CSS)
    doc = analyze_directory(str(tmp_path / "site") + "//")
    assert list(doc) == ["schema", "root", "files", "anchors"]
    assert doc["schema"] == "pinmark/1" and doc["root"] == str(tmp_path / "site")
    assert doc["anchors"] == pinmark.build_anchors(doc["files"])
    el = doc["files"]["p.html"]["elements"][0]
    same(el["effective"], {"color": {"uid": "css::s.css:1", "value": "red"}})


def test_relative_roots_and_path_objects(tmp_path, monkeypatch):
    write(tmp_path, "site/p.html", HTML)
    monkeypatch.chdir(tmp_path / "site")
    doc = analyze_directory(".")
    assert doc["root"] == "." and list(doc["files"]) == ["p.html"]
    monkeypatch.chdir(tmp_path)
    doc = analyze_directory(pathlib.Path("site/"))
    assert doc["root"] == "site" and list(doc["files"]) == ["p.html"]
    assert analyze_directory("./site/./")["root"] == "site"
    with pytest.raises(TypeError):
        analyze_directory(b"site")
    with pytest.raises(ValueError):
        analyze_directory("site\0/x")


def test_which_files_are_taken(tmp_path):
    for rel in ("PAGE.HTML", ".eslintrc.js", "notes.", "README", "x.txt", "ui.py", "plain.py", "m.mjs"):
        write(tmp_path, rel, PY_WEB if rel.endswith(".py") else JS if "js" in rel else HTML)
    cache = {}
    doc = analyze_directory(str(tmp_path), cache=cache)
    assert sorted(doc["files"]) == [".eslintrc.js", "PAGE.HTML", "m.mjs", "plain.py", "ui.py"]
    assert doc["files"]["PAGE.HTML"]["source"] == "html"
    write(tmp_path, "plain.py", "X = 1\n")
    doc = analyze_directory(str(tmp_path), cache=cache)
    assert "plain.py" not in doc["files"] and cache["plain.py"][1] is None


@pytest.mark.parametrize("skip", ["ui_backups", "backups", ".venv", "__pycache__", ".git", "node_modules"])
def test_skipped_directories_anywhere_below_the_root(tmp_path, skip):
    write(tmp_path, f"{skip}/p.html", HTML)
    write(tmp_path, f"deep/{skip}/inner/p.html", HTML)
    write(tmp_path, "Backups/p.html", HTML)
    write(tmp_path, "Node_Modules/p.html", HTML)
    assert sorted(analyze_directory(str(tmp_path))["files"]) == ["Backups/p.html", "Node_Modules/p.html"]


def test_a_root_through_a_skipped_directory_yields_nothing(tmp_path, monkeypatch):
    write(tmp_path, "node_modules/pkg/p.html", HTML)
    cache = {"stale.html": ((0, 0), None)}
    doc = analyze_directory(str(tmp_path / "node_modules" / "pkg"), cache=cache)
    assert doc["files"] == {} and doc["anchors"] == {} and cache == {}
    monkeypatch.chdir(tmp_path / "node_modules" / "pkg")
    assert list(analyze_directory(".")["files"]) == ["p.html"]


@pytest.mark.parametrize("make", ["missing", "file"])
def test_a_root_that_is_no_directory_gives_an_empty_document(tmp_path, make):
    root = tmp_path / "r"
    if make == "file":
        root.write_text(HTML)
    cache = {"x.html": ((1, 1), None)}
    doc = analyze_directory(str(root), cache=cache)
    assert (doc["files"], doc["anchors"], cache) == ({}, {}, {})


def test_symlinks_inside_the_root(tmp_path):
    write(tmp_path, "real/p.html", HTML)
    (tmp_path / "linkdir").symlink_to(tmp_path / "real", target_is_directory=True)
    (tmp_path / "alias.html").symlink_to(tmp_path / "real" / "p.html")
    (tmp_path / "broken.html").symlink_to(tmp_path / "nowhere.html")
    cache = {}
    doc = analyze_directory(str(tmp_path), cache=cache)
    assert sorted(doc["files"]) == ["alias.html", "real/p.html"]
    st = os.stat(tmp_path / "real" / "p.html")
    assert cache["alias.html"][0] == (st.st_mtime_ns, st.st_size)
    assert doc["files"]["alias.html"]["path"] == "alias.html"


def test_a_symlink_out_of_the_root_is_never_read(tmp_path):
    outside = tmp_path / "outside"
    write(outside, "secret.html", '<p id="secret-token" class="leak">t</p>')
    write(outside, "secret.py", 'S = """\n<p id="secret-py">a secret paragraph</p>\n"""\n')
    root = tmp_path / "proj"
    write(root, "p.html", HTML)
    (root / "leak.html").symlink_to(outside / "secret.html")
    (root / "sub").mkdir()
    (root / "sub" / "leak.py").symlink_to(os.path.relpath(outside / "secret.py", root / "sub"))
    # A link whose own directory is a link out of the root is not followed either.
    (root / "outdir").symlink_to(outside, target_is_directory=True)
    (root / "via.html").symlink_to(root / "outdir" / "secret.html")
    cache = {}
    doc = analyze_directory(str(root), cache=cache)
    assert list(doc["files"]) == ["p.html"] and list(cache) == ["p.html"]
    assert "secret" not in repr(doc)
    # A root reached through a link is resolved before the test.
    (tmp_path / "rootlink").symlink_to(root, target_is_directory=True)
    assert list(analyze_directory(str(tmp_path / "rootlink"))["files"]) == ["p.html"]


def test_a_symlink_into_the_root_from_a_linked_root(tmp_path):
    root = tmp_path / "proj"
    write(root, "real.html", HTML)
    (root / "alias.html").symlink_to("real.html")
    (tmp_path / "rootlink").symlink_to(root, target_is_directory=True)
    assert sorted(analyze_directory(str(tmp_path / "rootlink"))["files"]) == ["alias.html", "real.html"]


def test_unreadable_files_and_directories_are_left_out(open_dir):
    tmp_path = pathlib.Path(open_dir)
    write(tmp_path, "ok.html", HTML)
    bad = write(tmp_path, "bad.html", HTML)
    write(tmp_path, "locked/in.html", HTML)
    cache = {}
    analyze_directory(str(tmp_path), cache=cache)
    assert sorted(cache) == ["bad.html", "locked/in.html", "ok.html"]
    bad.chmod(0)
    os.utime(bad, ns=(1, 1))
    (tmp_path / "locked").chmod(0)

    def again():
        # As an unprivileged user, where the modes bind; the cache is the child's copy.
        doc = analyze_directory(str(tmp_path), cache=cache)
        return list(doc["files"]), list(cache), list(analyze_directory(str(tmp_path))["files"])

    try:
        files, cached, fresh = as_unprivileged(again)
    finally:
        (tmp_path / "locked").chmod(0o755)
    assert files == ["ok.html"] and cached == ["ok.html"] and fresh == ["ok.html"]


def test_only_regular_files_are_taken(tmp_path):
    write(tmp_path, "ok.html", HTML)
    fifo = tmp_path / "pipe.html"
    os.mkfifo(fifo)
    cache = {}
    doc = analyze_directory(str(tmp_path), cache=cache)
    assert list(doc["files"]) == ["ok.html"] and list(cache) == ["ok.html"]


# ---- the cache ----------------------------------------------------------------

def test_cache_entries_and_identity(tmp_path):
    p = write(tmp_path, "p.html", HTML)
    s = write(tmp_path, "s.css", CSS)
    write(tmp_path, "plain.py", "X = 1\n")
    cache = {}
    first = analyze_directory(str(tmp_path), cache=cache)
    assert sorted(cache) == ["p.html", "plain.py", "s.css"]
    st = os.stat(p)
    key, rec = cache["p.html"]
    assert key == (st.st_mtime_ns, st.st_size) and isinstance(key, tuple) and rec is first["files"]["p.html"]
    assert cache["plain.py"][1] is None
    second = analyze_directory(str(tmp_path), cache=cache)
    assert second is not first and second["files"] is not first["files"]
    assert list(second["files"]) == list(first["files"])
    for k in first["files"]:
        assert second["files"][k] is first["files"][k]
    # A changed stylesheet: its record is new, the page's record is the same
    # object with its winners rewritten in place.
    s.write_text(".b { color: blue; margin: 0 }\n", encoding="utf-8")
    third = analyze_directory(str(tmp_path), cache=cache)
    assert third["files"]["s.css"] is not first["files"]["s.css"]
    page = third["files"]["p.html"]
    assert page is first["files"]["p.html"]
    assert page["elements"][0]["effective"] == {"color": {"uid": "css::s.css:1", "value": "blue"},
                                                "margin": {"uid": "css::s.css:1", "value": "0"}}
    # The stylesheet vanishes: its entry is pruned and its winners go with it.
    s.unlink()
    fourth = analyze_directory(str(tmp_path), cache=cache)
    assert sorted(cache) == ["p.html", "plain.py"] and "s.css" not in fourth["files"]
    assert "effective" not in page["elements"][0] and fourth["files"]["p.html"] is page


def test_an_unchanged_stat_key_keeps_the_old_record_and_the_file_is_not_read(tmp_path):
    p = write(tmp_path, "p.html", HTML)
    cache = {}
    analyze_directory(str(tmp_path), cache=cache)
    st = os.stat(p)
    p.write_text(HTML.replace('"a"', '"z"'), encoding="utf-8")
    os.utime(p, ns=(st.st_atime_ns, st.st_mtime_ns))
    assert "#a" in analyze_directory(str(tmp_path), cache=cache)["anchors"]
    assert "#z" in analyze_directory(str(tmp_path))["anchors"]


def test_the_cache_is_updated_in_place_and_foreign_keys_are_pruned(tmp_path):
    write(tmp_path, "p.html", HTML)
    cache = {"other/root.html": ((1, 2), None), "p.html": ("garbage",)}
    keep = cache
    doc = analyze_directory(str(tmp_path), cache)
    assert cache is keep and list(cache) == ["p.html"]
    assert cache["p.html"][1] is doc["files"]["p.html"]


def test_cached_records_are_trusted_as_they_stand(tmp_path):
    p = write(tmp_path, "p.html", HTML)
    st = os.stat(p)
    planted = {"path": "p.html", "source": "html", "elements": [], "rules": [], "js_refs": []}
    cache = {"p.html": ((st.st_mtime_ns, st.st_size), planted)}
    doc = analyze_directory(str(tmp_path), cache=cache)
    assert doc["files"]["p.html"] is planted
    cache["p.html"] = ((st.st_mtime_ns, st.st_size), None)
    assert analyze_directory(str(tmp_path), cache=cache)["files"] == {}


def test_an_error_ends_the_call_and_keeps_the_entries_written_before_it(tmp_path):
    write(tmp_path, "p.html", HTML)
    write(tmp_path, "q.html", HTML)
    st = os.stat(tmp_path / "p.html")
    cache = {"p.html": ((st.st_mtime_ns, st.st_size), {"path": "p.html", "elements": "not a list"})}
    with pytest.raises(TypeError):
        analyze_directory(str(tmp_path), cache=cache)
    assert sorted(cache) == ["p.html", "q.html"]


def test_no_cache_without_one(tmp_path):
    write(tmp_path, "p.html", HTML)
    a = analyze_directory(str(tmp_path))
    b = analyze_directory(str(tmp_path), cache=None)
    assert a == b and a["files"]["p.html"] is not b["files"]["p.html"]
    with pytest.raises(TypeError):
        analyze_directory(str(tmp_path), cache=[])


def test_crlf_and_bad_bytes_are_read_as_text(tmp_path):
    (tmp_path / "p.html").write_bytes(b'<p>\r\n\r<b id="x\xff">t</b></p>')
    el = analyze_directory(str(tmp_path))["files"]["p.html"]["elements"][1]
    assert el["id"] == "x\ufffd" and el["start_line"] == 3


def test_many_files(tmp_path):
    for i in range(120):
        write(tmp_path, f"d{i % 5}/p{i}.html", f'<p id="i{i}" class="c">t</p>')
    write(tmp_path, "d0/bad.py", "X = '''\n<p>" + "x" * 40 + "</p>\n'''\n")
    doc = analyze_directory(str(tmp_path))
    assert len(doc["files"]) == 121
    assert len(doc["anchors"][".c"]["declared"]) == 120
    assert list(doc["files"]) == [k for k in spec_walk(str(tmp_path)) if k in doc["files"]]


def test_the_records_of_a_run_are_the_file_records_value_for_value(tmp_path, same):
    # Texts past the shared lengths and beyond ASCII, empty values, many
    # attributes, a line number past two bytes, every source kind.
    long_class = "k" * 80
    files = {
        "p.html": (f'<p id="ü-1" class="{long_class} b" data-a="" data-b="é😀" title="t" lang="x" dir="ltr">t</p>\n'
                   '<style>\n.b { color: red; content: "ß" }\n#ü-1 { fill: url(#ü-1) }\n</style>\n'),
        "deep/far.html": "\n" * 20000 + '<b id="far" class="b">x</b>\n',
        "s.css": ".b { color: blue }\n@media print { .b { margin: 0 } }\n",
        "a.js": "document.getElementById('ü-1');\ndocument.querySelector('.b');\n",
        "ui.py": PY_WEB,
    }
    for rel, text in files.items():
        write(tmp_path, rel, text)
    want = {}
    for key in analyze_directory(str(tmp_path))["files"]:
        want[key] = analyze_file(key, files[key])
    pinmark.compute_cascades(want)
    doc = analyze_directory(str(tmp_path))
    same(doc["files"], want)
    assert doc["anchors"] == pinmark.build_anchors(want)
    assert doc["files"]["deep/far.html"]["elements"][0]["start_line"] == 20001


def test_repeated_values_across_files_keep_each_records_own_value(tmp_path, same):
    # Equal declarations, targets, classes and inline styles in many files,
    # beside near-equal ones: a value that differs in one place (an order, a
    # combinator, one more class, a non-ASCII letter) is never taken for
    # another, and the cascade over them gives each element its own winners.
    files = {}
    for i in range(6):
        files[f"p{i}.html"] = ('<p class="a b" style="color: red">x</p>\n<p class="a b c">y</p>\n'
                               f'<p class="b a" id="e{i}" style="color: rëd">z</p>\n<p>w</p>\n')
        files[f"s{i}.css"] = (".a { color: red; margin: 0 }\n.a { margin: 0; color: red }\n"
                              f".a .b {{ color: red; margin: {i % 2} }}\n.a > .b {{ color: rëd }}\n#e{i} {{ top: 0 }}\n")
    for rel, text in files.items():
        write(tmp_path, rel, text)
    want = {}
    for key in analyze_directory(str(tmp_path))["files"]:
        want[key] = analyze_file(key, files[key])
    pinmark.compute_cascades(want)
    doc = analyze_directory(str(tmp_path))
    same(doc["files"], want)
    assert doc["anchors"] == pinmark.build_anchors(want)
    rules = doc["files"]["s1.css"]["rules"]
    assert [r["declarations"] for r in rules[:2]] == [{"color": "red", "margin": "0"}, {"margin": "0", "color": "red"}]
    assert list(rules[2]["declarations"].values()) == ["red", "1"]
    assert doc["files"]["p3.html"]["elements"][2]["effective"]["top"]["uid"] == "css::s3.css:5"


def test_records_and_cards_of_one_shape_change_one_at_a_time(tmp_path):
    # Many records of one shape: a key added to, removed from or put back
    # into one of them, by the caller or by the next cascade, leaves its
    # siblings as they were.
    for i in range(12):
        write(tmp_path, f"p{i}.html", f'<p id="a{i}" class="k">x</p>\n<p class="k">y</p>\n')
        write(tmp_path, f"s{i}.css", f"#a{i} {{ color: red }}\n.k {{ top: {i}px }}\n")
    cache = {}
    doc = analyze_directory(str(tmp_path), cache=cache)
    first, second = doc["files"]["p3.html"]["elements"]
    want_second = dict(second)
    first["mark"] = 1
    del first["tag"]
    first["tag"] = "q"
    assert second == want_second and list(second) == list(want_second)
    assert list(first)[-2:] == ["mark", "tag"]
    site = doc["anchors"]["#a3"]["declared"][0]
    other = doc["anchors"]["#a4"]["declared"][0]
    want_other = dict(other)
    site["extra"] = True
    assert other == want_other
    # The next run's cascade takes `effective` off and puts it back last.
    write(tmp_path, "s0.css", "#a0 { color: blue }\n")
    again = analyze_directory(str(tmp_path), cache=cache)
    assert again["files"]["p3.html"]["elements"][0] is first
    assert list(first)[-1] == "effective" and first["effective"]["color"]["uid"] == "css::s3.css:1"
    top = first["effective"]["top"]
    assert [again["files"][f"p{i}.html"]["elements"][1]["effective"] for i in range(12)] == [{"top": top}] * 12


def test_winner_maps_and_the_cards_copies_of_them_change_one_at_a_time(tmp_path):
    # Many elements whose winners come in one order of properties: a key
    # added to, removed from or replaced in a card's copy or in one element's
    # map leaves every other map as it was, and the maps read, print and dump
    # as the plain dicts they equal.
    for i in range(12):
        write(tmp_path, f"p{i}.html", f'<p id="a{i}" class="k">x</p>\n')
    write(tmp_path, "k.css", ".k { color: red; margin: 1px }\n" + "".join(f"#a{i} {{ top: {i}px }}\n" for i in range(12)))
    doc = analyze_directory(str(tmp_path))
    maps = [doc["files"][f"p{i}.html"]["elements"][0]["effective"] for i in range(12)]
    copies = [doc["anchors"][f"#a{i}"]["effective"] for i in range(12)]
    want = [{"color": {"uid": "css::k.css:1", "value": "red"}, "margin": {"uid": "css::k.css:1", "value": "1px"},
             "top": {"uid": f"css::k.css:{i + 2}", "value": f"{i}px"}} for i in range(12)]
    assert maps == want and copies == want
    assert all(c is not m for c, m in zip(copies, maps))
    assert len({tuple(m) for m in maps + copies}) == 1  # one order of keys in every map
    card, model = copies[3], dict(maps[3])
    for m in (card, model):
        m["extra"] = 1
        del m["color"]
        m["margin"] = "m"
    assert list(card.items()) == list(model.items())
    assert json.dumps(card) == json.dumps(model) and repr(card) == repr(model)
    order = list(maps[4])
    maps[4].pop("top")
    maps[4]["top"] = 0
    assert list(maps[4]) == [k for k in order if k != "top"] + ["top"] and maps[4]["top"] == 0
    assert [m for i, m in enumerate(maps) if i != 4] == [w for i, w in enumerate(want) if i != 4]
    assert [c for i, c in enumerate(copies) if i != 3] == [w for i, w in enumerate(want) if i != 3]
    maps[5]["top"]["value"] = "changed"
    assert copies[5]["top"]["value"] == "changed"  # a copy shares the winner's site, as a dict copy does
    assert maps[6]["top"]["value"] == "6px"


# ---- the big-stack runner --------------------------------------------------------

def test_the_directory_driver_runs_on_a_big_stack_worker(tmp_path):
    assert pinmark.analyze_directory.__name__ == "analyze_directory"
    assert pinmark.analyze_directory.__wrapped__ is not None
    write(tmp_path, "p.html", HTML)
    seen = []
    real = threading.Thread.start

    def spy(self):
        seen.append(self.name)
        return real(self)
    threading.Thread.start = spy
    try:
        analyze_directory(str(tmp_path))
    finally:
        threading.Thread.start = real
    assert seen == ["orvane-deepcall:analyze_directory"]


def test_a_deeply_nested_file_does_not_crash(tmp_path):
    write(tmp_path, "deep.html", "<div>" * 3000 + "</div>" * 3000)
    write(tmp_path, "deep.py", "X = " + "(" * 3000 + '"""<p class=\'k\'>deep paragraph text</p>"""' + ")" * 3000 + "\n")
    doc = analyze_directory(str(tmp_path))
    assert len(doc["files"]["deep.html"]["elements"]) == 3000 and "deep.py" in doc["files"]


def test_a_file_name_that_is_not_utf8_keeps_the_hosts_escaped_form(tmp_path):
    name = os.fsdecode(b"p\xff.html")
    (tmp_path / name).write_text(HTML, encoding="utf-8")
    write(tmp_path, "s.css", CSS)
    cache = {}
    doc = analyze_directory(str(tmp_path), cache=cache)
    assert sorted(doc["files"]) == sorted([name, "s.css"]) and name in cache
    assert doc["files"][name]["path"] == name
    assert doc["anchors"]["#a"]["declared"][0]["uid"] == "html::" + name + ":1"
    assert os.path.exists(os.path.join(tmp_path, doc["anchors"]["#a"]["declared"][0]["file"]))
    assert analyze_directory(str(tmp_path), cache=cache)["files"][name] is doc["files"][name]


# ---- parse budget ------------------------------------------------------------

# Thousands of open tags, and one rule whose pseudo-classes make the CSS
# scanner look ahead over the rest of the rule each time.
OVER_BUDGET = {
    "deep.html": "<div>" * 40000,
    "wide.css": ",".join("div.c%d > a:hover .x%d" % (i, i) for i in range(8000)) + " { color: red }\n",
}


@pytest.mark.parametrize("name", sorted(OVER_BUDGET))
@pytest.mark.parametrize("cached", [False, True])
def test_a_file_past_the_parse_budget_is_left_out_with_a_warning(tmp_path, capsys, name, cached):
    write(tmp_path, name, OVER_BUDGET[name])
    write(tmp_path, "ok.html", HTML)
    cache = {} if cached else None
    for _ in range(2 if cached else 1):
        doc = analyze_directory(str(tmp_path), cache)
        assert sorted(doc["files"]) == ["ok.html"]
        assert doc["anchors"]
        # Every run says so: the file is not cached as having no content.
        err = capsys.readouterr().err
        assert err == "pinmark: %s: left out of the anchor index (parse budget exceeded: %s source of %d bytes)\n" % (
            name, name.rsplit(".", 1)[1], len(OVER_BUDGET[name]))
    if cached:
        assert sorted(cache) == ["ok.html"]


def test_analyze_file_past_the_parse_budget_raises():
    with pytest.raises(RuntimeError, match="^parse budget exceeded: html source"):
        analyze_file("deep.html", OVER_BUDGET["deep.html"])
