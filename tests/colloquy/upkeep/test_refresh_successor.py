"""An index the refresh or the restore makes in place of a live one (taking
the rows it shares with it) holds every table, in order and with its types,
and answers every query, as a CodeIndex built fresh over the same map does."""
import json
import os
import textwrap
import types

import pytest

import colloquy
from upkeep_tree import write_tree

FILES = {
    "shop/base.py": (
        "import os\n\nRATE = 3\n\n\nclass Base:\n    def run(self, x):\n        return os.path.join('a', x)\n\n"
        "    def size(self):\n        return RATE\n"
    ),
    "shop/items.py": (
        "from shop.base import Base, RATE\n\n\nclass Item(Base):\n    def run(self, x):\n"
        "        total = RATE + len(x)\n        return total\n\n\ndef make(x):\n    it = Item()\n"
        "    return it.run(x) + helper(x)\n\n\ndef helper(y):\n    return len(y)\n"
    ),
    "main.py": "from shop.items import make\n\nLIMIT = 4\n\nprint(make('abc'), LIMIT)\n",
    "web/app.js": "export function show(x) {\n  return render(x);\n}\n\nfunction render(y) {\n  return y;\n}\n",
}

# Every member but the markup cache, which the refresh carries over from the live index.
TABLES = [
    "enriched", "raw", "nodes", "edges", "third_party", "other_files", "source_root", "imports_by_file", "callers_of",
    "callees_of", "edge_sites", "candidate_edges", "candidates_by_caller", "candidate_callers_of", "bases_of",
    "subclasses_of", "references", "referenced_by", "references_out", "children_of", "overridden_by",
    "dispatch_bases_of", "dispatch_hubs", "dispatch_callers_of", "dispatch_callees_of", "defs", "flow",
    "external_calls", "unlisted_calls", "unindexed", "skipped_dirs", "module_defs", "bindings", "binding_names",
    "file_lines", "file_language", "files_meta", "module_id_by_path", "mention_index", "skims_full",
    "_observed_node_ids",
]

BY_SYMBOL = [
    ("get_definition", {}), ("profile", {}), ("get_hierarchy", {}), ("list_external_calls", {}),
    ("get_callers", {}), ("call_tree", {"direction": "down"}), ("call_tree", {"direction": "up"}),
    ("skim_source", {}), ("read_source", {}), ("list_dependencies", {}), ("backflow", {}), ("forwardflow", {}),
]
WHOLE = [
    ("list_files", {}), ("list_unlisted_files", {}), ("list_unresolved_calls", {}), ("list_external_calls", {}),
    ("search_symbols", {"query": "run"}), ("orvane_grep", {"pattern": "return"}),
]


def ordered(v):
    """A picture of a value keeping every container's type and order."""
    if isinstance(v, dict):
        return (type(v).__name__, [(ordered(k), ordered(x)) for k, x in v.items()])
    if isinstance(v, (list, tuple)):
        return (type(v).__name__, [ordered(x) for x in v])
    if isinstance(v, (set, frozenset)):
        return (type(v).__name__, sorted(repr(ordered(x)) for x in v))
    return (type(v).__name__, v if isinstance(v, (str, int, float, bool, type(None))) else str(v))


def tables(index):
    return {name: ordered(getattr(index, name)) for name in TABLES}


def session_over(index, root):
    return types.SimpleNamespace(index=index, edit_config={"root": root}, exec_config=None, on_fly_shell=False,
                                 edit_snapshots=[], edited_originals={}, turn_committed_write=False,
                                 _touched_scopes=[], _scope_card_shown=True, _record_narration=lambda text: None)


def answers(index, root):
    s = session_over(index, root)
    calls = list(WHOLE) + [(name, dict(args, name_or_id=node_id))
                           for node_id in sorted(index.nodes) for name, args in BY_SYMBOL]
    out = [f"{n} {json.dumps(a, sort_keys=True)} -> {json.dumps(colloquy.run_index_tool(index, n, a, s), default=str)}"
           for n, a in calls]
    out += [f"brief {i} -> {index._brief(i)}" for i in sorted(index.nodes)]
    out.append(f"linkify -> {index.linkify('<p><code>Item.run</code> <code>make</code> <code>shop</code></p>')}")
    return out


def assert_as_fresh(index, root):
    fresh = colloquy.CodeIndex(index.raw, root)
    assert tables(index) == tables(fresh)
    assert answers(index, root) == answers(fresh, root)


@pytest.fixture
def root(tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_STATE_HOME", str(tmp_path / "state"))
    monkeypatch.delenv("ORVANE_SCOPE_CARDS", raising=False)
    return os.path.realpath(write_tree(tmp_path / "shop", FILES))


def write(session, name, **args):
    receipt = colloquy.run_index_tool(session.index, name, args, session)
    assert "error" not in receipt, receipt
    return receipt


STAMPED = ["shop/items.py::make#Function", "shop/base.py::Base#Class.size#Method"]


def test_each_write_leaves_an_index_equal_to_a_fresh_one(root):
    s = session_over(colloquy.CodeIndex(colloquy.terrain2.analyze_directory(root), root), root)
    colloquy._reindex_after_write(s, s.index, root)  # from here the maps share their unchanged records
    # one stamp in the file the first edit changes, one in a file no write touches
    s.index.apply_observed({"dynamic": [{"callee": "shop/items.py::make#Function"},
                                        {"callee": "shop/base.py::Base#Class.size#Method"}]})
    steps = [
        lambda: write(s, "edit_lines", path="shop/items.py", start_line=6, end_line=6,
                      content="        total = RATE + len(x) + helper(x)\n"),
        lambda: write(s, "edit_lines", path="main.py", start_line=5, end_line=5, content="print(make('ab'))\n"),
        lambda: write(s, "create_file", path="shop/extra.py",
                      content="from shop.base import Base\n\n\nclass Extra(Base):\n    def run(self, x):\n"
                              "        return x\n"),
        lambda: write(s, "delete_file", path="web/app.js"),
        lambda: write(s, "rollback_edit", steps=2),  # the deletion and the creation
    ]
    for n, step in enumerate(steps):
        before = s.index
        stamped = [before._brief(i) for i in STAMPED]
        step()
        assert s.index is not before, n
        assert_as_fresh(s.index, root)
        # the stamps stay with the index they were applied to
        assert [before._brief(i) for i in STAMPED] == stamped
    assert not any("observed" in s.index._brief(i) or "observed" in s.index.nodes[i] for i in STAMPED)


def mutate_rows(raw):
    """Changes records in place, keeping every container's identity."""
    edge = next(e for e in raw["edges"] if e.get("sites"))
    edge["sites"].append(dict(edge["sites"][0], line=99))          # a nested list grows
    raw["files"][0]["line_count"] = 1000                            # a record's field is replaced
    raw["files"][0]["imports"].clear()                              # a nested list is emptied
    scope = next(iter(raw["defs"].values()))
    next(iter(scope.values()))[0]["rhs"] = "changed"               # a dict two lists down
    calls = next(v for v in raw["external_calls"].values() if v)
    calls[0]["name"] = "changed.call"


def test_a_restore_after_the_host_changed_records_in_place_trusts_none_of_them(root):
    s = session_over(colloquy.CodeIndex(colloquy.terrain2.analyze_directory(root), root), root)
    live = colloquy._reindex_after_write(s, s.index, root)  # an index that keeps its rows for the next
    raw = live.raw
    mutate_rows(raw)
    restored = colloquy._restore_index(s, root, raw)
    assert restored.raw is raw and s.index is restored
    assert_as_fresh(restored, root)
    assert tables(restored) != tables(colloquy.CodeIndex(colloquy.terrain2.analyze_directory(root), root))


def test_a_refresh_after_records_changed_in_place_builds_them_again(root):
    s = session_over(colloquy.CodeIndex(colloquy.terrain2.analyze_directory(root), root), root)
    colloquy._reindex_after_write(s, s.index, root)  # the step's records now carry over between maps
    mutate_rows(s.index.raw)
    with open(os.path.join(root, "main.py"), "a", encoding="utf-8") as f:
        f.write("\n\ndef tail():\n    return LIMIT\n")
    new = colloquy._reindex_after_write(s, s.index, root)
    assert_as_fresh(new, root)


def test_a_class_the_host_put_in_place_is_called_as_it_is(root, monkeypatch):
    s = session_over(colloquy.CodeIndex(colloquy.terrain2.analyze_directory(root), root), root)
    made = []

    class HostIndex(colloquy.CodeIndex):
        def __init__(self, *args):
            made.append(args)
            super().__init__(*args)

    monkeypatch.setattr(colloquy, "CodeIndex", HostIndex)
    new = colloquy._reindex_after_write(s, s.index, root)
    assert type(new) is HostIndex and len(made) == 1 and made[0][1] == s.index.source_root
    restored = colloquy._restore_index(s, root, new.raw)
    assert type(restored) is HostIndex and made[1] == (new.raw, root)


def test_a_predecessor_of_another_map_shares_only_what_is_the_same(root, tmp_path):
    other = os.path.realpath(write_tree(tmp_path / "other", {"lib.py": "def k():\n    return 3\n"}))
    s = session_over(colloquy.CodeIndex(colloquy.terrain2.analyze_directory(root), root), root)
    colloquy._reindex_after_write(s, s.index, root)
    new = colloquy._restore_index(s, other, colloquy.terrain2.analyze_directory(other))
    assert_as_fresh(new, other)
    back = colloquy._restore_index(s, root, colloquy.terrain2.analyze_directory(root))
    assert_as_fresh(back, root)


def many_modules(count=50, functions=50):
    """Modules whose tables run to thousands of records (found in batches on several threads)."""
    files = {}
    for m in range(count):
        body = [f"from pkg.mod{(m + 1) % count} import f0 as other\n\nVALUE{m} = {m}\n"]
        for f in range(functions):
            body.append(f"\n\ndef f{f}(x):\n    y = x + VALUE{m}\n    z = f{(f + 1) % functions}(y) if x else other(y)\n"
                        f"    print(y, z)\n    return len(str(z))\n")
        files[f"pkg/mod{m}.py"] = "".join(body)
    return files


def test_refreshes_of_a_large_tree_after_records_changed_in_place_equal_fresh_indexes(tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_STATE_HOME", str(tmp_path / "state"))
    root = os.path.realpath(write_tree(tmp_path / "big", many_modules()))
    s = session_over(colloquy.CodeIndex(colloquy.terrain2.analyze_directory(root), root), root)
    colloquy._reindex_after_write(s, s.index, root)
    assert len(s.index.raw["edges"]) > 4 * 1024
    # raw is the very map on both sides and enriched is made of it alike
    derived = [name for name in TABLES if name not in ("raw", "enriched")]
    for n in range(2):
        with open(os.path.join(root, f"pkg/mod{n}.py"), "a", encoding="utf-8") as f:
            f.write(f"\n\ndef tail{n}():\n    return f1({n})\n")
        if n == 1:
            mutate_rows(s.index.raw)  # records the next map shares, changed in place
        new = colloquy._reindex_after_write(s, s.index, root)
        fresh = colloquy.CodeIndex(new.raw, root)
        assert [ordered(getattr(new, t)) for t in derived] == [ordered(getattr(fresh, t)) for t in derived], n
        ids = sorted(new.nodes)[::500]
        calls = [(name, dict(args, name_or_id=i)) for i in ids for name, args in BY_SYMBOL]
        assert [colloquy.run_index_tool(new, c, a, s) for c, a in calls] == \
               [colloquy.run_index_tool(fresh, c, a, s) for c, a in calls], n


class Marker:
    """A value the map carries that tells when it is freed."""


def test_a_replaced_index_lets_go_of_what_only_it_held(root):
    import time
    import weakref

    data = colloquy.terrain2.analyze_directory(root)
    data["third_party"] = {"marker": [Marker()]}
    seen = weakref.ref(data["third_party"]["marker"][0])
    s = session_over(colloquy.CodeIndex(data, root), root)
    del data
    old = s.index
    colloquy._reindex_after_write(s, old, root)  # the new map is the step's own
    del old
    colloquy._reindex_after_write(s, s.index, root)
    for _ in range(200):
        if seen() is None:
            break
        time.sleep(0.01)
    assert seen() is None


def test_indexes_let_go_at_the_host_s_exit_and_in_a_forked_child(root):
    import subprocess
    import sys

    code = (
        "import os, sys, types, colloquy\n"
        "root = sys.argv[1]\n"
        "s = types.SimpleNamespace(index=colloquy.CodeIndex(colloquy.terrain2.analyze_directory(root), root),\n"
        "                          edit_config={'root': root})\n"
        "for _ in range(3):\n"
        "    colloquy._reindex_after_write(s, s.index, root)\n"
        "pid = os.fork()\n"
        "if pid == 0:\n"
        "    colloquy._reindex_after_write(s, s.index, root)\n"
        "    s.index = None\n"
        "    os._exit(7)\n"
        "assert os.waitpid(pid, 0)[1] >> 8 == 7\n"
        "colloquy._reindex_after_write(s, s.index, root)\n"
        "s.index = colloquy._reindex_after_write(s, s.index, root)\n"  # replaced right before the exit
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", code, root], env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr


def test_indexes_freed_while_the_collector_runs_at_every_allocation_end_cleanly(root):
    # The first index freed in a process once started the release thread from
    # inside its own deallocation; a collection set off there met the index
    # again and aborted the host.
    import subprocess
    import sys

    code = (
        "import gc, sys, types, colloquy\n"
        "root = sys.argv[1]\n"
        "data = colloquy.terrain2.analyze_directory(root)\n"
        "gc.set_threshold(1)\n"
        "index = colloquy.CodeIndex(data, root)\n"
        "del index\n"
        "s = types.SimpleNamespace(index=colloquy.CodeIndex(data, root), edit_config={'root': root})\n"
        "for _ in range(2):\n"
        "    colloquy._reindex_after_write(s, s.index, root)\n"
        "s.index = None\n"
        "gc.collect()\n"
        "print('done')\n"
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", code, root], env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0 and done.stdout.strip() == "done", done.stderr


def edit(path, start, end, content):
    return "edit_lines", dict(path=path, start_line=start, end_line=end, content=content)


# Writes that change what the index derives per file and across files.
WRITES = {
    "a module constant added": [edit("shop/base.py", 3, 3, "RATE = 3\nFLOOR = 1\n")],
    "a method renamed": [edit("shop/base.py", 7, 7, "    def go(self, x):\n"),
                         edit("shop/base.py", 7, 7, "    def run(self, x):\n")],
    "an override in a new file": [
        ("create_file", dict(path="shop/more.py", content=(
            "from shop.base import Base\n\n\nclass More(Base):\n    def size(self):\n        return 2\n\n"
            "    def run(self, x):\n        return self.size()\n"))),
        edit("main.py", 5, 5, "print(make('abc'), LIMIT, Base().size())\n"),
        edit("main.py", 1, 1, "from shop.items import make\nfrom shop.base import Base\n"),
    ],
    "a file with a subclass deleted": [("delete_file", dict(path="shop/items.py"))],
    "a call edge added and removed": [edit("shop/items.py", 16, 16, "    return len(y) + make(y)\n"),
                                      edit("shop/items.py", 16, 16, "    return len(y)\n")],
    "a module constant renamed where another file binds it": [edit("shop/base.py", 3, 3, "RATES = 3\n"),
                                                              edit("shop/items.py", 1, 1,
                                                                   "from shop.base import Base, RATES\n")],
    "a method moved out of its class": [edit("shop/base.py", 10, 11, "def size():\n    return RATE\n")],
    "a second file of the same name": [("create_file", dict(path="web/base.py", content="LEVEL = 1\n"))],
}


@pytest.mark.parametrize("case", list(WRITES))
def test_writes_that_change_derived_tables_leave_an_index_equal_to_a_fresh_one(root, case):
    s = session_over(colloquy.CodeIndex(colloquy.terrain2.analyze_directory(root), root), root)
    colloquy._reindex_after_write(s, s.index, root)
    for n, (tool, args) in enumerate(WRITES[case]):
        before = tables(s.index)
        write(s, tool, **args)
        assert tables(s.index) != before, n
        assert_as_fresh(s.index, root)


def test_a_write_that_changes_nothing_derived_leaves_the_same_tables(root):
    s = session_over(colloquy.CodeIndex(colloquy.terrain2.analyze_directory(root), root), root)
    colloquy._reindex_after_write(s, s.index, root)
    before = tables(s.index)
    tool, args = edit("main.py", 5, 5, "print(make('abc'), LIMIT)  # shown\n")
    write(s, tool, **args)
    assert tables(s.index) == before
    assert_as_fresh(s.index, root)


AGED = textwrap.dedent(
    r"""
    import gc, json, sys, types
    import colloquy

    root, freeze = sys.argv[1], sys.argv[2] == "freeze"
    s = types.SimpleNamespace(index=colloquy.CodeIndex(colloquy.terrain2.analyze_directory(root), root),
                              edit_config={"root": root})
    colloquy._reindex_after_write(s, s.index, root)
    with open(root + "/pkg/mod3.py", "a") as f:
        f.write("\n\ndef tail():\n    return f1(3)\n")
    gc.collect()
    held = [[i] for i in range(1000)]
    if freeze:
        gc.freeze()
    gc.set_threshold(10**6)  # no collection during the refresh: what it leaves young the next one walks
    new = colloquy._reindex_after_write(s, s.index, root)
    old = {id(o) for o in gc.get_objects(generation=2)}
    generations = {id(o) for g in range(3) for o in gc.get_objects(generation=g)}
    print(json.dumps({"aged": id(new.enriched) in old and id(new.enriched["symbols"]) in old,
                      "frozen": (id(held) not in generations) == freeze,
                      "enabled": gc.isenabled()}))
    """
)


@pytest.mark.parametrize("mode, want", [
    ("plain", {"aged": True, "frozen": True, "enabled": True}),
    ("freeze", {"frozen": True, "enabled": True}),  # the host's frozen objects stay frozen
])
def test_a_refresh_leaves_its_index_in_the_oldest_generation_unless_the_host_froze_objects(tmp_path, monkeypatch,
                                                                                           mode, want):
    import subprocess
    import sys

    monkeypatch.setenv("XDG_STATE_HOME", str(tmp_path / "state"))
    root = os.path.realpath(write_tree(tmp_path / "big", many_modules()))
    script = tmp_path / "child.py"
    script.write_text(AGED)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, str(script), root, mode], env=env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    got = json.loads(done.stdout)
    assert {k: got[k] for k in want} == want
