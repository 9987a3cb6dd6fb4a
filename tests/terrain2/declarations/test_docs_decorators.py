import pytest

import terrain2 as t


# -- _clean_doc_text -----------------------------------------------------------

@pytest.mark.parametrize("raw,expected", [
    ('"""Summary."""', "Summary."),
    ('  r"""Raw text.\n\n    Details."""  ', "Raw text."),
    ('Rb"""two prefix letters"""', "two prefix letters"),
    ("'''Single-quoted triple.'''", "Single-quoted triple."),
    ('"plain quotes"', '"plain quotes"'),
    ('"""\n    First line\n    continues.\n\n    Second paragraph.\n    """', "First line continues."),
    ('"""a   b\tc"""', "a   b\tc"),
    # Each end is tested on its own.
    ('"""only an opening', "only an opening"),
    ("/**\n * Adds two numbers.\n * @param a first\n *\n * @return sum\n */", "Adds two numbers. @param a first"),
    ("/* a */ b */", "a */ b"),
    ("x /* y", "x /* y"),
    ("// one\n// two", "one two"),
    ("# heading\n## sub", "heading sub"),
    ("//! inner doc", "inner doc"),
    ("/// <summary>\n/// Adds.\n/// </summary>", "<summary> Adds. </summary>"),
    ("=begin\nDoes it.\n=end", "=begin Does it. =end"),
    ("=begin\nDoes it.\n\n=end", "=begin Does it."),
    # Markers go once each, in the order / * # !.
    ("#/etc/hosts", "/etc/hosts"),
    ("/*! keep */", "keep"),
    ("// * bullet", "* bullet"),   # a blank stops the marker run
    ("  *  /usr/bin path", "/usr/bin path"),
    # Every line boundary of the host's splitlines counts.
    ("one\x0btwo", "one two"),
    ("one\u2028two", "one two"),
    ("one\x0c\x0ctwo", "one"),
    ("one\r\n\r\ntwo", "one"),
    ("one\x1ctwo\x85three", "one two three"),
    # Every leading prefix letter goes, even off a word.
    ("fubar", "ar"),
    ("\u3000doc\u3000", "doc"),
    # Nothing left.
    ("", None),
    ("  \n\t ", None),
    ("rb", None),
    ('f""""""', None),
    ("////////\n********", None),
    ("#\n#\n", None),
])
def test_clean_doc_text(raw, expected):
    assert t._clean_doc_text(raw) == expected


def test_clean_doc_text_cap():
    assert t._clean_doc_text('"""' + "x" * 300 + '"""') == "x" * 300
    assert t._clean_doc_text('"""' + "é" * 301 + '"""') == "é" * 300
    # The cut comes after joining, with nothing appended.
    assert t._clean_doc_text("# " + "a" * 200 + "\n# " + "b" * 200) == "a" * 200 + " " + "b" * 99


# -- _leading_string -----------------------------------------------------------

def test_leading_string(root, find):
    assert t._leading_string(None) is None
    assert t._leading_string(root("python", "")) is None
    assert t._leading_string(root("python", 'r"""Mod."""\nx = 1\n')) == 'r"""Mod."""'
    body = find(root("python", "def f():\n    'doc'\n    return 1\n"), "block")
    assert t._leading_string(body) == "'doc'"
    # Only the first statement, and only a plain string.
    assert t._leading_string(root("python", '# c\n"""Mod."""\n')) is None
    assert t._leading_string(root("python", 'x = 1\n"""late"""\n')) is None
    assert t._leading_string(root("python", '"a" "b"\n')) is None
    assert t._leading_string(root("python", 'f"{x}"\n')) == 'f"{x}"'


# -- extract_doc ---------------------------------------------------------------

PY = '''\
# a comment above is never used
def raw():
    r"""Raw docstring.

    More.
    """

class K:
    """

    Starts on the next line
    and goes on.

    Rest.
    """

@dec
def decorated():
    """Wrapped."""

def quoted():
    "single quotes stay"

def none():
    x = 1
    """not first"""
'''


def test_extract_doc_python(root, find):
    r = root("python", PY)
    raw, decorated_inner = find(r, "function_definition", 0), find(r, "function_definition", 1)
    assert t.extract_doc(raw, "python") == "Raw docstring."
    assert t.extract_doc(find(r, "class_definition"), "python") == "Starts on the next line and goes on."
    assert t.extract_doc(find(r, "decorated_definition"), "python") == "Wrapped."
    assert t.extract_doc(decorated_inner, "python") == "Wrapped."
    assert t.extract_doc(find(r, "function_definition", 2), "python") == '"single quotes stay"'
    assert t.extract_doc(find(r, "function_definition", 3), "python") is None
    assert t.extract_doc(None, "python") is None
    # The comment path over a Python tree: the comment above raw() counts there.
    assert t.extract_doc(raw, "") == "a comment above is never used"


JS = '''\
/**
 * Adds two numbers.
 * @param a first
 *
 * @return the sum
 */
function add(a, b) {}

// first line
// second line
function joined() {}

// detached by a blank line

function detached() {}

// upper group

// lower group
function lower() {}
x = 1; // trailing remark
function trailing() {}
/* same row */ function sameRow() {}
function bare() {}
'''


def test_extract_doc_comment_blocks(root, nodes):
    r = root("javascript", JS)
    fns = {t.recover_name(n): n for n in nodes(r) if n.type == "function_declaration"}
    docs = {name: t.extract_doc(n, "javascript") for name, n in fns.items()}
    assert docs == {"add": "Adds two numbers. @param a first", "joined": "first line second line",
                    "detached": None, "lower": "lower group", "trailing": "trailing remark",
                    "sameRow": "same row", "bare": None}
    # Any language name but "python" reads comments, None included.
    assert t.extract_doc(fns["joined"], None) == "first line second line"


def test_extract_doc_comment_at_row_zero(root, find):
    r = root("javascript", "function f() {}\n")
    assert t.extract_doc(find(r, "function_declaration"), "javascript") is None


@pytest.mark.parametrize("lang,src,def_type,expected", [
    ("java", "class A {\n  /** Does things. */\n  @Override\n  public void m() {}\n}\n", "method_declaration",
     "Does things."),
    ("csharp", "class A {\n  /// <summary>\n  /// Adds.\n  /// </summary>\n  [Test]\n  void M() {}\n}\n",
     "method_declaration", "<summary> Adds. </summary>"),
    ("ruby", "=begin\nDoes it.\n=end\ndef m; end\n", "method", "=begin Does it. =end"),
    ("ruby", "# Builds.\n# Twice.\nclass K; end\n", "class", "Builds. Twice."),
    ("rust", "/// Outer doc.\n#[inline]\nfn f() {}\n", "function_item", None),
    ("rust", "#[inline]\n/// Below the attribute.\nfn f() {}\n", "function_item", "Below the attribute."),
    ("rust", "//! Inner form.\nfn f() {}\n", "function_item", "Inner form."),
    ("go", "package m\n\n// New makes one.\nfunc New() {}\n", "function_declaration", "New makes one."),
    ("c", "/* Adds. */\nint add(int a);\n", "declaration", "Adds."),
    ("cpp", "////////////\n// Banner\n////////////\nvoid f();\n", "declaration", "Banner"),
    ("cpp", "////////////\n////////////\nvoid f();\n", "declaration", None),
])
def test_extract_doc_languages(lang, src, def_type, expected, root, find):
    assert t.extract_doc(find(root(lang, src), def_type), lang) == expected


def test_extract_doc_cap(root, find):
    src = "// " + "w" * 300 + "\nfunction f() {}\n"
    assert t.extract_doc(find(root("javascript", src), "function_declaration"), "javascript") == "w" * 300
    src = "// " + "w" * 299 + " tail\nfunction f() {}\n"
    assert t.extract_doc(find(root("javascript", src), "function_declaration"), "javascript") == "w" * 299 + " "


# -- extract_decorators ----------------------------------------------------------

def test_python_decorators(root, find):
    src = '@app.route("/x",\n           methods=["GET"])\n@cache\ndef view():\n    pass\n'
    r = root("python", src)
    expected = ['@app.route("/x",\n           methods=["GET"])', "@cache"]
    assert t.extract_decorators(find(r, "decorated_definition")) == expected
    assert t.extract_decorators(find(r, "function_definition")) == expected
    plain = find(root("python", "def f(): pass\n"), "function_definition")
    assert t.extract_decorators(plain) is None
    assert t.extract_decorators(None) is None


def test_decorator_cap_and_repeats(root, find):
    long = "@d(" + "x" * 200 + ")"
    r = root("python", f"{long}\n@same\n@same\nclass A: pass\n")
    assert t.extract_decorators(find(r, "decorated_definition")) == [long[:120], "@same", "@same"]


def test_csharp_attribute_lists(root, find):
    r = root("csharp", "class A {\n  [Test]\n  [Category(\"x\"), Slow]\n  public void M() {}\n}\n")
    assert t.extract_decorators(find(r, "method_declaration")) == ["[Test]", '[Category("x"), Slow]']


def test_java_annotations_not_modifiers(root, find):
    r = root("java", "class A {\n  @Override\n  @SuppressWarnings(\"unchecked\")\n  public static final void m() {}\n"
                     "  private int n() { return 0; }\n}\n")
    assert t.extract_decorators(find(r, "method_declaration")) == ["@Override", '@SuppressWarnings("unchecked")']
    assert t.extract_decorators(find(r, "method_declaration", 1)) is None


@pytest.mark.parametrize("lang", ["typescript", "tsx"])
def test_typescript_class_and_member_decorators(lang, root, nodes, find):
    src = ('@Component({ selector: "x" })\nclass A {\n  @Input() @Other() name: string;\n'
           '  @HostListener("click")\n  onClick(): void {}\n  plain(): void {}\n}\n'
           '@Injectable()\nexport class B {}\n')
    r = root(lang, src)
    assert t.extract_decorators(find(r, "class_declaration")) == ['@Component({ selector: "x" })']
    assert t.extract_decorators(find(r, "public_field_definition")) == ["@Input()", "@Other()"]
    methods = [n for n in nodes(r) if n.type == "method_definition"]
    assert [t.extract_decorators(m) for m in methods] == [['@HostListener("click")'], None]
    assert t.extract_decorators(find(r, "class_declaration", 1)) == ["@Injectable()"]


def test_javascript_decorators(root, nodes, find):
    r = root("javascript", "@sealed\nclass A {\n  @bound\n  m() {}\n  n() {}\n}\n")
    assert t.extract_decorators(find(r, "class_declaration")) == ["@sealed"]
    methods = [n for n in nodes(r) if n.type == "method_definition"]
    assert [t.extract_decorators(m) for m in methods] == [["@bound"], None]


def test_rust_attribute_items(root, nodes):
    r = root("rust", "#[test]\n#[should_panic(expected = \"x\")]\nfn a() {}\n"
                     "#[derive(Debug)]\n/// doc between\n#[inline]\nfn b() {}\nfn c() {}\n")
    fns = [n for n in nodes(r) if n.type == "function_item"]
    assert [t.extract_decorators(f) for f in fns] == [
        ["#[test]", '#[should_panic(expected = "x")]'], ["#[inline]"], None]
