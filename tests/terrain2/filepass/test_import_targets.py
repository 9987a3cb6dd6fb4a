import pytest

import terrain2

CASES = [
    # python
    ("from . import (a,\n    b as c,\n)", "python", [".a", ".b"]),
    ("from .. import a, b as c", "python", ["..a", "..b"]),
    ("from .. import x", "python", ["..x"]),
    ("from . import x as y", "python", [".x"]),
    ("from . import *", "python", [".*"]),
    ("from __future__ import annotations", "python", ["__future__"]),
    ("from x import (a, b)", "python", ["x"]),
    ("from a.b import c", "python", ["a.b"]),
    ("from .pkg import x", "python", [".pkg"]),
    ("import a.b.c as d, e", "python", ["a.b.c", "e"]),
    ("import a, b as c", "python", ["a", "b"]),
    ("  import a, b as c", "python", []),
    ("from . import ", "python", ["."]),
    ("x = 1", "python", []),
    # quoted: scripts, ruby, go, c family
    ('import x from "./a"', "javascript", ["./a"]),
    ("const y = require('./b')", "typescript", ["./b"]),
    ('import "./side.css"', "tsx", ["./side.css"]),
    ("import x from `./a`", "javascript", []),
    ("import a from \"x'y\"", "javascript", ["x"]),
    ("import {\n  a,\n} from './m'", "javascript", ["./m"]),
    ("require_relative 'support'", "ruby", ["support"]),
    ('import (\n\t"fmt"\n\tex "os/exec"\n)', "go", ["fmt", "os/exec"]),
    ("import `fmt`", "go", []),
    ("#include <stdio.h>", "c", ["stdio.h"]),
    ('#include "util/x.h"', "cpp", ["util/x.h"]),
    ("#include MACRO_NAME", "c", []),
    # path: java, csharp
    ("import static a.b.C.m;", "java", ["a.b.C.m"]),
    ("import a.b.*;", "java", ["a.b.*"]),
    ("import a.b.*; ", "java", ["a.b.*;"]),
    ("import a.b.C;;", "java", ["a.b.C"]),
    ("import ;", "java", []),
    ("global using static A.B;", "csharp", ["A.B"]),
    ("using Lib.Text;", "csharp", ["Lib.Text"]),
    ("using Alias = A.B;", "csharp", ["A.B"]),
    ("using Alias=A.B;", "csharp", ["Alias=A.B"]),
    ("import a = b;", "java", ["a = b"]),
    # rust
    ("use crate::a::{b, c};", "rust", ["crate::a"]),
    ("pub use self::x as y;", "rust", ["self::x"]),
    ("use super::*;", "rust", ["super"]),
    ("use a::{b::{c, d}, e};", "rust", ["a::{b::{c, d}, e}"]),
    ("use std::{\n    io,\n    fmt,\n};", "rust", ["std"]),
    ("pub(crate) mod net;", "rust", ["net"]),
    ("pub(crate) mod net", "rust", ["net"]),
    ("  mod args;  ", "rust", ["args"]),
    ("use ;", "rust", []),
]


@pytest.mark.parametrize("source,language,expected", CASES)
def test_targets(source, language, expected):
    assert terrain2.parse_import_targets(source, language) == expected


@pytest.mark.parametrize("language", ["css", "html", "", None, "Python"])
def test_language_without_row_yields_nothing(language):
    assert terrain2.parse_import_targets("import os", language) == []


def test_duplicates_and_order_kept():
    go = 'import (\n"a/b"\n"c"\n"a/b"\n)'
    assert terrain2.parse_import_targets(go, "go") == ["a/b", "c", "a/b"]
    assert terrain2.parse_import_targets("import a, a", "python") == ["a", "a"]


def test_non_ascii_text():
    assert terrain2.parse_import_targets('import x from "./dé/ü"', "javascript") == ["./dé/ü"]
    assert terrain2.parse_import_targets("from . import mødul", "python") == [".mødul"]
