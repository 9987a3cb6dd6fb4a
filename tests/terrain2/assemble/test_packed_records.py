"""The driver holds each record's calls, mentions and scope flow packed
between classification and the passes that read them; the map is the one
the plain records give."""
import json

import pytest

import terrain2

SOURCES = {
    "py": ("import os\nfrom .b import g\n\nLIMIT = 3\n\n\nclass K(Base):\n    def m(self, n):\n"
           "        total = n + LIMIT\n        total += g(n)\n        return os.path.join('a', str(total))\n\n\n"
           "def run():\n    k = K()\n    print('caf\u00e9', k.m(1), k.m(2))\n    return k\n"),
    "js": "import { x } from './w.js';\nfunction f(a) { const y = x(a); return x(y); }\nf(1);\n",
    "go": "package p\n\ntype S struct{}\n\nfunc (s *S) Run() { s.Stop() }\nfunc (s *S) Stop() {}\n",
    "rb": "class A < B\n  def run; helper(1); end\n  def helper(n); n; end\nend\n",
}


@pytest.fixture
def tree(tmp_path):
    for i in range(24):
        ext = list(SOURCES)[i % len(SOURCES)]
        p = tmp_path / f"d{i % 3}" / f"f{i}.{ext}"
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(SOURCES[ext] * (1 + i % 3))
    (tmp_path / "d0" / "b.py").write_text("def g(n):\n    return n\n")
    return tmp_path


def test_a_host_transform_sees_plain_records_and_changes_nothing(tree):
    seen = []

    def transform(records):
        for r in records:
            seen.append((type(r["calls"]), type(r["mentions"]), type(r["_scope_flow"])))
            assert all(isinstance(c, dict) and "callee" in c for c in r["calls"])
            assert all(isinstance(lines, list) for lines in r["_scope_flow"].values())

    plain = terrain2.analyze_directory(tree, pre_edge_transform=transform)
    assert seen and set(seen) == {(list, list, dict)}
    packed = terrain2.analyze_directory(tree)
    assert json.dumps(packed) == json.dumps(plain)
    assert packed["edges"] and packed["references"] and packed["flow"] and packed["external_calls"]


@pytest.mark.parametrize("flags, compact", [
    ({"t": True}, lambda r: terrain2.dedupe_calls_by_edge(r["calls"])),
    ({"prune_caller": True}, lambda r: terrain2.dedupe_consecutive_calls_by_caller(r["calls"])),
])
def test_the_native_compaction_reads_packed_calls_as_a_host_one_reads_plain(tree, flags, compact):
    def host(records):
        for r in records:
            r["calls"] = compact(r)

    native = terrain2.analyze_directory(tree, pre_edge_transform=terrain2._Transforms(**flags))
    assert json.dumps(native) == json.dumps(terrain2.analyze_directory(tree, pre_edge_transform=host))
    untouched = terrain2.analyze_directory(tree)
    assert sum(len(e["sites"]) for e in native["edges"]) < sum(len(e["sites"]) for e in untouched["edges"])


def test_the_host_file_pass_hands_out_plain_records(tree):
    status, rec = terrain2.classify_and_analyze(str(tree / "d0" / "f0.py"), str(tree))
    assert status == "ok"
    assert isinstance(rec["calls"], list) and rec["calls"]
    assert isinstance(rec["mentions"], list) and isinstance(rec["_scope_flow"], dict)


def test_scope_definitions_held_packed_give_the_map_plain_ones_give(tmp_path):
    # Typed locals, a local that makes a call external and a scope whose
    # name escapes: every pass that reads a function scope's definitions.
    (tmp_path / "models.py").write_text(
        "class Engine:\n    def start(self):\n        return 1\n\n\nclass Car:\n    def __init__(self):\n"
        "        self.engine = Engine()\n\n    def drive(self):\n        return self.engine.start()\n")
    (tmp_path / "use.py").write_text(
        "from models import Car, Engine\n\n\ndef trip():\n    car = Car()\n    car.drive()\n    helper = make\n"
        "    helper()\n    return car\n\n\ndef caf\u00e9():\n    w = Car()\n    w.drive()\n\n\ndef make():\n    return None\n")
    kinds = set()

    def transform(records):
        for r in records:
            kinds.update(type(v) for v in r["_scope_defs"].values())

    plain = terrain2.analyze_directory(tmp_path, pre_edge_transform=transform)
    assert kinds == {dict}
    packed = terrain2.analyze_directory(tmp_path)
    assert json.dumps(packed) == json.dumps(plain)
    edges = {(e["caller"], e["callee"]) for e in packed["edges"]}
    assert ("use.py::trip#Function", "models.py::Car#Class.drive#Method") in edges
    assert ("use.py::caf\u00e9#Function", "models.py::Car#Class.drive#Method") in edges
    assert ("models.py::Car#Class.drive#Method", "models.py::Engine#Class.start#Method") in edges
    [helper] = packed["external_calls"]["use.py::trip#Function"]
    assert (helper["name"], helper["reason"]) == ("helper", "untyped_local")
    assert "use.py::caf\u00e9#Function" in packed["defs"]


def test_a_host_transform_keeps_its_records_structure_lists(tree):
    # The document's records are the host's own, brought up to date in place
    # down to each record's structure, which the map holds packed meanwhile.
    kept = {}

    def transform(records):
        for r in records:
            kept[r["path"]] = r["structure"]

    doc = terrain2.analyze_directory(tree, pre_edge_transform=transform)
    assert len(kept) == len(doc["files"])
    assert all(r["structure"] is kept[r["path"]] for r in doc["files"])
    assert any(r["structure"] for r in doc["files"])


def test_scope_definitions_folded_onto_one_owner_give_the_map_plain_ones_give(tmp_path):
    # Field writes of out-of-line members are filed under their class: its
    # names fold from two scopes of one file and one scope of another.
    (tmp_path / "shape.h").write_text("class Shape {\n public:\n  int width;\n  void grow(int by);\n};\n")
    (tmp_path / "shape.cpp").write_text(
        '#include "shape.h"\nvoid Shape::grow(int by) { this->width = width + by; depth = by; }\n'
        "void Shape::reset() { this->width = 0; this->area = 0; }\n")
    (tmp_path / "more.cpp").write_text('#include "shape.h"\nvoid Shape::paint() { this->color = 1; this->width = 2; }\n')
    plain = terrain2.analyze_directory(tmp_path, pre_edge_transform=lambda records: None)
    packed = terrain2.analyze_directory(tmp_path)
    assert json.dumps(packed) == json.dumps(plain)
    owner = packed["defs"]["shape.h::Shape#Class"]
    assert list(owner) == ["color", "width", "area"]
    assert [(e["rhs"], e["scope"].split("#")[0]) for e in owner["width"]] == [
        ("2", "Shape::paint"), ("width + by", "Shape::grow"), ("0", "Shape::reset")]
    assert "depth" in packed["defs"]["shape.cpp::Shape::grow#Method$0b516e"]
