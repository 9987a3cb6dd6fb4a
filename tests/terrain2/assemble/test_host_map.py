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


def write_project(root, files):
    for rel, text in files.items():
        p = root / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text, encoding="utf-8")


# A method nested past 128 bytes of id that calls, defines and misses.
DEEP = {
    "pkg/helpers.py": "def helper(v):\n    return v\n",
    "pkg/deep.py": (
        "from pkg.helpers import helper\n\n\n"
        "class Outer:\n" + "".join("    " * i + f"class InnerClassWithALongName{i}:\n" for i in range(1, 7))
        + "    " * 7 + "def method(self, thing):\n"
        + "    " * 8 + "value = helper(thing)\n"
        + "    " * 8 + "if value:\n"
        + "    " * 9 + "thing.unknown_call(value)\n"
        + "    " * 8 + "return value\n"),
}


def test_a_long_id_stands_as_one_object_in_every_section(tmp_path):
    root = tmp_path / "proj"
    write_project(root, DEEP)
    doc, written = mapped_and_written(root, tmp_path)
    assert json.dumps(doc) == json.dumps(written)
    [caller] = {e["caller"] for e in doc["edges"] if e["caller"].endswith("method#Method")}
    assert len(caller.encode()) > 128 and caller.isascii()
    uses = [e["caller"] for e in doc["edges"] if e["caller"] == caller]
    uses += [k for k in doc["external_calls"] if k == caller]
    uses += [k for k in doc["defs"] if k == caller]
    uses += [k for k in doc["flow"] if k == caller]
    assert len(uses) >= 4
    assert all(u is uses[0] for u in uses)


def library_read_only_kib():
    """Resident KiB of the shared library's read-only mappings (its grammar
    tables, its relocated part)."""
    total, inside = 0, False
    with open("/proc/self/smaps") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 5 and "-" in parts[0] and not parts[0].endswith(":"):
                inside = parts[1] == "r--p" and parts[-1].endswith("/liborvane.so")
            elif inside and parts[0] == "Rss:":
                total += int(parts[1])
    return total


def test_the_grammars_pages_leave_once_every_file_is_classified(tmp_path):
    import langpack
    root = tmp_path / "proj"
    write_project(root, {
        "a.py": "".join(f"async def f{i}(a, *b, **c):\n    return [x async for x in a if x] or {{**c}}\n" for i in range(200)),
        "b.js": "".join(f"class C{i} extends D {{ async *m(a = 1) {{ yield* await a?.[1] ?? `t${{a}}`; }} }}\n" for i in range(200)),
        "c.cpp": "".join(f"template <class T> struct S{i} : B<T> {{ int f(int a) const {{ return a ? g<T>(a) : -a; }} }};\n"
                         for i in range(200)),
        "d.go": "".join(f"func F{i}(a chan<- int) (r int, err error) {{ select {{ case a <- 1: }}; return }}\n" for i in range(200)),
    })
    first = terrain2.analyze_directory(root)
    # The same parses touch the tables' pages again.
    for name in ("a.py", "b.js", "c.cpp", "d.go"):
        lang = {"py": "python", "js": "javascript", "cpp": "cpp", "go": "go"}[name.split(".")[1]]
        langpack.get_parser(lang).parse((root / name).read_bytes())
    touched = library_read_only_kib()
    progress = []
    again = terrain2.analyze_directory(root, on_progress=lambda done, total: progress.append((done, total)))
    after = library_read_only_kib()
    assert after + 1024 <= touched, (touched, after)
    assert progress == [(i, 4) for i in range(1, 5)]
    # Read back from the file, the tables give the same map.
    assert json.dumps(again) == json.dumps(first)
    assert json.dumps(terrain2.analyze_directory(root)) == json.dumps(first)
