import pytest

import terrain2


def B(alias=None, *names):
    return {"alias": alias, "names": list(names)}


PYTHON = [
    ("import os", B("os")),
    ("import a.b as c", B("c")),
    ("import a.b.c", B("a.b.c")),
    ("import a, b", B()),
    ("from m import a, b as c", B(None, ("a", "a"), ("c", "b"))),
    ("from m import (\n    a,\n    b as c,\n)", B(None, ("a", "a"), ("c", "b"))),
    ("from m import *", B()),
    ("from . import x", B(None, ("x", "x"))),
    ("from ..pkg import y as z", B(None, ("z", "y"))),
    ("  import os", B()),
    ("x = 1", B()),
]

JS = [
    ('import def from "m"', B("def")),
    ('import * as ns from "m"', B("ns")),
    ('import def, { a, b as c } from "m";', B("def", ("a", "a"), ("c", "b"))),
    ('import def, * as ns from "m"', B("def")),
    ('import $q from "jquery"', B("$q")),
    ('const x = require("p");', B("x")),
    ('let x = require ("p")', B("x")),
    ('{ a, b: c } = require("p")', B(None, ("a", "a"), ("c", "b"))),
    ('const { a = 1, b } = require("p")', B(None, ("b", "b"))),
    ('const a.b = require("p")', B()),
    ('require("p")', B()),
    ('import "./side.css"', B()),
    ('export { a } from "m"', B()),
    ('import { default as d } from "m"', B(None, ("d", "default"))),
    ('import X = require("y")', B()),
    ('import {\na,\nb as c\n} from "m"', B(None, ("a", "a"), ("c", "b"))),
    ('  import d from "m";;  ', B("d")),
]

RUST = [
    ("mod foo;", B("foo")),
    ("pub(crate) mod foo;", B("foo")),
    ("   mod foo;", B("foo")),
    ("pub mod foo", B("foo")),
    ("use a::b;", B()),
    ("mod foo { fn x() {} }", B()),
]


@pytest.mark.parametrize("source,expected", PYTHON)
def test_python(source, expected):
    assert terrain2.parse_python_import(source) == expected


@pytest.mark.parametrize("source,expected", JS)
def test_js(source, expected):
    assert terrain2.parse_js_import(source) == expected


@pytest.mark.parametrize("source,expected", RUST)
def test_rust(source, expected):
    assert terrain2.parse_rust_import(source) == expected


def test_result_shape():
    r = terrain2.parse_js_import('import d, { a } from "m"')
    assert list(r) == ["alias", "names"]
    assert type(r["names"]) is list and type(r["names"][0]) is tuple
    # Each call hands out fresh containers.
    again = terrain2.parse_js_import('import d, { a } from "m"')
    assert again == r and again is not r and again["names"] is not r["names"]


@pytest.mark.parametrize("brace,expected", [
    ("{ a, b as c }", [("a", "a"), ("c", "b")]),
    ("{a,b:c,}", [("a", "a"), ("c", "b")]),
    ("{{ a }}", [("a", "a")]),
    ("{ a = 1, ...rest, { n }, 'q', type T, b }", [("b", "b")]),
    ("{ a as b as c }", []),
    ("", []),
])
def test_js_brace(brace, expected):
    assert terrain2._parse_js_brace(brace) == expected


def test_parser_per_language():
    for lang, fn in [("python", terrain2.parse_python_import), ("javascript", terrain2.parse_js_import),
                     ("typescript", terrain2.parse_js_import), ("tsx", terrain2.parse_js_import),
                     ("rust", terrain2.parse_rust_import)]:
        assert terrain2._import_bindings_parser(lang) is fn
    for lang in ["go", "java", "csharp", "c", "cpp", "ruby", "css", "", None]:
        assert terrain2._import_bindings_parser(lang) is None
