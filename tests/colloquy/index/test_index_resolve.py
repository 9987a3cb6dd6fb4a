import pytest

import terrain2


def F(name, start, end, *children, q=None):
    return ("Function", name, start, end, list(children), *([q] if q else []))


def C(name, start, end, *children, q=None):
    return ("Class", name, start, end, list(children), *([q] if q else []))


def M(name, start, end, q=None):
    return ("Method", name, start, end, [], *([q] if q else []))


# --- the resolution ladder ------------------------------------------------------


def test_an_exact_id_wins_over_labels(tree_index):
    ix = tree_index({"a.py": [F("run", 1, 5)], "b.py": [F("a.py::run#Function", 1, 2), F("xa.py::run#Functionx", 3, 4)]})
    assert ix._resolve("a.py::run#Function") == ["a.py::run#Function"]


def test_an_exact_label_is_case_insensitive_in_table_order(tree_index):
    ix = tree_index({"m.py": [C("Widget", 1, 9), F("widget", 10, 12), F("WidgetFactory", 13, 14)]})
    assert ix._resolve("Widget") == ["m.py::Widget#Class", "m.py::widget#Function"]


@pytest.mark.parametrize("with_run, want", [
    (True, ["m.py::run#Function"]),
    (False, ["m.py::run_all#Function", "m.py::prerun#Function"]),
])
def test_exact_names_before_substrings(tree_index, with_run, want):
    items = [F("run_all", 1, 2), F("prerun", 3, 4)] + ([F("run", 5, 6)] if with_run else [])
    assert tree_index({"m.py": items})._resolve("run") == want


@pytest.fixture
def sensors(tree_index):
    return tree_index({
        "pkg/sensors.py": [C("Sensor", 50, 60, M("read", 53, 55))],
        "lib/sensors.py": [C("SensorBank", 1, 9)],
        "src/pkg/sensors.py": [C("Probe", 1, 9)],
        "one/probe.py": [C("Probe", 50, 60, M("read", 53, 55))],
    })


@pytest.mark.parametrize("text, want", [
    ("sensors.py", ["pkg/sensors.py::<module>", "lib/sensors.py::<module>", "src/pkg/sensors.py::<module>"]),
    ("pkg/sensors.py", ["pkg/sensors.py::<module>"]),
    ("pkg\\sensors.py", ["pkg/sensors.py::<module>"]),
    ("probe.py:53", ["one/probe.py::Probe#Class.read#Method"]),
    ("one/probe.py:51", ["one/probe.py::Probe#Class"]),
    ("sensors.py:53", []),  # a shared basename is no file key
    ("pkg/probe.py", []),  # a path with a directory left off
])
def test_files_paths_and_locators(sensors, text, want):
    assert sensors._resolve(text) == want


def test_a_path_with_leading_directories_left_off_finds_nothing(tree_index):
    ix = tree_index({"src/pkg/sensors.py": [C("Sensor", 50, 60, M("read", 53, 55))]})
    assert ix._resolve("pkg/sensors.py") == []
    assert ix._resolve("src/pkg/sensors.py") == ["src/pkg/sensors.py::<module>"]
    assert ix._resolve("sensors.py:53") == ["src/pkg/sensors.py::Sensor#Class.read#Method"]


@pytest.fixture
def shapes(tree_index):
    return tree_index({"src/Shape.cs": [C("Shape", 1, 20, M("Area", 2, 3, q="Shape#Class.Area#Method$1a2b3c"),
                                                 M("Area", 4, 5, q="Shape#Class.Area#Method$9f9f9f"),
                                                 M("Perimeter", 6, 7))]})


@pytest.mark.parametrize("text, want", [
    ("SRC/SHAPE.CS::SHAPE#CLASS.PERIMETER#METHOD", ["src/Shape.cs::Shape#Class.Perimeter#Method"]),
    ("src/Shape.cs::Shape.Perimeter", ["src/Shape.cs::Shape#Class.Perimeter#Method"]),
    ("src\\Shape.cs::Shape#Class.Perimeter#Method", ["src/Shape.cs::Shape#Class.Perimeter#Method"]),
    ("src\\shape.cs::Shape#Class.Area#Method$1a2b3c",  # the tag-free needle meets both overloads
     ["src/Shape.cs::Shape#Class.Area#Method$1a2b3c", "src/Shape.cs::Shape#Class.Area#Method$9f9f9f"]),
    ("Shape.cs::Shape#Class.Area#Method$000000",  # a stale hash: both overloads
     ["src/Shape.cs::Shape#Class.Area#Method$1a2b3c", "src/Shape.cs::Shape#Class.Area#Method$9f9f9f"]),
    ("shape.cs::Shape.Area",
     ["src/Shape.cs::Shape#Class.Area#Method$1a2b3c", "src/Shape.cs::Shape#Class.Area#Method$9f9f9f"]),
    ("ape.cs::Shape.Area", []),  # a short id meets the id at a "/" only
])
def test_short_ids(shapes, text, want):
    assert shapes._resolve(text) == want


def test_a_short_id_meets_its_file_at_a_slash(tree_index):
    ix = tree_index({"a/mod.py": [C("Widget", 1, 9, M("render", 2, 3))],
                     "a/other_mod.py": [C("Widget", 1, 9, M("render", 2, 3))],
                     "b/mod.py": [C("Widget", 1, 9, M("render", 2, 3))]})
    assert ix._resolve("mod.py::Widget.render") == ["a/mod.py::Widget#Class.render#Method",
                                                    "b/mod.py::Widget#Class.render#Method"]


@pytest.mark.parametrize("text, want", [
    ("widget.render", ["m.py::Widget#Class.render#Method", "m.py::Outer#Class.Widget#Class.render#Method"]),
    ("Outer.Widget.render", ["m.py::Outer#Class.Widget#Class.render#Method"]),
    ("get.render", []),  # a qualified name meets the text at a "."
])
def test_dotted_names(tree_index, text, want):
    ix = tree_index({"m.py": [C("Widget", 1, 9, M("render", 2, 3)), C("MyWidget", 10, 19, M("render", 11, 12)),
                              C("Outer", 20, 40, C("Widget", 21, 30, M("render", 22, 23)))]})
    assert ix._resolve(text) == want


@pytest.mark.parametrize("with_class, want", [
    (False, ["src/pkg/mod.py::<module>"]),
    (True, ["x.py::pkg#Class.mod#Method"]),  # the dotted name comes first
])
def test_a_dotted_module_path(tree_index, with_class, want):
    files = {"src/pkg/mod.py": [C("Widget", 1, 9, M("render", 2, 3))]}
    if with_class:
        files["x.py"] = [C("pkg", 1, 9, M("mod", 2, 3))]
    assert tree_index(files)._resolve("pkg.mod") == want


@pytest.mark.parametrize("text, want", [
    ("pkg.mod.Widget.render", ["src/pkg/mod.py::Widget#Class.render#Method"]),
    ("pkg.mod.Widget", ["src/pkg/mod.py::Widget#Class"]),
    ("pkg.Helper", ["src/pkg/__init__.py::Helper#Class"]),
    ("pkg", []),  # no ".": neither dotted step
    ("pkg/mod.Widget", []),  # a "/" skips the module path
])
def test_module_paths_try_the_longest_head_first(tree_index, text, want):
    ix = tree_index({"src/pkg/mod.py": [C("Widget", 1, 9, M("render", 2, 3))],
                     "src/pkg/__init__.py": [C("Helper", 1, 5)]})
    assert ix._resolve(text) == want


@pytest.mark.parametrize("text", [" run", "run ", "zzz", "m.py::zzz", "zzz.m", "m.py:zzz"])
def test_nothing_is_trimmed_and_a_miss_is_empty(tree_index, text):
    ix = tree_index({"m.py": [F("run", 1, 2)]})
    assert ix._resolve(text) == []
    assert ix._resolve_one(text) is None


def test_an_empty_text_holds_every_label(tree_index):
    ix = tree_index({"m.py": [F("run", 1, 2)]})
    assert ix._resolve("") == ["m.py::<module>", "m.py::run#Function"]


@pytest.mark.parametrize("text", ["a#Class::\ud800#Method", "src/pkg/mod.py::Widget#Class\udcff", "\ud800#Class.x",
                                  "mod.py:\ud800", "\x00::#", "#", "::", ".", ":", "..", "a.b."])
def test_a_text_of_any_content_never_raises(runs, text):
    ids = runs._resolve(text)
    assert all(i in runs.nodes for i in ids) and len(set(ids)) == len(ids)
    runs._resolve_one(text)
    runs.search_symbols(text)
    runs._resolve_binding(text)


def test_a_leading_space_can_meet_a_label(tree_index):
    ix = tree_index({"m.py": [F("run", 1, 2), F("do run", 3, 4, q="do_run#Function")]})
    assert ix._resolve(" run") == ["m.py::do_run#Function"]


def test_full_unicode_lower_casing(tree_index):
    ix = tree_index({"m.py": [F("STRASSE\u0130", 1, 2, q="s1#Function"), F("\u03a3\u03a3", 3, 4, q="s2#Function")]})
    assert ix._resolve("strasse\u0069\u0307") == ["m.py::s1#Function"]
    assert ix._resolve("\u03c3\u03c2") == ["m.py::s2#Function"]  # the final sigma rule


# --- the single-symbol resolver ---------------------------------------------------


@pytest.fixture
def runs(tree_index):
    return tree_index({"src/pkg/mod.py": [C("Widget", 1, 9, M("run", 2, 3))],
                       "lib/mod.py": [C("Widget", 1, 9, M("run", 2, 3))],
                       "src/amod.py": [C("Widget", 1, 9, M("run", 2, 3))],
                       "r.py": [F("rerun", 5, 6)]})


def test_resolve_one_gives_the_row_of_a_single_match(runs, same):
    same(runs._resolve_one("SRC\\PKG\\MOD.PY::Widget.run"), runs._brief("src/pkg/mod.py::Widget#Class.run#Method"))


def test_resolve_one_gives_an_ambiguity_map(runs, same):
    want = ["src/pkg/mod.py::Widget#Class.run#Method", "lib/mod.py::Widget#Class.run#Method"]
    same(runs._resolve_one("mod.py::Widget.run"), {"ambiguous": [runs._brief(i) for i in want]})


def test_resolve_one_of_exact_labels_in_two_cases(tree_index, same):
    ix = tree_index({"r.py": [F("run", 1, 2), F("Run", 3, 4, q="Run2#Function"), F("rerun", 5, 6)]})
    same(ix._resolve_one("run"), {"ambiguous": [ix._brief("r.py::run#Function"), ix._brief("r.py::Run2#Function")]})


def test_resolve_one_keeps_the_first_20_in_resolution_order(tree_index, same):
    ix = tree_index({f"d{n:02}/m.py": [F("dup", 1, 2)] for n in range(25)})
    ids = ix._resolve("dup")
    assert len(ids) == 25 and ids == sorted(ids)
    same(ix._resolve_one("dup"), {"ambiguous": [ix._brief(i) for i in ids[:20]]})


def test_resolve_one_shows_the_hosts_observed_stamp(runs):
    ix = runs
    ix.apply_observed({"dynamic": [{"callee": "r.py::rerun#Function"}]})
    row = ix._resolve_one("rerun")
    assert row["observed"] is ix.nodes["r.py::rerun#Function"]["observed"]


# --- name arguments ------------------------------------------------------------


@pytest.mark.parametrize("method", ["_resolve", "_resolve_one", "_resolve_line_locator", "_resolve_binding"])
@pytest.mark.parametrize("bad", [None, ["run"], {"run": 1}, b"run"])
def test_a_name_that_is_no_text_raises_type_error(runs, method, bad):
    with pytest.raises(TypeError, match="name_or_id|text"):
        getattr(runs, method)(bad)


@pytest.mark.parametrize("number, want", [(5, ["n.py::five#Function"]), (2.5, ["n.py::half#Function"]), (7, [])])
def test_a_number_is_resolved_as_its_printed_form(tree_index, number, want):
    ix = tree_index({"n.py": [F("5", 1, 2, q="five#Function"), F("2.5", 3, 4, q="half#Function")]})
    assert ix._resolve(number) == want
    assert (ix._resolve_one(number) is None) == (not want)


# --- the line locator ----------------------------------------------------------


@pytest.fixture
def lines(tree_index):
    return tree_index({
        "x.py": [F("top", 5, 8), C("C", 10, 30, M("m", 12, 20)), F("f", 40, 50, F("g", 44, 44)),
                 C("K", 60, 60, M("k", 60, 60))],
        "y.py": [F("same", 35, 35)],
        "pkg/z.py": [F("z", 50, 55)],
        "a/w.py": [F("w", 1, 90)],
        "b/w.py": [F("w", 1, 90)],
    })


@pytest.mark.parametrize("text, want", [
    ("x.py:15", "x.py::C#Class.m#Method"),
    ("x.py:10", "x.py::C#Class"),
    ("x.py:25", "x.py::C#Class"),
    ("x.py:35", "x.py::<module>"),  # between functions; y.py's symbol is never a candidate
    ("x.py:0", "x.py::<module>"),
    ("x.py:101", "x.py::<module>"),
    ("x.py:99999999999999999999999", "x.py::<module>"),
    ("x.py:44", "x.py::f#Function.g#Function"),
    ("x.py:60", "x.py::K#Class"),  # equal spans: table order
    ("x.py:007", "x.py::top#Function"),
    ("pkg/z.py:53", "pkg/z.py::z#Function"),
    ("pkg\\z.py:53", "pkg/z.py::z#Function"),
    ("z.py:53", "pkg/z.py::z#Function"),
    ("w.py:53", None),  # a shared basename
    ("x.py", None), ("x.py:", None), ("x.py: 53", None), ("x.py:53 ", None), ("x.py:-3", None),
    ("x.py:12:5", None), ("X.PY:12", None), ("nope.py:1", None), (":12", None),
])
def test_line_locator(lines, text, want):
    assert lines._resolve_line_locator(text) == want
    if want is not None:
        assert lines._resolve(text) == [want]


# --- ids as the analyzer writes them ----------------------------------------------


@pytest.fixture(scope="module")
def analyzed(tmp_path_factory):
    import colloquy
    root = tmp_path_factory.mktemp("tree")
    (root / "shape.cpp").write_text(
        "class Square {\n public:\n  double area();\n  double side;\n};\n\n"
        "double Square::area() {\n  return side * side;\n}\n")
    (root / "Calc.cs").write_text(
        "public class Calc {\n    public int Add(int a, int b) { return a + b; }\n"
        "    public double Add(double a, double b) { return a + b; }\n}\n")
    (root / "page.js").write_text(
        'document.querySelector("#go").addEventListener("click", function () {\n'
        '  console.log("go");\n});\n')
    return colloquy.CodeIndex(terrain2.analyze_directory(str(root)))


def _one(ix, label):
    [node_id] = [i for i, n in ix.nodes.items() if n["label"] == label]
    return node_id


@pytest.mark.parametrize("text", ["Square::area", "shape.cpp::Square::area", "SHAPE.CPP::square::AREA"])
def test_analyzer_out_of_line_member(analyzed, text):
    assert analyzed._resolve(text) == [_one(analyzed, "Square::area")]


def test_analyzer_overload_without_its_hash(analyzed):
    overloads = [i for i, n in analyzed.nodes.items() if n["label"] == "Add"]
    assert len(overloads) == 2 and all("$" in i for i in overloads)
    for node_id in overloads:
        assert analyzed._resolve(node_id) == [node_id]
        assert node_id in analyzed._resolve(node_id.split("$")[0])


def test_analyzer_callback_by_its_label(analyzed):
    assert analyzed._resolve("querySelector callback") == [_one(analyzed, "querySelector callback")]


# --- the tables made once per index -------------------------------------------------


def label_model(labels, q):
    """The label step: ids whose label lower-cased equals q, else those holding it."""
    q = q.lower()
    exact = [i for i, label in labels if label.lower() == q]
    return exact or [i for i, label in labels if q in label.lower()]


@pytest.mark.parametrize("q", ["ab", "bc", "cd", "abc", "bcd", "dab", "cdab", "b", "ABCD", "Ωc", "ωcd", "x", "dx"])
def test_a_label_match_never_runs_into_the_next_label(tree_index, q):
    names = ["ab", "cd", "abc", "cdab", "Ωcd", "dX"]
    ix = tree_index({"m.py": [F(n, k + 1, k + 1, q=f"n{k}#Function") for k, n in enumerate(names)]})
    labels = [(i, n["label"]) for i, n in ix.nodes.items()]
    assert ix._resolve(q) == label_model(labels, q)


@pytest.fixture(scope="module")
def wide():
    """An index whose tables are made in several parts: 5 files of 1,200 functions."""
    import colloquy
    records = [{"path": f"d/f{n}.py", "language": "python", "line_count": 2000,
                "structure": _wide_items(n)} for n in range(5)]
    return colloquy.CodeIndex({"files": records, "edges": [], "defs": {}})


def _wide_items(n):
    return [{"type": "Class" if k % 100 == 0 else "Function", "name": f"Fn{k}",
             "qualified_name": f"Fn{k}#{'Class' if k % 100 == 0 else 'Function'}", "start_line": k + 1,
             "end_line": k + 1, "children": []} for k in range(1200)]


@pytest.mark.parametrize("text, want", [
    ("d/f4.py::Fn1199#Function", ["d/f4.py::Fn1199#Function"]),
    ("f4.py::Fn1199", ["d/f4.py::Fn1199#Function"]),
    ("F3.PY::FN700", ["d/f3.py::Fn700#Class"]),
    ("d/f3.py:701", ["d/f3.py::Fn700#Class"]),
    ("f0.py:1200", ["d/f0.py::Fn1199#Function"]),
    ("f2.py:1201", ["d/f2.py::<module>"]),
    ("f2.Fn5", ["d/f2.py::Fn5#Function"]),  # the module path of the file
    ("fn1199", [f"d/f{n}.py::Fn1199#Function" for n in range(5)]),
])
def test_answers_in_every_part_of_a_large_table(wide, text, want):
    assert wide._resolve(text) == want


@pytest.mark.parametrize("q", ["n119", "N1199", "fn11", "9", "f1", "zz"])
def test_partial_labels_of_a_large_table_in_table_order(wide, q):
    labels = [(i, n["label"]) for i, n in wide.nodes.items()]
    assert wide._resolve(q) == label_model(labels, q)


def short_id_model(ids, text):
    """The short-id step: an id one of whose forms (itself, without its tags;
    slashed and lower-cased) is a needle's, or ends with "/" and it."""
    def norm(s):
        return s.replace("\\", "/").lower()

    needles = {norm(text), norm(terrain2.strip_uid_tags(text))}
    return [i for i in ids if any(f == n or f.endswith("/" + n)
                                  for f in (norm(i), norm(terrain2.strip_uid_tags(i))) for n in needles)]


ODD_TAGS = ["K#Class$1a2b.m#Method", "K#Class$.m#Method", "K#Class$XYZ.m#Method", "K#Class12.m#Method3",
            "K#Secret.m#Method", "K#Class_.m#Method", "K#.m#Function", "K##Class.m#Method", "r#type#Function",
            "K#Class$abc123def.m#Method$0", "K#Function$fff#Method", "K#Method$g.x", "Gr\u00f6\u00dfe#Class.M#Method",
            "K#Class\u0663.m#Method", "#Class", "K#ClassMethod.m#Method"]


@pytest.mark.parametrize("q", ODD_TAGS)
def test_short_ids_of_ids_with_odd_tags(tree_index, q):
    ix = tree_index({"p/m.py": [F(f"x{k}", k + 1, k + 1, q=name) for k, name in enumerate(ODD_TAGS)]})
    ids = list(ix.nodes)
    node_id = "p/m.py::" + q
    for text in ("m.py::" + terrain2.strip_uid_tags(q), "M.PY::" + q, node_id.upper()[2:]):
        want = short_id_model(ids, text)
        assert ix._resolve(text) == want
    assert node_id in ix._resolve("M.PY::" + q)


def test_first_resolves_on_many_threads_agree(tree_index):
    import threading
    files = {f"d{n}/m.py": [C("Widget", 1, 9, M("run", 2, 3)), F("helper", 10, 12)] for n in range(30)}
    texts = ["Widget", "run", "m.py::Widget.run", "Widget.run", "d7/m.py:11", "elp", "d3.m.helper", "zz"]
    want = {t: tree_index(files)._resolve(t) for t in texts}
    for _ in range(5):
        ix = tree_index(files)
        start = threading.Barrier(len(texts))
        got = {}

        def ask(text):
            start.wait()
            got[text] = ix._resolve(text)

        threads = [threading.Thread(target=ask, args=(t,)) for t in texts]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert got == want


def test_the_index_after_a_write_resolves_as_a_fresh_one(tmp_path, monkeypatch):
    import types
    import colloquy
    monkeypatch.setenv("XDG_STATE_HOME", str(tmp_path / "state"))
    root = tmp_path / "tree"
    root.mkdir()
    (root / "a.py").write_text("class Widget:\n    def run(self):\n        return 1\n\n\ndef helper():\n    pass\n")
    (root / "b.py").write_text("def run():\n    pass\n")
    root = str(root)
    index = colloquy.CodeIndex(colloquy.terrain2.analyze_directory(root), root)
    texts = ["run", "Widget", "a.py::Widget.run", "Widget.run", "a.py:3", "a.py:7", "b.py:1", "elp", "un", "a",
             "added", "a.py::added", "a.added", "a.py:9", "zz"]
    before = [index._resolve(t) for t in texts]  # the tables of the index before are made
    session = types.SimpleNamespace(index=index, edit_config={"root": root}, exec_config=None, on_fly_shell=False,
                                    edit_snapshots=[], edited_originals={}, turn_committed_write=False,
                                    _touched_scopes=[], _scope_card_shown=True, _record_narration=lambda text: None)
    receipt = colloquy.run_index_tool(index, "edit_lines", {"path": "a.py", "start_line": 4, "mode": "insert_before",
                                                            "content": "\ndef added():\n    return 2\n"}, session)
    assert "error" not in receipt, receipt
    after = session.index
    assert after is not index
    fresh = colloquy.CodeIndex(colloquy.terrain2.analyze_directory(root), root)
    assert [after._resolve(t) for t in texts] == [fresh._resolve(t) for t in texts]
    assert [index._resolve(t) for t in texts] == before
    assert after._resolve("added") == ["a.py::added#Function"]
