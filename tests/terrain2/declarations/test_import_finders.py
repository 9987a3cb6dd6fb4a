import pytest

import terrain2

FINDERS = (terrain2.find_require_imports, terrain2.find_statement_imports,
           terrain2.find_call_based_imports, terrain2.find_reexport_imports)


def rec(source, wildcard=False):
    return {"source": source, "is_wildcard": wildcard}


def sources(records):
    return [r["source"] for r in records]


@pytest.mark.parametrize("lang,src", [
    ("python", "import os\nrequire('x')\n"),
    ("go", 'package m\nimport "fmt"\n'),
    ("java", "import a.b.C;\nclass A {}\n"),
])
def test_unserved_languages_give_empty_lists(lang, src, root):
    r = root(lang, src)
    for finder in FINDERS:
        assert finder(r, lang) == []


def test_finders_only_serve_their_languages(root):
    js = root("javascript", "const a = require('a');\nexport * from './m';\n")
    assert terrain2.find_statement_imports(js, "javascript") == []
    assert terrain2.find_call_based_imports(js, "javascript") == []
    # The same tree under another language name is not walked.
    assert terrain2.find_require_imports(js, "python") == []
    assert terrain2.find_reexport_imports(js, "ruby") == []
    rb = root("ruby", "require 'json'\n")
    assert terrain2.find_require_imports(rb, "ruby") == []


def test_require_record_form(root):
    out = terrain2.find_require_imports(root("javascript", "const fs = require('fs');\n"), "javascript")
    assert out == [rec("fs = require('fs')")]
    assert list(out[0]) == ["source", "is_wildcard"]


@pytest.mark.parametrize("src,expected", [
    ("const {\n  readFile,\n\n  writeFile\n} = require(\"fs\");\n", ['{ readFile, writeFile } = require("fs")']),
    ("require('./setup');\n", ["require('./setup')"]),
    ("require('./setup')\n", ["require('./setup')"]),
    ("require('./setup') ;;\n", ["require('./setup')"]),
    ("const a = require('a'), b = require('b');\n", ["a = require('a')", "b = require('b')"]),
    ("let x = require(/* why */ 'x', opts);\n", ["x = require(/* why */ 'x', opts)"]),
    ("function f() {\n  var inner = require('inner');\n}\nrequire('after');\n",
     ["inner = require('inner')", "require('after')"]),
    # Not bound by a declarator or a bare statement.
    ("obj.mod = require('a');\n", []),
    ("mod = require('a');\n", []),
    ("const m = await require('a');\n", []),
    ("const v = require('a').version;\n", []),
    ("use(require('a'));\n", []),
    ("const p = (require('a'));\n", []),
    # Argument shapes.
    ("require();\n", []),
    ("const m = require(name);\n", []),
    ("const m = require('a', 'b');\n", []),
    ("const m = require(`a`);\n", []),
    # A require method of some object does not count.
    ("const m = module.require('a');\n", []),
])
def test_require_imports(src, expected, root):
    assert sources(terrain2.find_require_imports(root("javascript", src), "javascript")) == expected


def test_require_keeps_type_annotation_and_serves_typescript_and_tsx(root):
    src = "const cfg: Config = require('./cfg');\n"
    for lang in ("typescript", "tsx"):
        assert terrain2.find_require_imports(root(lang, src), lang) == [rec("cfg: Config = require('./cfg')")]


def test_require_decodes_bad_bytes_with_replacement(root):
    out = terrain2.find_require_imports(root("javascript", b"const s = require('\xff');\n"), "javascript")
    assert out == [rec("s = require('\ufffd')")]


@pytest.mark.parametrize("src,expected", [
    ("export * from './m';\n", [rec("export * from './m';", True)]),
    ("export * as ns from \"./m\"\n", [rec('export * as ns from "./m"', True)]),
    ("export { a, b as c } from './m';\n", [rec("export { a, b as c } from './m';")]),
    ("export {\n  a,\n  b\n} from './m';\n", [rec("export { a, b } from './m';")]),
    # No from clause: nothing is pulled from another module.
    ("export { a };\nexport const x = 1;\nexport default foo;\nexport function f() {}\n", []),
    # The star test looks before the first "from" of the text, wherever it is.
    ("export { a /* * */ } from './m';\n", [rec("export { a /* * */ } from './m';", True)]),
    ("export { fromage /* * */ } from './m';\n", [rec("export { fromage /* * */ } from './m';")]),
])
def test_reexport_imports(src, expected, root):
    assert terrain2.find_reexport_imports(root("javascript", src), "javascript") == expected


def test_reexport_typescript_in_document_order(root):
    src = "export * from './a';\nexport type { T } from './t';\nexport { b } from './b';\n"
    assert terrain2.find_reexport_imports(root("typescript", src), "typescript") == [
        rec("export * from './a';", True), rec("export type { T } from './t';"), rec("export { b } from './b';")]


@pytest.mark.parametrize("src,expected", [
    ("require 'json'\nrequire_relative(\"lib/util\")\n", ["require 'json'", 'require_relative("lib/util")']),
    ("load 'tasks.rb'\nautoload :X, 'x'\n", []),
    ("Kernel.require 'set'\n", ["Kernel.require 'set'"]),
    # Two matching calls starting at one byte: only the enclosing one.
    ("require('a').require('b')\n", ["require('a').require('b')"]),
    ("def setup\n  require   'deep'\nend\n", ["require 'deep'"]),
    ("require_relative 'a' if x\n", ["require_relative 'a'"]),
])
def test_ruby_call_based_imports(src, expected, root):
    out = terrain2.find_call_based_imports(root("ruby", src), "ruby")
    assert out == [rec(s) for s in expected]


def test_c_and_cpp_includes(root):
    src = ('#include <stdio.h>\n#ifdef WIN\n#include "win.h"\n#else\n#  include   "posix.h"\n#endif\n'
           'void f(void) {\n#include "body.inc"\n}\n')
    expected = [rec("#include <stdio.h>"), rec('#include "win.h"'), rec('# include "posix.h"'),
                rec('#include "body.inc"')]
    assert terrain2.find_statement_imports(root("c", src), "c") == expected
    assert terrain2.find_statement_imports(root("cpp", src), "cpp") == expected


def test_csharp_usings_inside_and_outside_namespaces(root):
    src = ("using System;\nusing IO = System.IO;\nnamespace App {\n  using static System.Math;\n"
           "  namespace Inner { using X.Y; }\n}\n")
    assert sources(terrain2.find_statement_imports(root("csharp", src), "csharp")) == [
        "using System;", "using IO = System.IO;", "using static System.Math;", "using X.Y;"]


def test_rust_module_declarations(root):
    src = "mod a;\npub mod b;\npub(crate) mod c;\nmod inline {\n    mod nested;\n    fn f() {}\n}\n"
    assert terrain2.find_statement_imports(root("rust", src), "rust") == [
        rec("mod a;"), rec("pub mod b;"), rec("pub(crate) mod c;"), rec("mod nested;")]


def test_finders_return_fresh_lists(root):
    r = root("rust", "mod a;\n")
    first = terrain2.find_statement_imports(r, "rust")
    first.append("x")
    assert terrain2.find_statement_imports(r, "rust") == [rec("mod a;")]
