import json
import os
import subprocess
import sys

import terrain2

HERE = os.path.dirname(os.path.abspath(__file__))
LAUNCHER = os.path.join(HERE, "..", "..", "..", "bin", "terrain2")

# Ids that repeat across edges, defs, flow and external_calls, some past 32
# bytes, one past 128 (a deep nest), and names beyond ASCII.
PROJECT = {
    "pkg/long_module_name_for_ids.py": (
        "class Repository:\n"
        "    def fetch_everything(self, key):\n"
        "        value = key\n"
        "        return value\n\n\n"
        "def größe(n):\n"
        "    total = n\n"
        "    return total\n"),
    "pkg/callers.py": (
        "from pkg.long_module_name_for_ids import Repository, größe\n\n\n"
        "def use_it():\n"
        "    r = Repository()\n"
        "    r.fetch_everything('日本')\n"
        "    r.fetch_everything('日本')\n"
        "    print('日本')\n"
        "    return größe(2)\n\n\n"
        "def again():\n"
        "    r = Repository()\n"
        "    print('日本')\n"
        "    return r.fetch_everything(1)\n"),
    "pkg/deep.py": "class Outer:\n" + "".join(
        "    " * i + f"class InnerClassWithALongName{i}:\n" for i in range(1, 9))
        + "    " * 9 + "def method(self):\n" + "    " * 10 + "x = 1\n" + "    " * 10 + "return x\n",
}


def strings_and_types(v, out):
    """Every str of a value (keys too) into out; the types the map may hold, exactly."""
    t = type(v)
    if t is dict:
        for k, x in v.items():
            assert type(k) is str
            out.append(k)
            strings_and_types(x, out)
    elif t is list:
        for x in v:
            strings_and_types(x, out)
    elif t is str:
        out.append(v)
    else:
        assert t in (int, bool, type(None)), t
    return out


def mapped_and_written(root, tmp_path):
    """The in-process map of root, and the command line's file of it: the
    command line writes the document without making host objects, an
    independent reference for every value."""
    doc = terrain2.analyze_directory(root)
    out = tmp_path / "map.json"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    subprocess.run([sys.executable, LAUNCHER, str(root), "--out", str(out)], check=True, capture_output=True, env=env)
    with open(out, encoding="utf-8") as f:
        return doc, json.load(f)


def test_shared_texts_keep_the_map_equal_and_exactly_typed(tmp_path):
    root = tmp_path / "proj"
    for rel, text in PROJECT.items():
        p = root / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text, encoding="utf-8")
    doc, written = mapped_and_written(root, tmp_path)
    assert doc == written
    assert json.dumps(doc) == json.dumps(written)
    texts = strings_and_types(doc, [])
    long_ids = {s for s in texts if len(s.encode()) > 128 and "#" in s}
    assert long_ids, "the fixture has an id past 128 bytes"
    assert any(not s.isascii() for s in texts)

    # An id stands as one object in edges, flow and defs alike.
    fetch = "pkg/long_module_name_for_ids.py::Repository#Class.fetch_everything#Method"
    callee = [e["callee"] for e in doc["edges"] if e["callee"] == fetch]
    assert len(callee) >= 2 and all(c is callee[0] for c in callee)
    flow_key = next(k for k in doc["flow"] if k == fetch)
    assert flow_key is callee[0]
    # Changing one record leaves every other use of the text as it was.
    doc["edges"][0]["callee"] += "!"
    assert all(c == fetch for c in callee[1:]) and flow_key == fetch


def test_sections_larger_than_their_read_steps_convert_whole(tmp_path):
    # Several MB of rows per large section: the conversion gives back the
    # pages of the rows it has read while it reads the rest.
    root = tmp_path / "big"
    root.mkdir()
    for m in range(200):
        lines = [f"from m{(m + 1) % 200} import f{(m + 1) % 200}_0\n\n"]
        for i in range(80):
            lines.append(
                f"def f{m}_{i}(value_{i}, other):\n"
                f"    total_{i} = value_{i} + other\n"
                f"    f{m}_{(i + 1) % 80}(total_{i}, other)\n"
                f"    f{(m + 1) % 200}_0(total_{i}, '{m}-{i}')\n"
                f"    print(total_{i}, os.path.join(str(other), 'x'))\n"
                f"    return total_{i}\n\n")
        (root / f"m{m}.py").write_text("import os\n" + "".join(lines), encoding="utf-8")
    doc, written = mapped_and_written(root, tmp_path)
    assert len(json.dumps(doc["edges"])) > 4e6 and len(json.dumps(doc["external_calls"])) > 4e6
    assert json.dumps(doc) == json.dumps(written)
