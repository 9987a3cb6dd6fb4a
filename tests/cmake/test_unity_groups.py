"""The batches of a unity build (cmake/unity_groups.py): files share a batch only when
concatenating them cannot change what either means."""
import pathlib
import subprocess
import sys

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "cmake" / "unity_groups.py"


def groups(tmp_path, sources, max_files=8, max_bytes=1 << 20):
    paths = []
    for i, text in enumerate(sources):
        p = tmp_path / f"f{i}.cpp"
        p.write_text(text)
        paths.append(str(p))
    out = tmp_path / "out.groups"
    subprocess.run([sys.executable, str(SCRIPT), str(out), str(max_files), str(max_bytes), *paths],
                   check=True)
    items = out.read_text().split(";")
    got = dict(zip(items[1::2], items[::2]))
    return [got[p] for p in paths]


def together(g):
    return g[0] != "" and g[0] == g[1]


APART = {
    "same anonymous name":
        ("namespace a { namespace { int f(int x) { return x; } } }",
         "namespace a { namespace { int f(long x) { return 1; } } }"),
    "anonymous name called unqualified elsewhere":
        ("namespace a { namespace { bool exists(const char*) { return true; } } }",
         "namespace a { bool g() { return exists(\"x\"); } }"),
    "static function of the same name":
        ("static int helper() { return 1; }",
         "static int helper() { return 2; }"),
    "a type of its own used by name in the other":
        ("namespace a { struct Entry { int x; }; }",
         "namespace a { int g() { return sizeof(Entry); } }"),
    "a constant of its own":
        ("namespace a { constexpr int kLimit = 3; }",
         "namespace a { int g() { return kLimit; } }"),
    "different using-directives":
        ("namespace a { using namespace b; int f(); }",
         "namespace a { int g(); }"),
    "the same alias naming different things":
        ("namespace a { using Json = x::Json; }",
         "namespace a { using Json = y::Json; }"),
}

TOGETHER = {
    "different names":
        ("namespace a { namespace { int f() { return 1; } } }",
         "namespace a { namespace { int g() { return 2; } } }"),
    "extern functions of a shared header":
        ("namespace a { int f() { return 1; } }",
         "namespace a { int g() { return f(); } }"),
    "the same alias":
        ("namespace a { using Json = core::Json; }",
         "namespace a { using Json = core::Json; }"),
    "names in comments, strings and member calls":
        ("namespace a { namespace { int helper() { return 1; } } int f() { return helper(); } }",
         "// helper\nnamespace a { int g(S& s) { return s.helper() + (R\"x(helper)x\")[0]; } }"),
}


@pytest.mark.parametrize("case", sorted(APART))
def test_files_that_could_change_each_other_stay_apart(tmp_path, case):
    assert not together(groups(tmp_path, APART[case]))


@pytest.mark.parametrize("case", sorted(TOGETHER))
def test_independent_files_share_a_batch(tmp_path, case):
    assert together(groups(tmp_path, TOGETHER[case]))


def test_a_file_with_a_macro_compiles_alone(tmp_path):
    assert groups(tmp_path, ["#define X 1\nint f();", "int g();"])[0] == ""


def test_batches_respect_the_file_and_byte_limits(tmp_path):
    sources = [f"namespace a {{ int f{i}(); }}" for i in range(5)]
    assert len(set(groups(tmp_path, sources, max_files=2))) == 3
    assert len(set(groups(tmp_path, sources, max_bytes=len(sources[0]) * 2))) == 3
