"""Definitions nested deeply: markers and docs are still found at depth, and
a file nested past the definition limit is a RecursionError row."""
import pytest

import terrain2 as t

LIMIT = 200  # kMaxDefinitionNesting
TOO_DEEP = ("parse_error", "RecursionError: maximum recursion depth exceeded")


def js(n):
    return "x.js", "".join(f"// doc {i}\nfunction f{i}() {{\n" for i in range(n)) + "}\n" * n


def ts(n):
    return "x.ts", "".join(f"class C{i} {{\n  @dec{i}\n  m{i}() {{\n" for i in range(n)) + "}\n}\n" * n


def go(n):
    return "x.go", ("package p\nfunc main() {\n" + "".join(f"f{i} := func() {{\n" for i in range(n - 1))
                    + "}\n" * (n - 1) + "}\n")


def java(n):
    return "X.java", "".join(f"/** doc {i} */\n@Ann{i}\nclass C{i} {{\n" for i in range(n)) + "}\n" * n


def csharp(n):
    return "x.cs", "".join(f"/// doc {i}\n[Attr{i}]\nclass C{i} {{\n" for i in range(n)) + "}\n" * n


def rust(n):
    return "x.rs", "".join(f"#[attr{i}]\nmod m{i} {{\n" for i in range(n)) + "}\n" * n


def python(n):
    return "x.py", "".join(" " * i + f"@dec{i}\n" + " " * i + f"def f{i}():\n" + " " * (i + 1) + f'"""doc {i}"""\n'
                           for i in range(n)) + " " * n + "pass\n"


def ruby(n):
    return "x.rb", "".join(f"module M{i}\n" for i in range(n)) + "end\n" * n


def cpp(n):
    return "x.cpp", "".join(f"// doc {i}\nstruct S{i} {{\n" for i in range(n)) + "};\n" * n


# (generator, what the item at level i carries: decorators, docstring)
SHAPES = {
    "js": (js, lambda i: (None, f"doc {i}")),
    "ts": (ts, None),
    "go": (go, lambda i: (None, None)),
    "java": (java, lambda i: ([f"@Ann{i}"], f"doc {i}")),
    "csharp": (csharp, lambda i: ([f"[Attr{i}]"], f"doc {i}")),
    "rust": (rust, lambda i: ([f"#[attr{i}]"], None)),
    "python": (python, lambda i: ([f"@dec{i}"], f"doc {i}")),
    "ruby": (ruby, lambda i: (None, None)),
    "cpp": (cpp, lambda i: (None, "doc 0" if i == 0 else None)),
}


def analyze(tmp_path, gen, n):
    name, text = gen(n)
    p = tmp_path / name
    p.write_text(text, encoding="utf-8")
    return t.classify_and_analyze(str(p), None)


def chain(structure):
    """The items from the top down along the first child."""
    out = []
    items = structure
    while items:
        out.append(items[0])
        items = items[0]["children"]
    return out


@pytest.mark.parametrize("shape", sorted(SHAPES))
def test_markers_and_docs_at_every_level(tmp_path, shape):
    gen, expect = SHAPES[shape]
    n = 60
    status, rec = analyze(tmp_path, gen, n)
    assert status == "ok"
    items = chain(rec["structure"])
    if shape == "ts":
        # Class, method, class, method ...: every method keeps its decorator.
        assert len(items) == 2 * n
        assert [it.get("decorators") for it in items[1::2]] == [[f"@dec{i}"] for i in range(n)]
    else:
        assert len(items) == n
        assert [(it.get("decorators"), it.get("docstring")) for it in items] == [expect(i) for i in range(n)]
    # Each name is its owner's name and its own, the whole way down.
    for outer, inner in zip(items, items[1:]):
        assert inner["qualified_name"] == outer["qualified_name"] + "." + inner["name"] + "#" + inner["type"]


@pytest.mark.parametrize("shape", ["java", "go", "cpp", "python", "rust"])
def test_the_nesting_limit(tmp_path, shape):
    gen = SHAPES[shape][0]
    status, rec = analyze(tmp_path, gen, LIMIT)
    assert status == "ok"
    assert len(chain(rec["structure"])) == LIMIT
    assert analyze(tmp_path, gen, LIMIT + 1) == TOO_DEEP


@pytest.mark.parametrize("shape,n", [("js", 3000), ("go", 1500), ("java", 6000), ("csharp", 3000), ("ruby", 3000),
                                     ("rust", 3000), ("cpp", 3000), ("ts", 1000)])
def test_far_too_deep_is_a_row_and_the_next_file_is_fine(tmp_path, shape, n):
    gen = SHAPES[shape][0]
    assert analyze(tmp_path, gen, n) == TOO_DEEP
    status, rec = analyze(tmp_path, gen, 3)
    assert status == "ok" and len(chain(rec["structure"])) == (6 if shape == "ts" else 3)


def test_renesting_names_each_moved_subtree_under_its_final_owner():
    # Smallest first: b moves under a, then a (holding b) under top.
    tree = [
        {"name": "top", "qualified_name": "top", "start_byte": 0, "end_byte": 100, "children": []},
        {"name": "a", "qualified_name": "a", "start_byte": 10, "end_byte": 50, "children": []},
        {"name": "b", "qualified_name": "b", "start_byte": 20, "end_byte": 30,
         "children": [{"name": "c", "qualified_name": "x.c", "start_byte": 21, "end_byte": 22, "children": []}]},
        {"name": "d", "qualified_name": "kept.d", "start_byte": 60, "end_byte": 70, "children": []},
    ]
    tree[0]["children"].append(tree.pop())  # d already inside top: its name stays
    t._renest_contained_items(tree)
    [top] = tree
    [a, d] = top["children"]
    [b] = a["children"]
    [c] = b["children"]
    assert (a["qualified_name"], b["qualified_name"], c["qualified_name"], d["qualified_name"]) == (
        "top.a", "top.a.b", "top.a.b.c", "kept.d")
