"""The per-file coupling meta: contributed names, declared members, the tokens
a file's resolution may consume, and its language."""
import copy

import pytest

import terrain2


def analyzed(tmp_path, name, text):
    path = tmp_path / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")
    rec = terrain2.analyze_file(str(path), str(tmp_path))
    assert rec is not None
    return rec


PY_FILE = """\
from pkg.util import load as ld

LIMIT = 5


class Job(nn.Module):
    def run(self):
        self.store.save(café)


def main():
    handler = on_save
"""


def test_meta_of_a_python_file(tmp_path):
    rec = analyzed(tmp_path, "pkg/a.py", PY_FILE)
    meta = terrain2._file_coupling_meta(rec)
    assert list(meta) == ["def_names", "member_names", "referenced", "language"]
    assert meta == {
        "def_names": {"fn:main", "cls:Job", "mod:LIMIT"},
        "member_names": {"pkg/a.py::<module>|main", "pkg/a.py::Job#Class|run"},
        "referenced": {
            # the import statement with its keywords
            "from", "pkg", "util", "import", "load", "as", "ld",
            # the base text
            "nn", "Module",
            # the callee chain and the mention, cut at its first non-ASCII character
            "self", "store", "save", "caf",
            # a function scope's key, and the right-hand side of a name binding
            "main", "Function", "on_save",
        },
        "language": "python",
    }
    assert all(type(meta[k]) is set for k in ("def_names", "member_names", "referenced"))


def test_record_is_left_as_it_was_and_metas_are_new(tmp_path):
    rec = analyzed(tmp_path, "a.py", PY_FILE)
    before = copy.deepcopy(rec)
    first = terrain2._file_coupling_meta(rec)
    assert rec == before and list(rec) == list(before)
    second = terrain2._file_coupling_meta(copy.deepcopy(rec))
    assert second == first
    assert second["referenced"] is not first["referenced"]


@pytest.mark.parametrize("name", ["empty.py", "empty.rb", "empty.go"])
def test_empty_file(tmp_path, name):
    text = "package main\n" if name.endswith(".go") else ""
    rec = analyzed(tmp_path, name, text)
    meta = terrain2._file_coupling_meta(rec)
    assert meta == {"def_names": set(), "member_names": set(), "referenced": set(),
                    "language": rec["language"]}


RUBY_FILE = """\
class Outer::Inner
  def go; end
end
module Top
  def util; end
  module Deep
    def deep_fn; end
  end
end
class Host
  module Mixin
    def mixed; end
  end
end
"""


@pytest.mark.parametrize("name, text, def_names, member_names", [
    # one entry for a twice-defined function; a nested class registers nothing
    ("a.py", "class Box:\n    class Nested:\n        pass\ndef f():\n    pass\ndef f():\n    pass\n",
     {"cls:Box", "fn:f"}, {"a.py::<module>|f"}),
    # an impl block of a type declared in another file is no class of this one
    ("m.rs", "impl Server {\n    fn start(&self) {}\n}\nstruct Local;\nimpl Local {\n    fn make() {}\n}\n",
     {"cls:Local"}, {"m.rs::Server#Impl|start", "m.rs::Local#Struct|make"}),
    # Ruby: a qualified class name also registers its last part, and the
    # functions of top-level modules (and modules nested in them) are top level
    ("lib/o.rb", RUBY_FILE,
     {"cls:Outer::Inner", "cls:Inner", "cls:Top", "cls:Deep", "cls:Host", "fn:util", "fn:deep_fn"},
     {"lib/o.rb::Outer::Inner#Class|go", "lib/o.rb::Top#Module|util",
      "lib/o.rb::Top#Module.Deep#Module|deep_fn", "lib/o.rb::Host#Class.Mixin#Module|mixed"}),
    # a module-level binding contributes its name; one in a function does not
    ("b.py", "LIMIT = 5\ndef f():\n    INNER = 6\n", {"mod:LIMIT", "fn:f"}, {"b.py::<module>|f"}),
])
def test_contributed_and_member_names(tmp_path, name, text, def_names, member_names):
    meta = terrain2._file_coupling_meta(analyzed(tmp_path, name, text))
    assert meta["def_names"] == def_names
    assert meta["member_names"] == member_names


def test_ruby_name_rules_follow_the_language(tmp_path):
    rec = analyzed(tmp_path, "o.rb", RUBY_FILE)
    rec["language"] = "python"
    assert terrain2._file_coupling_meta(rec)["def_names"] == {"cls:Outer::Inner", "cls:Top", "cls:Host"}


@pytest.mark.parametrize("name, text, scope_tokens, def_tokens", [
    ("a.py", "def f():\n    x = Foo.bar\n", {"f", "Function"}, set()),           # attribute
    ("a.py", "def f():\n    x = bar\n", {"f", "Function"}, {"bar"}),              # name
    ("a.py", "def f():\n    x = table[key]\n", {"f", "Function"}, {"table", "key"}),  # subscript
    ("a.py", "def f():\n    conn = Connection(url)\n", {"f", "Function"}, {"Connection"}),
    ("a.py", "def f():\n    conn = pool.get()\n", {"f", "Function"}, set()),
    ("a.py", "def f():\n    n = a + b\n", {"f", "Function"}, set()),             # expression
    ("a.cpp", "void f() {\n  auto p = new Parser<T>(a);\n}\n", {"f", "Function0"}, {"Parser"}),
    ("a.go", "package main\nfunc f() {\n\tv := Point{1, 2}\n}\n", {"f", "Function"}, {"Point"}),
    ("a.rb", "def f\n  c = Net::Client.new(host)\nend\n", {"f", "Function"}, {"Client"}),
    # a module-level binding adds no scope tokens
    ("a.py", "h = on_save\n", set(), {"on_save"}),
])
def test_definition_tokens(tmp_path, name, text, scope_tokens, def_tokens):
    rec = analyzed(tmp_path, name, text)
    # Only the definitions are left to contribute tokens.
    for key in ("calls", "mentions", "imports"):
        rec.pop(key, None)
    assert terrain2._file_coupling_meta(rec)["referenced"] == scope_tokens | def_tokens


def test_base_texts_at_any_depth(tmp_path):
    rec = analyzed(tmp_path, "a.py", "class A(Base[T]):\n    class B(mixins.Json):\n        pass\n")
    assert terrain2._file_coupling_meta(rec)["referenced"] == {"Base", "T", "mixins", "Json"}


def item(name, typ, qn, children=(), **extra):
    return dict(name=name, qualified_name=qn, type=typ, children=list(children), **extra)


def test_missing_and_null_optional_keys_read_as_empty():
    rec = {
        "path": "a.py",
        "structure": None,
        "calls": [{"caller": "<module>"}, {"callee": None}],
        "mentions": [{}],
        "imports": [{"source": None}],
        "_scope_defs": {"<module>": None, "g": {"x": [{"kind": "name"}, {"kind": "name", "rhs": None}]}},
    }
    assert terrain2._file_coupling_meta(rec) == {
        "def_names": set(), "member_names": set(), "referenced": {"g"}, "language": ""}
    rec = {"path": "a.py", "language": "python",
           "structure": [item("C", "Class", "C#Class", extends=None), item("D", "Class", "D#Class", extends=[])]}
    assert terrain2._file_coupling_meta(rec)["referenced"] == set()


@pytest.mark.parametrize("rec", [
    {},
    {"language": "python", "structure": []},
    {"path": "a.py", "structure": [item("f", "Function", "f#Function")]},
    *({"path": "a.py", "language": "python",
       "structure": [item("C", "Class", "C#Class", [{k: v for k, v in item("m", "Method", "C#Class.m#Method").items()
                                                      if k != missing}])]}
      for missing in ("qualified_name", "type", "name", "children")),
])
def test_not_a_file_pass_record_raises_key_error(rec):
    before = copy.deepcopy(rec)
    with pytest.raises(KeyError):
        terrain2._file_coupling_meta(rec)
    assert rec == before


@pytest.mark.parametrize("rec", [
    [],
    {"path": "a.py", "calls": [{"callee": 5}]},
    {"path": "a.py", "_scope_defs": {"f": {"x": [{"kind": "name", "rhs": ["a"]}]}}},
    {"path": "a.py", "language": "python", "structure": [item("C", "Class", "C#Class", extends="Base")]},
])
def test_values_of_the_wrong_type_raise_type_error(rec):
    with pytest.raises(TypeError):
        terrain2._file_coupling_meta(rec)
