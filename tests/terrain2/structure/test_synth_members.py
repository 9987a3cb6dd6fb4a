import textwrap

import terrain2 as t


def analyze(tmp_path, name, src):
    p = tmp_path / name
    p.write_text(textwrap.dedent(src), encoding="utf-8", newline="")
    return t.analyze_file(str(p))


def item(name, start, end, typ="Class", children=None, **extra):
    return {"name": name, "qualified_name": name, "type": typ, "start_byte": start, "end_byte": end,
            "children": [] if children is None else children, **extra}


# ---- constructors ---------------------------------------------------------

JAVA = """\
class Account {
    void run() {}
    class Inner {
        Inner( ) {}
    }
    Account() { }
    /** Makes one. */
    Account(String id) { init(id); }
}
"""


def test_java_constructors_through_the_file_pass(tmp_path):
    rec = analyze(tmp_path, "Account.java", JAVA)
    [acct] = rec["structure"]
    kids = acct["children"]
    assert [(k["name"], k["type"]) for k in kids] == [
        ("run", "Method"), ("Inner", "Class"), ("Account", "Method"), ("Account", "Method")]
    assert kids[2] == {"name": "Account", "qualified_name": "Account#Class.Account#Method0", "type": "Method",
                       "start_line": 6, "end_line": 6, "parameters": [], "children": []}
    assert kids[3] == {"name": "Account", "qualified_name": "Account#Class.Account#Method$9f60f5",
                       "type": "Method", "start_line": 8, "end_line": 8, "parameters": ["id"],
                       "signature": "(String id)", "docstring": "Makes one.", "children": []}
    # blank-only parameter list: no signature; nested class owns its constructor
    assert kids[1]["children"] == [
        {"name": "Inner", "qualified_name": "Account#Class.Inner#Class.Inner#Method0", "type": "Method",
         "start_line": 4, "end_line": 4, "parameters": [], "children": []}]
    # the constructor's own calls get it as caller
    assert [c["caller"] for c in rec["calls"]] == ["Account#Class.Account#Method$9f60f5"]


def test_csharp_static_and_defaulted_constructors(tmp_path):
    rec = analyze(tmp_path, "S.cs", "class S {\n    static S() { }\n    public S(int a = 3) { }\n}\n")
    kids = rec["structure"][0]["children"]
    assert [(k["name"], k.get("param_defaults"), k.get("signature")) for k in kids] == [
        ("S", None, None), ("S", {"a": "3"}, "(int a = 3)")]


def test_constructors_direct_order_taken_and_orphans(root):
    src = "class A { int x; A() {} }\nclass B { B(int y) {} }\n"
    r = root("java", src)
    a0 = src.index("A()")
    b0 = src.index("B(int")
    tree = [item("A", 0, src.index("}\n") + 1, children=[item("x", 10, 16, "Field")])]
    owner = tree[0]
    taken = {123}
    t.attach_constructors(r, "java", tree, taken)
    assert tree[0] is owner
    assert [c["name"] for c in owner["children"]] == ["x", "A"]  # appended after existing children
    assert owner["children"][1]["qualified_name"] == "A.A"
    assert owner["children"][1]["start_byte"] == a0
    assert taken == {123, a0}  # B's constructor has no container: not taken
    # a constructor already taken gets no second item
    t.attach_constructors(r, "java", tree, taken)
    assert len(owner["children"]) == 2
    # languages without constructor nodes leave everything alone
    t.attach_constructors(root("python", "class A:\n    pass\n"), "python", tree, taken)
    assert taken == {123, a0} and len(tree[0]["children"]) == 2
    assert b0 not in taken


# ---- Rust trait signatures --------------------------------------------------

RUST = """\
trait Greet {
    fn name(&self) -> String;
    fn hello(&self) { }
    fn count() -> usize;
    fn hello(&self);
    fn name(&self, x: i32);
}
mod m {
    trait T { fn go(&self, x: i32); }
}
extern "C" { fn abs(x: i32) -> i32; }
"""


def test_rust_trait_signatures(tmp_path):
    rec = analyze(tmp_path, "t.rs", RUST)
    greet, mod = rec["structure"]
    assert [(k["name"], k["start_line"]) for k in greet["children"]] == [("name", 2), ("hello", 3), ("count", 4)]
    assert greet["children"][0] == {"name": "name", "qualified_name": "Greet#Trait.name#Method", "type": "Method",
                                    "start_line": 2, "end_line": 2, "parameters": [], "children": []}
    assert mod["children"][0]["children"] == [
        {"name": "go", "qualified_name": "m#Module.T#Trait.go#Method", "type": "Method", "start_line": 9,
         "end_line": 9, "parameters": ["x"], "children": []}]


def test_rust_trait_signature_direct_keys_and_owner_rules(root):
    src = "trait G { fn a(&self); fn b(&self) {} }\n"
    r = root("rust", src)
    tree = [item("G", 0, len(src) - 1, "Trait", children=[item("b", src.index("fn b"), len(src) - 3, "Method")])]
    t.attach_rust_trait_sigs(r, tree)
    new = tree[0]["children"][1]
    assert list(new) == ["name", "qualified_name", "type", "start_line", "end_line", "start_byte", "end_byte",
                         "children", "parameters"]
    assert (new["qualified_name"], new["start_byte"]) == ("G.a", src.index("fn a"))
    # the innermost container must itself be the trait
    tree = [item("G", 0, len(src) - 1, "Trait", children=[item("inner", 0, len(src) - 1, "Class")])]
    t.attach_rust_trait_sigs(r, tree)
    assert [c["name"] for c in tree[0]["children"]] == ["inner"] and tree[0]["children"][0]["children"] == []


def test_overlapping_top_level_items_last_container_wins(root):
    src = "trait G { fn a(&self); }\n"
    r = root("rust", src)
    n = len(src) - 1
    unspanned = {"name": "U", "qualified_name": "U", "type": "Trait", "children": []}
    tree = [item("G", 0, n, "Trait"), item("X", 0, n, "Class"), unspanned]
    t.attach_rust_trait_sigs(r, tree)
    assert all(i["children"] == [] for i in tree)
    tree = [item("X", 0, n, "Class"), item("G", 0, n, "Trait"), item("late", n + 5, n + 9, "Class"), unspanned]
    t.attach_rust_trait_sigs(r, tree)
    assert [c["qualified_name"] for c in tree[1]["children"]] == ["G.a"]
    assert tree[0]["children"] == [] and unspanned["children"] == []


# ---- Ruby accessors -----------------------------------------------------------

RUBY = """\
class Cat
  def name; end
  attr_accessor :mood, :age
  attr_reader :name
  attr_accessor :name, "str", :"q", *LIST, :tail
  attr_writer :level
  attr_accessor :mood
  attr :plain
  def m
    attr_reader :inner
  end
end
module M
  attr_reader :x
end
attr_reader :top
"""


def test_ruby_accessors(tmp_path):
    rec = analyze(tmp_path, "c.rb", RUBY)
    cat, mod = rec["structure"]
    got = [(k["name"], k["start_line"]) for k in cat["children"] if k.get("name_inferred")]
    assert got == [("mood", 3), ("mood=", 3), ("age", 3), ("age=", 3), ("name=", 5), ("tail", 5), ("tail=", 5),
                   ("level=", 6)]
    mood = next(k for k in cat["children"] if k["name"] == "mood")
    assert mood == {"name": "mood", "qualified_name": "Cat#Class.mood#Method", "type": "Method",
                    "name_inferred": True, "start_line": 3, "end_line": 3, "children": []}
    assert [k["qualified_name"] for k in mod["children"]] == ["M#Module.x#Method"]
    m = next(k for k in cat["children"] if k["name"] == "m")
    assert m["children"] == []


def test_ruby_accessors_direct_append_and_bytes(root):
    src = "class C\n  def a; end\n  attr_accessor :z\nend\n"
    r = root("ruby", src)
    tree = [item("C", 0, len(src) - 1, children=[item("a", 10, 20, "Method")])]
    t.attach_ruby_accessors(r, tree)
    kids = tree[0]["children"]
    assert [k["name"] for k in kids] == ["a", "z", "z="]
    assert list(kids[1]) == ["name", "qualified_name", "type", "name_inferred", "start_line", "end_line",
                             "start_byte", "end_byte", "children"]
    z = src.index(":z")
    assert (kids[1]["start_byte"], kids[1]["end_byte"], kids[2]["qualified_name"]) == (z, z + 2, "C.z=")


def test_container_lookup_matches_the_tree_scan_on_random_trees(root):
    import random

    src = "trait G {\n    fn a(&self);\n}\n"
    r = root("rust", src)
    sig = r.children[0].child_by_field_name("body").named_children[0]
    assert sig.type == "function_signature_item"
    rng = random.Random(7)
    s0, e0 = sig.start_byte, sig.end_byte
    bounds = [0, s0 - 1, s0, s0 + 1, e0 - 1, e0, e0 + 1, len(src)]

    def rand_items(depth):
        out = []
        for k in range(rng.randint(0, 4)):
            s, e = sorted(rng.sample(bounds, 2))
            it = {"name": f"n{depth}{k}", "qualified_name": f"n{depth}{k}",
                  "type": rng.choice(["Trait", "Class"]), "start_byte": s, "end_byte": e,
                  "children": rand_items(depth + 1) if depth < 3 else []}
            if rng.random() < 0.1:
                del it["start_byte"]
            out.append(it)
        return out

    for _ in range(300):
        tree = rand_items(0)
        owner = t.innermost_container(tree, sig)
        expect = owner is not None and owner["type"] == "Trait" and not any(
            c["name"] == "a" for c in owner["children"])
        before = len(owner["children"]) if owner is not None else 0
        t.attach_rust_trait_sigs(r, tree)

        def made(items):
            return sum((i["type"] == "Method") + made(i["children"]) for i in items)

        assert made(tree) == expect
        if owner is not None:
            assert len(owner["children"]) == before + expect
            if expect:
                assert owner["children"][-1]["qualified_name"] == owner["qualified_name"] + ".a"
