import pytest

import terrain2 as t


@pytest.fixture
def synth(root):
    """synth(lang, src, taken=()): the function-expression items synthesized for src."""
    def run(lang, src, taken=()):
        return t.synthesize_function_expressions(root(lang, src), lang, set(taken))
    return run


def names(items):
    return [i["name"] for i in items]


def test_record_whole_and_key_order(synth):
    src = "const foo = function () {};"
    start = src.index("function")
    assert synth("javascript", src) == [
        {"name": "foo", "qualified_name": "foo", "type": "Function", "name_inferred": True, "start_line": 1,
         "end_line": 1, "start_byte": start, "end_byte": len(src) - 1, "children": [], "parameters": []}]


@pytest.mark.parametrize("lang, src, expected", [
    ("javascript", "const f = function g(a, b) {};", ["g"]),
    ("javascript", "obj.handler = function (e) {};", ["obj.handler"]),
    ("javascript", "x = { onClick: function () {}, 'quoted': function () {} };", ["onClick", "quoted"]),
    ("javascript", "export default function () {}", ["default"]),
    ("javascript", "setTimeout(function () {}, 10);", ["setTimeout callback"]),
    ("javascript", "promise.then(function (v) {});", ["then callback"]),
    ("javascript", "a" * 41 + "(function () {});", []),
    ("javascript", "(function () { const h = function () {}; })();", ["h"]),
    ("javascript", "const outer = function () { const inner = function () {}; };", ["outer", "inner"]),
    ("python", "sorted(xs, key=lambda x: x)", []),
    ("python", "map(lambda x: x + 1, xs)", ["map callback"]),
    ("go", "package p\nfunc main() { go func() {}() }\n", []),
    ("java", "class A { Runnable r = () -> {}; }", []),
    ("rust", "fn main() { let f = |x| x; }", []),
    ("cpp", "auto f = [](int x) { return x; };", []),
])
def test_names(lang, src, expected, synth):
    assert names(synth(lang, src)) == expected


def test_parameters_and_signature_rule(synth):
    (g,) = synth("javascript", "const f = function g(a, b) {};")
    assert g["parameters"] == ["a", "b"] and "signature" not in g and g["name_inferred"] is True
    (f,) = synth("python", "f = lambda x: x")
    assert (f["parameters"], f["signature"]) == (["x"], "x")
    (h,) = synth("go", "package p\nfunc main() { handler := func(w Writer, r *Request) {} }\n")
    assert (h["name"], h["parameters"], h["signature"]) == ("handler", ["w", "r"], "(w Writer, r *Request)")
    (d,) = synth("javascript", "const d = function (a = 1) {};")
    assert (d["signature"], d["param_defaults"]) == ("(a = 1)", {"a": "1"})


def test_csharp_local_function_keeps_its_own_name(synth):
    items = synth("csharp", "class A { void M() { int Local(int x) { return x; } } }")
    assert names(items) == ["Local"] and items[0]["name_inferred"] is True


def test_taken_start_byte_skips_but_nested_still_examined(synth):
    src = "const outer = function () { const inner = function () {}; };"
    assert names(synth("javascript", src, {src.index("function")})) == ["inner"]


def test_through_analyze_file_renested(tmp_path):
    p = tmp_path / "a.js"
    p.write_text("setTimeout(function () {}, 10);\n"
                 "const outer = function () { const inner = function () {}; };\n"
                 "(function () { x = 1; })();\n")
    rec = t.analyze_file(str(p))
    assert rec["structure"] == [
        {"name": "setTimeout callback", "qualified_name": "setTimeout callback#Function", "type": "Function",
         "name_inferred": True, "start_line": 1, "end_line": 1, "parameters": [], "children": []},
        {"name": "outer", "qualified_name": "outer#Function", "type": "Function", "name_inferred": True,
         "start_line": 2, "end_line": 2, "parameters": [],
         "children": [{"name": "inner", "qualified_name": "outer#Function.inner#Function", "type": "Function",
                       "name_inferred": True, "start_line": 2, "end_line": 2, "parameters": [],
                       "children": []}]},
    ]


def test_bad_taken_value(synth):
    with pytest.raises(TypeError):
        synth("javascript", "const f = function () {};", ["x"])
