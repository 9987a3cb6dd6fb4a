"""Module aliases and name bindings from imports resolved to one file."""
import pytest

import terrain2


def imp(source, *resolved):
    return {"source": source, "resolved": list(resolved)}


def rec(path, language, *imports):
    return {"path": path, "language": language, "imports": list(imports)}


def tables(records):
    return terrain2.build_module_aliases(records), terrain2.build_name_bindings(records)


def test_python_aliases_and_bindings():
    r = rec("app.py", "python",
            imp("import os"),
            imp("import util", "pkg/util.py"),
            imp("import helpers as h", "pkg/helpers.py"),
            imp("from util import load, save as store", "pkg/util.py"),
            imp("from shapes import Circle", "a/shapes.py", "b/shapes.py"))
    aliases, bindings = tables([r])
    assert list(aliases["app.py"].items()) == [("util", "pkg/util.py"), ("h", "pkg/helpers.py")]
    assert list(bindings["app.py"].items()) == [("load", ("pkg/util.py", "load")),
                                                ("store", ("pkg/util.py", "save"))]


def test_file_that_only_aliases_has_no_binding_entry():
    aliases, bindings = tables([rec("app.py", "python", imp("import os"), imp("import util", "pkg/util.py"))])
    assert aliases == {"app.py": {"util": "pkg/util.py"}}
    assert bindings == {}


def test_javascript_forms():
    r = rec("web/main.js", "javascript",
            imp("import Widget, { render as draw } from './ui'", "web/ui.js"),
            imp("import * as shapes from './shapes'", "web/shapes.js"),
            imp("const { a, b: c } = require('./lib')", "web/lib.js"))
    aliases, bindings = tables([r])
    assert aliases == {"web/main.js": {"Widget": "web/ui.js", "shapes": "web/shapes.js"}}
    assert list(bindings["web/main.js"].items()) == [
        ("draw", ("web/ui.js", "render")), ("a", ("web/lib.js", "a")), ("c", ("web/lib.js", "b"))]


def test_typescript_and_tsx_use_the_javascript_parser():
    for lang in ("typescript", "tsx"):
        aliases, _ = tables([rec("m.ts", lang, imp("import X from './x'", "x.ts"))])
        assert aliases == {"m.ts": {"X": "x.ts"}}


def test_rust_binds_mod_declarations_only():
    r = rec("src/lib.rs", "rust", imp("mod foo;", "src/foo.rs"), imp("use crate::bar::Baz;", "src/bar.rs"))
    assert tables([r]) == ({"src/lib.rs": {"foo": "src/foo.rs"}}, {})


@pytest.mark.parametrize("language", ["go", "java", "c", "cpp", "csharp", "ruby", "cobol"])
def test_languages_without_a_parser_never_contribute(language):
    r = rec("f", language, imp("import util", "pkg/util.py"), imp("from util import load", "pkg/util.py"))
    assert tables([r]) == ({}, {})


def test_later_imports_replace_earlier_ones_in_place():
    r = rec("app.py", "python",
            imp("from a import load", "a.py"),
            imp("from b import other", "b.py"),
            imp("from b import load", "b.py"),
            imp("import x as m", "x.py"),
            imp("import y as m", "y.py"))
    aliases, bindings = tables([r])
    assert list(bindings["app.py"].items()) == [("load", ("b.py", "load")), ("other", ("b.py", "other"))]
    assert aliases == {"app.py": {"m": "y.py"}}


def test_outer_keys_follow_the_input_order():
    recs = [rec("z.py", "python", imp("import q", "q.py")), rec("a.py", "python", imp("import q", "q.py"))]
    assert list(terrain2.build_module_aliases(recs)) == ["z.py", "a.py"]


def test_empty_input_and_absent_or_null_lists():
    assert tables([]) == ({}, {})
    assert tables([{"path": "a.py", "language": "python"},
                   rec("b.py", "python", {"source": "import u", "resolved": None}, {"source": "import v"})]) == ({}, {})


def test_missing_keys():
    with pytest.raises(KeyError, match="language"):
        terrain2.build_module_aliases([{"path": "a.py", "imports": []}])
    # Source is read only for an import resolved to exactly one file.
    with pytest.raises(KeyError, match="source"):
        terrain2.build_name_bindings([rec("a.py", "python", {"resolved": ["u.py"]})])
    assert terrain2.build_name_bindings([rec("a.py", "python", {"resolved": ["u.py", "v.py"]})]) == {}
    # Path is needed only by a file that contributes.
    assert terrain2.build_module_aliases([{"language": "python", "imports": [imp("import os")]}]) == {}
    with pytest.raises(KeyError, match="path"):
        terrain2.build_module_aliases([{"language": "python", "imports": [imp("import u", "u.py")]}])


def test_records_are_not_modified():
    r = rec("app.py", "python", imp("from util import load", "pkg/util.py"))
    before = repr(r)
    tables([r])
    assert repr(r) == before
