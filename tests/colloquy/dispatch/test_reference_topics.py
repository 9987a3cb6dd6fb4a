"""The reference texts, and the claims they make, checked against what the engine produces."""
import re
import sys
from pathlib import Path

import pytest

import colloquy
import refiner
import terrain2

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from fresh_interpreter import fresh_colloquy  # noqa: E402

OPENINGS = {
    "artifact": (6400, "ARTIFACT DETAILS -- how the map fits together, and the tables your tools query."),
    "uids": (2400, "UID NAMING CONVENTIONS -- the addressing scheme, both alphabets."),
    "languages": (12400, "LANGUAGE GOTCHAS -- how deep the map goes, per language, and where it stops."),
    "markup": (2800, "THE MARKUP ENGINE (pinmark) -- the second index, for what RENDERS."),
}

# Snake-case words of the texts that are not tools: map keys, reasons, fields, names of examples.
NOT_TOOLS = {"candidate_edges", "external_calls", "third_party", "other_files", "opaque_receiver",
             "untyped_local", "name_collision", "linkage_refused", "build_cart", "__init__", "name_or_id",
             "start_line", "end_line"}


def catalogue():
    tools = set()
    for table in ("CHAT_TOOLS", "EDIT_TOOLS", "EXEC_TOOLS", "MEMORY_TOOLS"):
        tools.update(t["name"] for t in getattr(colloquy, table))
    return tools


def canonical(name):
    back = {v: k for k, v in colloquy.TOOL_ALIASES.items()}
    return back.get(name, name)


@pytest.mark.parametrize("topic", list(OPENINGS))
def test_topic_opening_size_and_tool_names(topic):
    size, opening = OPENINGS[topic]
    text = colloquy.REFERENCE_TOPICS[topic]
    assert text.split("\n", 1)[0] == opening
    assert abs(len(text) - size) <= size // 10
    tools = catalogue() | {canonical(t) for t in catalogue()}
    for word in set(re.findall(r"\b[a-z]+(?:_[a-z]+)+\b", text)) - NOT_TOOLS:
        assert word in tools, word
    for alias in colloquy.TOOL_ALIASES.values():
        assert alias not in text  # written canonically; the alias pass renames on the way out


def test_topics_order_and_aliased_answer():
    assert list(colloquy.REFERENCE_TOPICS) == ["artifact", "uids", "languages", "markup"]
    got = colloquy.run_index_tool(None, "read_reference", {"topic": " LANGUAGES "})
    assert got == {"topic": "languages", "text": colloquy._alias_text(colloquy.REFERENCE_TOPICS["languages"])}
    if colloquy.TOOL_ALIASES_ON:
        assert "trace_value_origin" in got["text"] and "backflow" not in got["text"]


def test_plain_names_without_aliasing():
    got = fresh_colloquy({"ORVANE_TOOL_ALIASES": "0"},
                         "r = c.run_index_tool(None, 'read_reference', {'topic': 'artifact'})\n"
                         "print(json.dumps([r['text'] == c.REFERENCE_TOPICS['artifact'], 'backflow' in r['text']]))")
    assert got == [True, True]


FILES = {
    "py/store.py": "MAX = 10\n\nclass Loader:\n    def __init__(self, path):\n        self.path = path\n\n"
                   "    def load(self):\n        return read(self.path)\n\n\ndef read(path):\n    return path\n",
    "py/app.py": "from store import Loader\nimport store as st\n\n\nclass Base:\n    def run(self):\n        return 1\n\n\n"
                 "class App(Base):\n    def __init__(self):\n        self.loader = Loader('p')\n\n"
                 "    def via_field(self):\n        self.loader.load()\n\n"
                 "    def via_param(self, thing):\n        thing.load()\n\n"
                 "    def via_super(self):\n        super().run()\n\n"
                 "    def via_module(self):\n        st.read('z')\n\n"
                 "    def bare(self):\n        run()\n",
    "py/pets.py": "class Dog:\n    def speak(self):\n        pass\n\n\nclass Cat:\n    def speak(self):\n        pass\n\n\n"
                  "def walk():\n" + "    pass\n" * 3 + "    d = Dog()\n" + "    pass\n" * 4 + "    d.speak()\n"
                  + "    pass\n" * 4 + "    d = Cat()\n    d.speak()\n",
    "py/pkg/util.py": "def fetch():\n    return 1\n",
    "py/imports.py": "from pkg.util import fetch\nfrom vendor.util import pull\n\n\ndef both():\n    fetch()\n    pull()\n",
    "py/dup_a.py": "def twin():\n    return 1\n",
    "py/dup_b.py": "def twin():\n    return 2\n",
    "py/uses.py": "def caller():\n    return twin()\n",
    "py/long.py": "def many(x):\n" + "".join("    if x > %d:\n        pass\n" % i for i in range(45)),
    "c/util.c": "static int hidden(int a) { return a; }\n",
    "c/main.c": "int main(void) { return hidden(1); }\n",
    "cpp/shape.hpp": "class Shape {\npublic:\n    Shape();\n    double area() const;\n};\n",
    "cpp/shape.cpp": "#include \"shape.hpp\"\nShape::Shape() {}\ndouble Shape::area() const { return 1.0; }\n"
                     "double total() { Shape s; return s.area(); }\n",
    "java/Dog.java": "class Animal {\n    Animal() {}\n    void speak() {}\n}\n\n"
                     "class Dog extends Animal {\n    Dog() { super(); }\n    void bark() { speak(); }\n}\n",
    "rb/shop.rb": "module Shop\n  class Cart\n    def initialize\n      @items = []\n    end\n\n"
                  "    def add(item)\n      @items << item\n      recount\n      recount()\n    end\n\n"
                  "    def recount\n      @items.size\n    end\n  end\nend\n\ncart = Shop::Cart.new\ncart.add 1\n",
    "go/main.go": "package main\n\nimport \"example.com/app/util\"\n\ntype Animal struct{}\n\n"
                  "func (a *Animal) Speak() string { return \"\" }\n\ntype Dog struct {\n\tAnimal\n}\n\n"
                  "func main() {\n\td := &Dog{}\n\td.Speak()\n\tutil.Twice(2)\n}\n",
    "go/util/util.go": "package util\n\nfunc Twice(n int) int { return n * 2 }\n",
    "rs/lib.rs": "trait Speak { fn speak(&self); }\nstruct Meter { v: f64 }\nimpl Speak for Meter { fn speak(&self) {} }\n"
                 "impl Meter {\n    fn new(v: f64) -> Meter { Meter { v } }\n    fn double(&self) -> f64 { self.v * 2.0 }\n}\n"
                 "fn run() -> f64 { let m = Meter::new(1.0); m.double() }\nfn talk(d: &dyn Speak) { d.speak(); }\n",
    "js/app.js": "const { tot } = require('./cart');\nfunction refresh() {\n  const el = document.getElementById('cart');\n"
                 "  el.textContent = tot(3);\n}\n",
    "js/cart.js": "function tot(n) { return n; }\nmodule.exports = { tot };\n",
    "web/view.tsx": "import { Badge } from './badge';\nexport function View(props: { n: number }) { return <Badge n={props.n} />; }\n",
    "web/badge.tsx": "export function Badge(props: { n: number }) { return <span>{props.n}</span>; }\n",
    "web/index.html": "<html><body>\n<div id=\"cart\" class=\"panel\">x</div>\n</body></html>\n",
    "web/site.css": ".panel { color: red; }\n#cart { color: blue; }\n* { margin: 0; }\n#cart:hover { color: green; }\n"
                    "@media (max-width: 10px) { #cart { color: black; } }\nbody #cart { padding: 1px; }\n",
    "NOTES.txt": "zebra notes\n",
}


@pytest.fixture(scope="module")
def engine(tmp_path_factory):
    root = tmp_path_factory.mktemp("claims")
    for rel, text in FILES.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    data = terrain2.analyze_directory(str(root))
    index = colloquy.CodeIndex(refiner.parse(data), str(root))
    edges = {(e["caller"], e["callee"]) for e in data["edges"]}
    external = {(scope, x["name"]): x for scope, rows in data["external_calls"].items() for x in rows}
    return data, index, edges, external


def tool(index, name, **tool_input):
    return colloquy.run_index_tool(index, name, tool_input)


def test_artifact_tables_and_kinds(engine):
    data, index, _, _ = engine
    text = colloquy.REFERENCE_TOPICS["artifact"]
    tables = re.findall(r"^  ([a-z_]+) {2,}", text.split("THE TABLES")[1].split("WHY A DOTTED")[0], re.M)
    assert tables == ["symbols", "edges", "candidate_edges", "external_calls", "inheritance", "defs", "flow",
                      "references", "third_party", "other_files"]
    assert set(tables) <= set(refiner.parse(data))
    vocabulary = {"Function", "Method", "Class", "Struct", "Enum", "Interface", "Trait", "Record", "Module",
                  "CssRule", "Binding", "Union", "Macro"}
    kinds = {n["symbolKind"] for n in refiner.parse(data)["symbols"].values()}
    assert kinds <= vocabulary and {"Trait", "Struct", "Module"} <= kinds
    [constant] = tool(index, "search_symbols", query="MAX")
    assert constant["symbolKind"] == "Binding"


def test_resolution_claims(engine):
    _, _, edges, external = engine
    app = "py/app.py::App#Class."
    assert (app + "__init__#Method", "py/store.py::Loader#Class") in edges  # an edge on a type: instantiation
    assert (app + "via_field#Method", "py/store.py::Loader#Class.load#Method") in edges  # one typed field deep
    assert (app + "via_module#Method", "py/store.py::read#Function") in edges  # module alias
    assert external[(app + "via_param#Method", "thing.load")]["reason"] == "untyped_local"
    assert external[(app + "via_super#Method", "run")]["reason"] == "opaque_receiver"
    assert (app + "bare#Method", "py/app.py::Base#Class.run#Method") not in edges  # no implicit self in Python
    collision = external[("py/uses.py::caller#Function", "twin")]
    assert collision["reason"] == "name_collision" and len(collision["candidates"]) == 2
    refused = external[("c/main.c::main#Function", "hidden")]
    assert refused["reason"] == "linkage_refused" and refused["candidates"] == ["c/util.c::hidden#Function"]
    # A dotted import that names a project file resolves; one that names none is a library.
    assert ("py/imports.py::both#Function", "py/pkg/util.py::fetch#Function") in edges
    assert "kind" not in external[("py/imports.py::both#Function", "pull")]
    pets = [callee for caller, callee in edges if caller == "py/pets.py::walk#Function"]
    assert "py/pets.py::Dog#Class.speak#Method" in pets and "py/pets.py::Cat#Class.speak#Method" in pets


def test_language_claims(engine):
    data, index, edges, external = engine
    inheritance = {(i["subclass"], i["base"]) for i in data["inheritance"]}
    # Java: implicit this reaches the inherited member; super(...) the base constructor.
    assert ("java/Dog.java::Dog#Class.bark#Method0", "java/Dog.java::Animal#Class.speak#Method0") in edges
    assert ("java/Dog.java::Dog#Class.Dog#Method0", "java/Dog.java::Animal#Class.Animal#Method0") in edges
    # C++: two ids, the edge on the definition, a declaration is an instantiation.
    assert {"cpp/shape.hpp::Shape#Class.area#Method0", "cpp/shape.cpp::Shape::area#Method0"} <= set(index.nodes)
    assert ("cpp/shape.cpp::total#Function0", "cpp/shape.cpp::Shape::area#Method0") in edges
    assert ("cpp/shape.cpp::total#Function0", "cpp/shape.hpp::Shape#Class") in edges
    # Ruby: the module stays in the id, the bare name resolves, .new lands on initialize,
    # a paren-less bare call is not modeled while the same call with parentheses is.
    cart = "rb/shop.rb::Shop#Module.Cart#Class"
    assert index._resolve("Cart") == [cart]
    assert ("rb/shop.rb::<module>", cart + ".initialize#Method") in edges
    assert ("rb/shop.rb::<module>", cart + ".add#Method") in edges
    recount = [e for e in data["edges"] if e["caller"] == cart + ".add#Method"]
    assert [s["line"] for s in recount[0]["sites"]] == [10]
    # Go: embedding is a base, package calls stay external, a composite literal proves nothing.
    assert ("go/main.go::Dog#Struct", "go/main.go::Animal#Struct") in inheritance
    assert "kind" not in external[("go/main.go::main#Function", "util.Twice")]
    assert external[("go/main.go::main#Function", "d.Speak")]["reason"] == "untyped_local"
    # Rust: a trait impl is a base, Type::new types the local, a trait object does not.
    assert ("rs/lib.rs::Meter#Struct", "rs/lib.rs::Speak#Trait") in inheritance
    assert ("rs/lib.rs::run#Function", "rs/lib.rs::Meter#Struct.double#Method") in edges
    assert external[("rs/lib.rs::talk#Function", "d.speak")]["reason"] == "untyped_local"
    # JavaScript: a destructured require resolves; TSX: a component tag is a reference.
    assert ("js/app.js::refresh#Function", "js/cart.js::tot#Function") in edges
    assert {"scope": "web/view.tsx::View#Function", "symbol": "web/badge.tsx::Badge#Function", "kind": "name",
            "sites": [2]} in data["references"]
    # The per-scope statement cap and its marker.
    flow = data["flow"]["py/long.py::many#Function"]
    assert len(flow) == 41 and flow[-1]["text"] == "... (+5 more)" and "indent" not in flow[-1]


def test_unindexed_files_are_not_searched(engine):
    _, index, _, _ = engine
    assert "NOTES.txt" in tool(index, "list_unlisted_files")["unlisted_files"]
    assert tool(index, "orvane_grep", pattern="zebra")["count"] == 0


def test_markup_claims(engine):
    _, index, _, _ = engine
    got = tool(index, "markup_get_definition", name_or_id="#cart")
    assert [d["uid"] for d in got["declared"]] == ["html::web/index.html:2"]
    assert {s["uid"] for s in got["styled"]} >= {"css::web/site.css:2", "css::web/site.css:4"}
    assert [g["uid"] for g in got["grabbed"]] == ["js::js/app.js:3"]
    # Universal, state, media-query and descendant rules are never the winner.
    assert got["effective"] == {"color": {"uid": "css::web/site.css:2", "value": "blue"}}
    # A fact's file and line: read by path and lines; a script file of the map also by its locator.
    source = tool(index, "read_source", name_or_id="web/site.css", start_line=2, end_line=2)
    assert "#cart { color: blue; }" in str(source)
    assert tool(index, "read_source", name_or_id="js/app.js:3")["id"] == "js/app.js::refresh#Function"
