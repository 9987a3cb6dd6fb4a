import pytest

import terrain2 as t


@pytest.fixture
def doc(root):
    """doc(lang, src): the module doc of src."""
    return lambda lang, src: t.extract_module_doc(root(lang, src), lang)


@pytest.mark.parametrize("lang,src,expected", [
    ("python", '"""Tools for X.\n\nMore text."""\nimport os\n', "Tools for X."),
    ("python", "#!/usr/bin/env python\n'''Doc.'''\n", None),
    ("python", "# only a comment\n", None),
    ("python", "x = 1\n", None),
    ("go", "// Package foo does X.\n// More.\npackage foo\n", "Package foo does X. More."),
    ("go", "// First.\n\n// Second.\npackage foo\n", "First."),
    ("javascript", "#!/usr/bin/env node\n// Comment.\nlet x;\n", None),
    ("rust", "//! Crate docs.\nfn main() {}\n", "Crate docs."),
    # A Rust line comment holds its own line feed, so joining two of them
    # leaves an empty line between: the summary is the first one.
    ("rust", "//! Crate docs.\n//! Second line.\nfn main() {}\n", "Crate docs."),
    ("c", "/*\n * Parses the wire format.\n *\n * Details.\n */\nint x;\n", "Parses the wire format."),
    ("java", "\n\n// After blank lines.\nclass A {}\n", "After blank lines."),
    ("c", "#include <a.h>\n// Late.\n", None),
    ("ruby", "", None),
])
def test_module_doc(lang, src, expected, doc):
    assert doc(lang, src) == expected


def test_opening_block_is_also_the_first_definitions_doc(tmp_path):
    f = tmp_path / "a.go"
    f.write_text("// Server runs.\nfunc Run() {}\n")
    rec = t.analyze_file(str(f))
    assert rec["docstring"] == "Server runs." and rec["structure"][0]["docstring"] == "Server runs."


def test_null_root_and_cap(doc):
    assert t.extract_module_doc(None, "python") is None
    assert doc("go", "// " + "x" * 400 + "\npackage a\n") == "x" * 300
