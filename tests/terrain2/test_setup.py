import re
import threading

import deepcall
import languages
import pinmark
import terrain2

TABLES = [n for n in dir(languages) if n.isupper() or (n.startswith("_") and n[1:2].isupper())]


def test_tables_are_the_languages_objects():
    shared = [n for n in TABLES if n != "KWARG_SEPARATORS"]
    assert len(shared) == 55
    for name in shared:
        assert getattr(terrain2, name) is getattr(languages, name), name
    assert not hasattr(terrain2, "KWARG_SEPARATORS")
    assert terrain2.DEFAULT_SKIP_DIRS is languages.DEFAULT_SKIP_DIRS
    for name in ("_JS_FN_TYPES", "_JS_CLASS_TYPES", "_JS_PATTERN_TYPES"):
        assert hasattr(terrain2, name)


def test_borrowed_functions():
    import langpack
    for name in ("get_parser", "process", "ProcessConfig"):
        assert getattr(terrain2, name) is getattr(langpack, name)
    assert terrain2._css_shaped is pinmark._css_shaped
    assert terrain2._string_content is pinmark._string_content
    assert terrain2.on_deep_call is deepcall.on_deep_call


def test_caps_and_sets():
    assert terrain2.FUNCTION_KINDS == ("Function", "Method")
    caps = dict(BODY_MAX_PER_SCOPE=40, MAX_ANALYZED_LINE=10000, DOC_MAX_CHARS=300, DECORATOR_MAX_CHARS=120,
                ARG_MAX_CHARS=60, ARGS_MAX_CHARS=120, FIELD_MAX_CHARS=120, FIELDS_MAX_COUNT=60,
                CALLS_MAX_PER_SCOPE=40, THIRD_PARTY_IMPORTS_MAX=60, THIRD_PARTY_LIBS_MAX=40,
                UNRESOLVED_IMPORTS_MAX=60, OTHER_FILES_MAX=300, SKIPPED_DIRS_MAX=50)
    for k, v in caps.items():
        assert getattr(terrain2, k) == v, k
    assert terrain2.UID_OVERLOAD_LANGS == {"java", "cpp", "csharp"}
    assert terrain2._COHORT_LANGS == {"rust", "c", "cpp", "ruby"}
    assert terrain2._RUBY_ACCESSOR_CALLS == {"attr_accessor": ("r", "w"), "attr_reader": ("r",),
                                             "attr_writer": ("w",)}
    assert list(terrain2._RUBY_ACCESSOR_CALLS) == ["attr_accessor", "attr_reader", "attr_writer"]
    assert terrain2._IMPORT_EXT_CANDIDATES == (".py", ".js", ".jsx", ".mjs", ".ts", ".tsx", ".go", ".java",
                                               ".cs", ".c", ".h", ".cpp", ".cc", ".hpp", ".rb")
    assert terrain2._MISSING is not None and terrain2._MISSING != None  # noqa: E711


def test_patterns():
    assert terrain2._STYLE_BLOCK_RE.flags & re.DOTALL
    assert terrain2._STYLE_BLOCK_RE.findall("<style a>x\ny</style><style>z</style>") == ["x\ny", "z"]
    matching = [i for i, p in enumerate(terrain2._CTOR_RHS_RES) if p.search("Foo.new(1)")]
    assert matching == [2]
    assert terrain2._CTOR_RHS_RES[2].search("Foo.new(1)").group(1) == "Foo"
    assert not any(p.search("foo.new") for p in terrain2._CTOR_RHS_RES)
    for tag in ("#Method$0a1b2c", "#Function2", "#Class"):
        assert terrain2._UID_TAG_RE.fullmatch(tag), tag
    assert terrain2._RUST_LOCAL_USE.match("pub(crate) use crate::x;")
    assert not terrain2._RUST_LOCAL_USE.match("use std::io;")
    assert terrain2._JS_MARKERS_RE.search("const x = 1")
    assert not terrain2._JS_MARKERS_RE.search(".a { color: red }")


def test_doc_first_paragraph():
    first = terrain2.__doc__.split("\n\n")[0].splitlines()
    assert first == ['terrain v2 -- a "compiler for LLMs": parse source with tree-sitter and',
                     "emit a compact, English-rich MAP of the codebase. Fully self-contained;",
                     "supersedes terrain."]
    assert "Output is compact JSON by default (--pretty for humans)." in terrain2.__doc__
