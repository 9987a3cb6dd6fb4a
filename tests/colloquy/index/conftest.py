import copy
import json
import os

import pytest

import colloquy
import terrain2

FIXTURE = os.path.join(os.path.dirname(__file__), "..", "..", "fixtures", "colloquy", "index_map.json")

with open(FIXTURE, encoding="utf-8") as f:
    _MAP = json.load(f)


@pytest.fixture
def shop_map():
    """A fresh copy of the hand-built schema-3 map of the index tests."""
    return copy.deepcopy(_MAP)


@pytest.fixture
def store_index(tmp_path):
    """The index of a two-file project analyzed for real: main in app.py loads
    and saves through store.py."""
    (tmp_path / "app.py").write_text("from store import load, save\n\n\ndef main(p):\n    data = load(p)\n"
                                     "    save(rows=data)\n")
    (tmp_path / "store.py").write_text("def load(path):\n    return open(path).read()\n\n\n"
                                       "def save(rows, mode=\"w\"):\n    print(rows, mode)\n")
    return colloquy.CodeIndex(terrain2.analyze_directory(str(tmp_path)))



def _items(specs, prefix=""):
    """Structure items from (kind, name, start, end[, children[, qualified_name]]) tuples; the
    qualified names are tagged ("Outer#Class.run#Method") unless given."""
    out = []
    for kind, name, start, end, *rest in specs:
        children = rest[0] if rest else []
        qualified = rest[1] if len(rest) > 1 else prefix + name + "#" + kind
        out.append({"type": kind, "name": name, "qualified_name": qualified, "start_line": start,
                    "end_line": end, "children": _items(children, qualified + ".")})
    return out


@pytest.fixture
def tree_index():
    """tree_index({path: [item tuples]}, defs=None): a CodeIndex over files of those items,
    each file 100 lines long."""
    import colloquy

    def build(files, defs=None):
        records = [{"path": p, "language": "python", "line_count": 100, "structure": _items(specs)}
                   for p, specs in files.items()]
        return colloquy.CodeIndex({"files": records, "edges": [], "defs": defs or {}})
    return build
