"""The incremental apply: a cold step equals the batch map core, and warm steps
resolve again exactly what an edit can reach, with the result of a batch run
over the edited tree."""
import copy
import json
import os
import pickle
import shutil

import pytest

import terrain2

CORE = ["schema", "root", "files", "edges", "references", "inheritance", "external_calls", "defs", "flow",
        "third_party"]
STATE_KEYS = ["meta", "frag", "post", "import_sig", "ancestry_raw", "instance_frag"]

POLYGLOT = os.path.join(os.path.dirname(__file__), "..", "..", "..", "examples", "polyglot")

PROJECT = {
    "app/models.py": "class Base:\n    def save(self):\n        return 1\n\n"
                     "class User(Base):\n    def name(self):\n        return self.save()\n",
    "app/admin.py": "from .models import User\n\n"
                    "class Admin(User):\n    def grant(self):\n        return self.name()\n",
    "app/views.py": "from .models import User\n\ndef show():\n    u = User()\n    return u.name()\n",
    "app/util.py": "def helper(x):\n    return x + 1\n",
    "app/main.py": "from .util import helper\n\ndef run():\n    report()\n    return helper(2)\n",
    "native/a.c": "static int twice(int x) { return 2 * x; }\nint api(int x) { return twice(x); }\n",
    "native/b.cpp": "int api(int x);\nint use() { return api(3); }\n",
    "gems/shape.rb": "class Shape\n  def area\n    0\n  end\nend\n",
    "gems/shape_ext.rb": "class Shape\n  def perimeter\n    area\n  end\nend\n",
    "crate/lib.rs": "pub struct Point { x: i32 }\n",
    "crate/ext.rs": "impl Point {\n    pub fn norm(&self) -> i32 { self.x }\n}\n",
    "web/app.js": "import { format } from './fmt.js';\nexport function render(v) { return format(v); }\n",
    "web/fmt.js": "export function format(v) { return String(v); }\n",
}


def write(root, rel, text):
    p = root / rel
    p.parent.mkdir(parents=True, exist_ok=True)
    p.write_text(text)


def dumps(v):
    return json.dumps(v, sort_keys=False)


class Session:
    """A caller of the apply: parses the files of a tree, keeps the pristine
    records by absolute path and reports what changed."""

    def __init__(self, root):
        self.root = root.resolve() if hasattr(root, "resolve") else os.path.realpath(root)
        self.root_str = str(self.root)
        self.state = terrain2.incremental_state()
        self.pristine = {}
        self.stamps = {}

    def walk(self):
        keys = []
        for p in terrain2.iter_files(self.root_str):
            keys.append(p)
        return keys

    def step(self):
        """One step over the tree as it is now; returns (map, affected keys)."""
        ordered, changed = [], set()
        for p in self.walk():
            st = os.stat(p)
            stamp = (st.st_mtime_ns, st.st_size, open(p, "rb").read())
            if self.stamps.get(p) != stamp:
                status, rec = terrain2.classify_and_analyze(p, self.root_str)
                if status != "ok":
                    continue
                self.pristine[p] = rec
                self.stamps[p] = stamp
                changed.add(p)
            ordered.append(p)
        deleted = {k for k in self.pristine if k not in set(ordered)}
        for k in deleted:
            del self.pristine[k]
            del self.stamps[k]
        before = dict(self.state["frag"])
        doc = terrain2.incremental_apply(self.state, ordered, self.pristine, changed, deleted, self.root_str)
        affected = {k for k, v in self.state["frag"].items() if before.get(k) is not v}
        return doc, {os.path.relpath(k, self.root_str) for k in affected}


def batch_core(root):
    doc = terrain2.analyze_directory(root)
    return {k: doc[k] for k in CORE}


def assert_same_map(doc, root, ordered_inheritance=True):
    want = batch_core(root)
    assert list(doc) == CORE
    for k in CORE:
        if k == "inheritance" and not ordered_inheritance:
            assert sorted(map(dumps, doc[k])) == sorted(map(dumps, want[k]))
        else:
            assert dumps(doc[k]) == dumps(want[k]), k


@pytest.fixture
def project(tmp_path):
    for rel, text in PROJECT.items():
        write(tmp_path, rel, text)
    return tmp_path


# ---- the state ----

def test_fresh_states_are_distinct_and_empty():
    a, b = terrain2.incremental_state(), terrain2.incremental_state()
    assert list(a) == STATE_KEYS and all(v == {} for v in a.values())
    assert "class_bases_prev" not in a
    for k in STATE_KEYS:
        assert a[k] is not b[k]


def test_cold_step_state_shapes(project):
    s = Session(project)
    doc, _ = s.step()
    key = str(project / "app/models.py")
    st = s.state
    assert list(st) == STATE_KEYS + ["class_bases_prev"]
    assert set(st["meta"][key]) == {"def_names", "member_names", "referenced", "language"}
    assert list(st["frag"][key]) == ["edges", "refs", "external", "defs", "flow"]
    assert all(isinstance(k, tuple) and len(k) == 2 for k in st["frag"][key]["edges"])
    ids, raw = st["ancestry_raw"][key]
    assert isinstance(ids, set) and "app/models.py::User#Class" in ids
    assert raw["app/models.py::User#Class"] == ("app/models.py", ["Base"])
    assert st["import_sig"][str(project / "app/admin.py")] == (("app/models.py",),)
    assert st["class_bases_prev"]["app/models.py::User#Class"] == ("app/models.py::Base#Class",)
    # The map's records are the state's post records themselves.
    assert all(f is st["post"][str(project / f["path"])] for f in doc["files"])
    # Pristine records keep their scaffolding; only imports were resolved.
    rec = s.pristine[key]
    assert "calls" in rec and "_scope_defs" in rec and "mentions" in rec
    assert "calls" not in st["post"][key] and "_scope_defs" not in st["post"][key]


# ---- cold step ----

def test_cold_step_equals_the_batch_map(project):
    doc, affected = Session(project).step()
    assert affected == set(PROJECT)
    assert_same_map(doc, project)


def test_cold_step_equals_the_batch_map_on_the_example(tmp_path):
    shutil.copytree(POLYGLOT, tmp_path / "poly")
    doc, _ = Session(tmp_path / "poly").step()
    assert doc["edges"] and doc["inheritance"]
    assert_same_map(doc, tmp_path / "poly")


def test_cold_step_on_an_empty_project(tmp_path):
    doc = terrain2.incremental_apply(terrain2.incremental_state(), [], {}, set(), set(), str(tmp_path))
    assert doc == {"schema": 3, "root": str(tmp_path), "files": [], "edges": [], "references": [],
                   "inheritance": [], "external_calls": {}, "defs": {}, "flow": {}, "third_party": {}}


# ---- warm steps ----

def test_nothing_changed_rebuilds_no_fragment(project):
    s = Session(project)
    first, _ = s.step()
    frags = dict(s.state["frag"])
    doc, affected = s.step()
    assert affected == set()
    assert all(s.state["frag"][k] is v for k, v in frags.items())
    for k in CORE:
        if k != "inheritance":
            assert dumps(doc[k]) == dumps(first[k]), k
    assert sorted(map(dumps, doc["inheritance"])) == sorted(map(dumps, first["inheritance"]))


def test_body_only_edit_affects_only_its_file(project):
    s = Session(project)
    s.step()
    write(project, "app/util.py", "def helper(x):\n    y = x * 3\n    return y + 1\n")
    doc, affected = s.step()
    assert affected == {"app/util.py"}
    assert_same_map(doc, project, ordered_inheritance=False)


@pytest.mark.parametrize("new_util, reached", [
    # A new top-level name: files referencing it are resolved again.
    ("def helper(x):\n    return x + 1\n\ndef report():\n    return 0\n", {"app/util.py", "app/main.py"}),
    # A rename: both the old and the new name reach their referencing files.
    ("def helper2(x):\n    return x + 1\n", {"app/util.py", "app/main.py"}),
    # A name nobody references reaches nobody.
    ("def helper(x):\n    return x + 1\n\ndef lonely():\n    return 0\n", {"app/util.py"}),
])
def test_name_changes_reach_exactly_the_referencing_files(project, new_util, reached):
    s = Session(project)
    s.step()
    write(project, "app/util.py", new_util)
    doc, affected = s.step()
    assert affected == reached
    assert_same_map(doc, project, ordered_inheritance=False)


def test_a_new_file_is_a_membership_change(project):
    s = Session(project)
    s.step()
    # app/main.py imports from app.config, which does not exist yet.
    write(project, "app/main.py", "from .config import LIMIT\n\ndef run():\n    return LIMIT\n")
    s.step()
    write(project, "app/config.py", "LIMIT = 5\n")
    doc, affected = s.step()
    # The new file, and the unchanged file whose import now resolves into it.
    assert {"app/config.py", "app/main.py"} <= affected
    assert "app/util.py" not in affected
    assert s.state["import_sig"][str(project / "app/main.py")] == (("app/config.py",),)
    assert_same_map(doc, project, ordered_inheritance=False)


def test_a_dotted_import_follows_the_files_that_answer_to_it(project):
    s = Session(project)
    write(project, "tools/report.py", "from app.models import User\n\ndef go():\n    return User().name()\n")
    s.step()
    key = str(project / "tools/report.py")
    assert s.state["import_sig"][key] == (("app/models.py",),)
    # A second app/models.py makes the name ambiguous; removing it restores it.
    write(project, "lib/app/models.py", "class User:\n    def name(self):\n        return 2\n")
    doc, affected = s.step()
    assert "tools/report.py" in affected and "app/util.py" not in affected
    assert s.state["import_sig"][key] == ((),)
    assert "from app.models import User" in doc["third_party"]["imports"]
    assert_same_map(doc, project, ordered_inheritance=False)
    os.remove(project / "lib/app/models.py")
    doc, affected = s.step()
    assert "tools/report.py" in affected
    assert s.state["import_sig"][key] == (("app/models.py",),)
    assert "imports" not in doc["third_party"]
    assert_same_map(doc, project, ordered_inheritance=False)


def test_a_deleted_file_leaves_every_map(project):
    s = Session(project)
    s.step()
    os.remove(project / "app/util.py")
    doc, affected = s.step()
    key = str(project / "app/util.py")
    for k in STATE_KEYS:
        assert key not in s.state[k]
    assert "app/util.py" not in {f["path"] for f in doc["files"]}
    assert "app/main.py" in affected  # it referenced helper
    assert_same_map(doc, project, ordered_inheritance=False)


def test_deleted_keys_always_count_as_membership_change(project):
    s = Session(project)
    s.step()
    ordered = list(s.pristine)
    sigs = dict(s.state["import_sig"])
    doc = terrain2.incremental_apply(s.state, ordered, s.pristine, set(), {"/never/seen.py"}, s.root_str)
    # Every import was resolved again (same outcomes, new tuples).
    with_imports = [k for k in ordered if sigs[k]]
    assert with_imports
    assert all(s.state["import_sig"][k] == sigs[k] and s.state["import_sig"][k] is not sigs[k] for k in with_imports)
    assert_same_map(doc, project, ordered_inheritance=False)


@pytest.mark.parametrize("edit, cohort", [
    ("native/a.c", {"native/a.c", "native/b.cpp"}),
    ("native/b.cpp", {"native/a.c", "native/b.cpp"}),
    ("gems/shape.rb", {"gems/shape.rb", "gems/shape_ext.rb"}),
    ("crate/lib.rs", {"crate/lib.rs", "crate/ext.rs"}),
    ("web/fmt.js", {"web/fmt.js"}),
])
def test_cohort_languages_are_resolved_together(project, edit, cohort):
    s = Session(project)
    s.step()
    write(project, edit, PROJECT[edit] + "\n")
    doc, affected = s.step()
    assert affected == cohort
    assert_same_map(doc, project, ordered_inheritance=False)


def test_changing_a_base_reaches_the_subclasses(project):
    s = Session(project)
    s.step()
    # User now derives from Mixin instead of Base: Admin (below User) follows.
    write(project, "app/models.py", "class Base:\n    def save(self):\n        return 1\n\n"
                                    "class Mixin:\n    def save(self):\n        return 2\n\n"
                                    "class User(Mixin):\n    def name(self):\n        return self.save()\n")
    doc, affected = s.step()
    assert {"app/models.py", "app/admin.py", "app/views.py"} <= affected
    assert "app/util.py" not in affected
    assert {"subclass": "app/models.py::User#Class", "base": "app/models.py::Mixin#Class"} in doc["inheritance"]
    assert_same_map(doc, project, ordered_inheritance=False)
    # The classes resolved in this step come first.
    first = doc["inheritance"][0]["subclass"]
    assert first.startswith("app/models.py::")


def test_a_base_that_stops_resolving_without_a_name_change_in_its_file(project):
    s = Session(project)
    s.step()
    # A second top-level Base makes `class User(Base)` ambiguous only through
    # the unique-name rung; a file with its own Base keeps it (same-file rung).
    write(project, "app/other.py", "class Base:\n    pass\n")
    write(project, "app/child.py", "class Child(Base):\n    pass\n")
    s.step()
    write(project, "app/more.py", "class Base:\n    pass\n")
    doc, affected = s.step()
    assert "app/child.py" in affected
    assert_same_map(doc, project, ordered_inheritance=False)


def test_merged_links_stay_out_of_inheritance(project):
    s = Session(project)
    cold, _ = s.step()
    ruby = {"gems/shape.rb::Shape#Class", "gems/shape_ext.rb::Shape#Class"}
    prev = s.state["class_bases_prev"]
    assert set(prev.get("gems/shape.rb::Shape#Class", ())) == {"gems/shape_ext.rb::Shape#Class"}
    rust = [k for k in prev if k.startswith("crate/lib.rs::")]
    assert rust, "the impl block is linked with its type"
    for doc in (cold, s.step()[0]):
        rows = {(r["subclass"], r["base"]) for r in doc["inheritance"]}
        assert not any(a in ruby or a.startswith("crate/") for a, _ in rows)
    # A Python-only edit reuses the linked entries and still leaves them out.
    write(project, "app/util.py", "def helper(x):\n    return x - 1\n")
    doc, affected = s.step()
    assert not affected & {"gems/shape.rb", "crate/lib.rs", "crate/ext.rs"}
    rows = {(r["subclass"], r["base"]) for r in doc["inheritance"]}
    assert not any(a in ruby or a.startswith("crate/") for a, _ in rows)
    assert_same_map(doc, project, ordered_inheritance=False)


def test_a_restored_state_serves_the_next_step(project):
    s = Session(project)
    s.step()

    def as_lists(v):
        # What a JSON round trip gives back: tuples as lists (sets kept).
        if isinstance(v, tuple):
            return [as_lists(x) for x in v]
        if isinstance(v, list):
            return [as_lists(x) for x in v]
        if isinstance(v, dict):
            return {k: as_lists(x) for k, x in v.items()}
        return v

    for k in ("import_sig", "class_bases_prev"):
        s.state[k] = as_lists(s.state[k])
    s.state["ancestry_raw"] = {k: [ids, {c: list(e) for c, e in raw.items()}]
                               for k, (ids, raw) in s.state["ancestry_raw"].items()}
    write(project, "app/util.py", "def helper(x):\n    return x * 2\n")
    doc, affected = s.step()
    assert affected == {"app/util.py"}
    assert_same_map(doc, project, ordered_inheritance=False)


def test_a_key_without_typed_locals_gets_them(project):
    s = Session(project)
    s.step()
    key = str(project / "app/views.py")
    frag = s.state["instance_frag"].pop(key)
    _, affected = s.step()
    assert affected == set()
    assert s.state["instance_frag"][key] == frag


# ---- failures ----

@pytest.mark.parametrize("missing", ["meta", "frag", "post", "import_sig", "ancestry_raw", "instance_frag"])
def test_a_missing_state_key_is_a_key_error(project, missing):
    state = terrain2.incremental_state()
    del state[missing]
    with pytest.raises(KeyError):
        terrain2.incremental_apply(state, [], {}, set(), set(), str(project))


def test_unknown_keys_are_key_errors(project):
    s = Session(project)
    s.step()
    ordered = list(s.pristine)
    with pytest.raises(KeyError):
        terrain2.incremental_apply(terrain2.incremental_state(), ordered + ["/x.py"], s.pristine, set(ordered),
                                   set(), s.root_str)
    # A state that missed a change: a known key without its fragment.
    del s.state["frag"][ordered[0]]
    with pytest.raises(KeyError):
        terrain2.incremental_apply(s.state, ordered, s.pristine, set(), set(), s.root_str)
    # A key the state never saw is affected, not trusted.
    state = terrain2.incremental_state()
    terrain2.incremental_apply(state, ordered, s.pristine, set(ordered), set(), s.root_str)
    extra = dict(s.pristine)
    extra["/y.py"] = dict(s.pristine[ordered[0]], path="y.py")
    doc = terrain2.incremental_apply(state, ordered + ["/y.py"], extra, set(), set(), s.root_str)
    assert doc["files"][-1]["path"] == "y.py"


def test_bad_arguments_are_type_errors(project):
    with pytest.raises(TypeError):
        terrain2.incremental_apply(terrain2.incremental_state(), [1], {1: {}}, {1}, set(), "r")
    with pytest.raises(TypeError):
        terrain2.incremental_apply(terrain2.incremental_state(), [], {}, None, set(), "r")
    with pytest.raises(TypeError):
        terrain2.incremental_apply(terrain2.incremental_state(), [], {}, set(), set(), None)


def test_a_large_delta_grown_by_the_ancestry_reaches_small_files(project):
    s = Session(project)
    write(project, "app/tiny.py", "x = User\n")
    s.step()
    many = "".join(f"def f{i}():\n    return {i}\n\n" for i in range(40))
    write(project, "app/models.py", many + "class Base:\n    def save(self):\n        return 1\n\n"
                                    "class Other:\n    pass\n\n"
                                    "class User(Other):\n    def name(self):\n        return self.save()\n")
    doc, affected = s.step()
    # tiny.py names only User, whose bases changed: the delta grew to reach it.
    assert "app/tiny.py" in affected
    assert_same_map(doc, project, ordered_inheritance=False)


# ---- steps whose texts outlive the values they were read from ----

def test_a_cold_step_over_files_that_share_an_import(tmp_path):
    write(tmp_path, "c.py", "def helper():\n    return 1\n")
    write(tmp_path, "a.py", "from c import helper\n\ndef run_a():\n    return helper()\n")
    write(tmp_path, "b.py", "from c import helper\n\ndef run_b():\n    return helper()\n")
    doc, affected = Session(tmp_path).step()
    assert affected == {"a.py", "b.py", "c.py"}
    assert sorted((e["caller"], e["callee"]) for e in doc["edges"]) == [
        ("a.py::run_a#Function", "c.py::helper#Function"), ("b.py::run_b#Function", "c.py::helper#Function")]
    assert_same_map(doc, tmp_path)


def test_renaming_a_base_class_over_three_steps(tmp_path):
    write(tmp_path, "base.py", "class Base:\n    def save(self):\n        return 1\n")
    write(tmp_path, "kid.py", "from base import Base\n\nclass Kid(Base):\n    def go(self):\n"
                              "        return self.save()\n")
    s = Session(tmp_path)
    s.step()
    write(tmp_path, "base.py", "class Base2:\n    def save(self):\n        return 1\n\nBase = Base2\n")
    doc, affected = s.step()
    assert {"base.py", "kid.py"} <= affected
    assert_same_map(doc, tmp_path, ordered_inheritance=False)
    write(tmp_path, "kid.py", "from base import Base2\n\nclass Kid(Base2):\n    def go(self):\n"
                              "        return self.save()\n")
    doc, affected = s.step()
    assert "kid.py" in affected
    assert {"subclass": "kid.py::Kid#Class", "base": "base.py::Base2#Class"} in doc["inheritance"]
    assert_same_map(doc, tmp_path, ordered_inheritance=False)


# ---- malformed states ----

def each_entry(section, make):
    def spoil(state):
        for k in list(state[section]):
            state[section][k] = make(state[section][k])
    return spoil


def section_is(section, value):
    return lambda state: state.__setitem__(section, value)


def frag_keys(table, make):
    def spoil(state):
        for v in state["frag"].values():
            v[table] = {make(k): x for k, x in v[table].items()}
    return spoil


def one_entry(section, value):
    return lambda state: state[section].__setitem__(next(iter(state[section])), value)


MALFORMED = [
    *[(f"{sec}={bad!r}", section_is(sec, bad), sec, TypeError)
      for sec in ("meta", "frag", "post", "import_sig", "ancestry_raw", "instance_frag") for bad in ([], 3, None)],
    ("class_bases_prev=[]", section_is("class_bases_prev", []), "class_bases_prev", TypeError),
    ("meta entry int", each_entry("meta", lambda v: 3), "meta", TypeError),
    ("meta language int", each_entry("meta", lambda v: dict(v, language=3)), "meta", TypeError),
    ("meta def_names str", each_entry("meta", lambda v: dict(v, def_names="f")), "meta", TypeError),
    ("meta def_names ints", each_entry("meta", lambda v: dict(v, def_names=[3])), "meta", TypeError),
    ("meta no language", each_entry("meta", lambda v: {k: x for k, x in v.items() if k != "language"}), "meta",
     ValueError),
    ("meta referenced None", each_entry("meta", lambda v: dict(v, referenced=None)), "meta", TypeError),
    ("frag entry list", each_entry("frag", lambda v: []), "frag", TypeError),
    ("frag no edges", each_entry("frag", lambda v: {k: x for k, x in v.items() if k != "edges"}), "frag",
     ValueError),
    *[(f"frag {t}=None", each_entry("frag", lambda v, t=t: dict(v, **{t: None})), "frag", TypeError)
      for t in ("edges", "refs", "external", "defs", "flow")],
    ("edge key str", frag_keys("edges", lambda k: "|".join(k)), "frag", TypeError),
    ("edge key short", frag_keys("edges", lambda k: k[:1]), "frag", ValueError),
    ("edge key long", frag_keys("edges", lambda k: k + ("x",)), "frag", ValueError),
    ("edge key ints", frag_keys("edges", lambda k: (1, 2)), "frag", TypeError),
    ("edge sites None", each_entry("frag", lambda v: dict(v, edges={k: None for k in v["edges"]})), "frag",
     TypeError),
    ("reference key str", frag_keys("refs", lambda k: "|".join(k)), "frag", TypeError),
    ("reference key short", frag_keys("refs", lambda k: k[:2]), "frag", ValueError),
    ("reference lines str", each_entry("frag", lambda v: dict(v, refs={k: ["1"] for k in v["refs"]})), "frag",
     TypeError),
    ("external scope int", each_entry("frag", lambda v: dict(v, external={3: []})), "frag", TypeError),
    ("defs scope list", each_entry("frag", lambda v: dict(v, defs={"<module>": []})), "frag", TypeError),
    ("post record list", each_entry("post", lambda v: []), "post", TypeError),
    ("post imports int", each_entry("post", lambda v: dict(v, imports=3)), "post", TypeError),
    ("ancestry share dict", each_entry("ancestry_raw", lambda v: {}), "ancestry_raw", ValueError),
    ("ancestry share short", each_entry("ancestry_raw", lambda v: (v[0],)), "ancestry_raw", ValueError),
    ("ancestry ids int", each_entry("ancestry_raw", lambda v: (3, v[1])), "ancestry_raw", TypeError),
    ("ancestry bases list", each_entry("ancestry_raw", lambda v: (v[0], [])), "ancestry_raw", TypeError),
    ("ancestry entry None", each_entry("ancestry_raw", lambda v: (v[0], {"c": None})), "ancestry_raw", TypeError),
    ("ancestry entry short", each_entry("ancestry_raw", lambda v: (v[0], {"c": ("p",)})), "ancestry_raw",
     ValueError),
    ("ancestry class int", each_entry("ancestry_raw", lambda v: (v[0], {3: ("p", [])})), "ancestry_raw",
     TypeError),
    ("instance share list", each_entry("instance_frag", lambda v: []), "instance_frag", TypeError),
    ("instance scope int", each_entry("instance_frag", lambda v: {"s": 3}), "instance_frag", TypeError),
    ("instance interval int", each_entry("instance_frag", lambda v: {"s": {"v": [3]}}), "instance_frag",
     TypeError),
    ("instance interval short", each_entry("instance_frag", lambda v: {"s": {"v": [{"type": "t"}]}}),
     "instance_frag", ValueError),
    ("instance line str", each_entry("instance_frag", lambda v: {"s": {"v": [
        {"type": "t", "start_line": "1", "end_line": None}]}}), "instance_frag", TypeError),
    ("class bases None", section_is("class_bases_prev", {"a.py::A#Class": None}), "class_bases_prev", TypeError),
    ("class bases str", section_is("class_bases_prev", {"a.py::A#Class": "b"}), "class_bases_prev", TypeError),
    ("class bases ints", section_is("class_bases_prev", {"a.py::A#Class": (3,)}), "class_bases_prev", TypeError),
    ("class id int", section_is("class_bases_prev", {3: ("b",)}), "class_bases_prev", TypeError),
]


@pytest.mark.parametrize("spoil,section,error", [m[1:] for m in MALFORMED], ids=[m[0] for m in MALFORMED])
def test_a_malformed_state_names_its_section(project, spoil, section, error):
    s = Session(project)
    s.step()
    spoil(s.state)
    # A renamed function: the step reads every section, the metas' tokens too.
    path = str(project / "app/util.py")
    write(project, "app/util.py", "def helper2(x):\n    return x + 1\n")
    pristine = dict(s.pristine)
    pristine[path] = terrain2.classify_and_analyze(path, s.root_str)[1]
    with pytest.raises(error, match=f"incremental state '{section}'"):
        terrain2.incremental_apply(s.state, list(pristine), pristine, {path}, set(), s.root_str)


# ---- the state kept beside its native twin ----

TWIN_PROJECT = {
    "a.py": "class Base:\n    pass\n\nclass Other:\n    pass\n",
    "b.py": "from a import Base\n\nclass Kid(Base):\n    pass\n\ndef run():\n    return helper()\n",
    "c.py": "def helper():\n    return 1\n",
}


def twin_project(root):
    for rel, text in TWIN_PROJECT.items():
        write(root, rel, text)
    s = Session(root)
    s.step()
    return s


def edit_step(s, rel, text, *states):
    """Writes one file and runs the same step over each state; returns the
    maps and the keys each step resolved again."""
    write(s.root, rel, text)
    path = str(s.root / rel)
    s.pristine[path] = terrain2.classify_and_analyze(path, s.root_str)[1]
    ordered = s.walk()
    out = []
    for state in states:
        before = dict(state["frag"])
        doc = terrain2.incremental_apply(state, ordered, s.pristine, {path}, set(), s.root_str)
        out.append((doc, {os.path.relpath(k, s.root_str) for k, v in state["frag"].items() if before.get(k) is not v}))
    return out


def restored_by_pickle(state):
    return pickle.loads(pickle.dumps(state))


@pytest.mark.parametrize("restore", [copy.deepcopy, restored_by_pickle], ids=["deepcopy", "pickle"])
def test_a_restored_state_without_its_twin_gives_the_same_map(tmp_path, restore):
    s = twin_project(tmp_path)
    s.step()  # the original state's twin has seen two steps
    restored = restore(s.state)
    (kept, kept_affected), (back, back_affected) = edit_step(
        s, "c.py", "def helper():\n    x = 2\n    return x\n", s.state, restored)
    assert kept_affected == back_affected == {"c.py"}
    for k in CORE:
        assert dumps(back[k]) == dumps(kept[k]), k
    assert_same_map(back, tmp_path, ordered_inheritance=False)
    # Both go on alike: a rename reaches the file that calls the old name.
    (kept, kept_affected), (back, back_affected) = edit_step(
        s, "c.py", "def helper2():\n    return 1\n", s.state, restored)
    assert kept_affected == back_affected == {"b.py", "c.py"}
    for k in CORE:
        assert dumps(back[k]) == dumps(kept[k]), k


def set_bases_text(state, root):
    # Deep inside the stored ancestry: Kid's declared base text, in place.
    ids, raw = state["ancestry_raw"][str(root / "b.py")]
    raw["b.py::Kid#Class"][1][0] = "Other"


def set_previous_bases(state, root):
    state["class_bases_prev"]["b.py::Kid#Class"] = ("a.py::Other#Class",)


def drop_referenced(state, root):
    state["meta"][str(root / "b.py")]["referenced"].discard("helper")


def replace_section(state, root):
    state["ancestry_raw"] = {k: (set(ids), {c: (p, list(t)) for c, (p, t) in raw.items()})
                             for k, (ids, raw) in state["ancestry_raw"].items()}
    set_bases_text(state, root)


RENAME = "def helper2():\n    return 1\n"  # reaches b.py, which calls helper
BODY = "def helper():\n    x = 2\n    return x\n"  # reaches no other file


def kid_derives_from_other(s, doc, affected):
    assert {"subclass": "b.py::Kid#Class", "base": "a.py::Other#Class"} in doc["inheritance"]


def b_not_reached(s, doc, affected):
    assert affected == {"c.py"}


@pytest.mark.parametrize("spoil, edit, shows", [
    (set_bases_text, RENAME, kid_derives_from_other),
    (set_previous_bases, BODY, kid_derives_from_other),
    (drop_referenced, RENAME, b_not_reached),
    (replace_section, RENAME, kid_derives_from_other),
], ids=lambda v: getattr(v, "__name__", "edit"))
def test_a_state_changed_behind_the_twin_is_read_again(tmp_path, spoil, edit, shows):
    s = twin_project(tmp_path)
    spoil(s.state, tmp_path)
    # The same state without a twin: what the step must give.
    untwinned = copy.deepcopy(s.state)
    (doc, affected), (want, want_affected) = edit_step(s, "c.py", edit, s.state, untwinned)
    assert affected == want_affected
    for k in CORE:
        assert dumps(doc[k]) == dumps(want[k]), k
    shows(s, doc, affected)


def test_a_record_replaced_without_a_report_is_read_again(tmp_path):
    s = twin_project(tmp_path)
    # a.py's record is replaced by one with a new class, the key not
    # reported as changed: the whole-set tables take it as a batch run would.
    write(tmp_path, "a.py", TWIN_PROJECT["a.py"] + "\nclass Third:\n    pass\n")
    path = str(tmp_path / "a.py")
    s.pristine[path] = terrain2.classify_and_analyze(path, s.root_str)[1]
    untwinned = copy.deepcopy(s.state)
    (doc, _), (want, _) = edit_step(s, "b.py", "from a import Base\n\nclass Kid(Third):\n    pass\n",
                                    s.state, untwinned)
    for k in CORE:
        assert dumps(doc[k]) == dumps(want[k]), k
    assert {"subclass": "b.py::Kid#Class", "base": "a.py::Third#Class"} in doc["inheritance"]


# ---- the map's rows kept between steps ----

KEPT_PROJECT = {
    "a.py": "import zlib\n\nclass Base:\n    def save(self):\n        return zlib.crc32(b'')\n",
    "b.py": "from a import Base\nimport nowhere_local\n\nclass Kid(Base):\n    def run(self):\n"
            "        x = helper()\n        return self.save() + x\n",
    "c.py": "LIMIT = 3\n\ndef helper():\n    return LIMIT\n",
}


def kept_session(root):
    for rel, text in KEPT_PROJECT.items():
        write(root, rel, text)
    s = Session(root)
    s.step()
    s.step()  # a warm step: the rows are kept from here on
    return s


def same_core(doc, want):
    for k in CORE:
        assert dumps(doc[k]) == dumps(want[k]), k


def test_an_edit_that_reaches_a_kept_file_makes_its_rows_again(tmp_path):
    s = kept_session(tmp_path)
    untwinned = copy.deepcopy(s.state)
    # The rename reaches b.py, whose rows were kept: its edge to helper goes.
    (doc, affected), (want, _) = edit_step(s, "c.py", "LIMIT = 3\n\ndef helper2():\n    return LIMIT\n",
                                           s.state, untwinned)
    assert affected == {"b.py", "c.py"}
    same_core(doc, want)
    assert_same_map(doc, tmp_path, ordered_inheritance=False)
    assert not [e for e in doc["edges"] if e["callee"].endswith("helper")]


def edit_edge(doc, state):
    doc["edges"][0]["caller"] = "nowhere"


def edit_reference_sites(doc, state):
    doc["references"][0]["sites"].append(99999)


def edit_defs_list(doc, state):
    names = next(iter(doc["defs"].values()))
    names[next(iter(names))].append({"line": 1, "rhs": "x", "kind": "assign"})


def edit_defs_scope(doc, state):
    next(iter(doc["defs"].values()))["extra"] = []


def edit_inheritance_row(doc, state):
    doc["inheritance"][0]["base"] = "nowhere"


def edit_external_entry(doc, state):
    # The external lists are the state's own: the edit is the state's too.
    for entries in doc["external_calls"].values():
        for e in entries:
            if e["name"].startswith("zlib."):
                e["name"] = "json.dumps"


def edit_post_import(doc, state):
    # The files are the state's post records: the import now counts as
    # unresolved for the library surface.
    for f in doc["files"]:
        for imp in f["imports"]:
            if imp["resolved"]:
                imp["resolved"].clear()


def replace_fragment_table(doc, state):
    frag = next(f for f in state["frag"].values() if f["edges"])
    frag["edges"] = {}


def share_an_edge_key(doc, state):
    # Two fragments holding one edge key: the later file's sites replace the
    # earlier's, the edge keeps its first position.
    frags = list(state["frag"].values())
    key, sites = next((k, v) for f in frags for k, v in f["edges"].items())
    frags[-1]["edges"][key] = [{"line": 1, "indent": 0}]


@pytest.mark.parametrize("spoil", [edit_edge, edit_reference_sites, edit_defs_list, edit_defs_scope,
                                   edit_inheritance_row, edit_external_entry, edit_post_import,
                                   replace_fragment_table, share_an_edge_key],
                         ids=lambda f: f.__name__)
@pytest.mark.parametrize("edit", [None, BODY], ids=["nothing changed", "body edit"])
def test_a_kept_row_edited_behind_the_step_is_made_again(tmp_path, spoil, edit):
    s = kept_session(tmp_path)
    doc = s.step()[0]
    spoil(doc, s.state)
    # The same state without a twin (nor kept rows): what the step must give.
    untwinned = copy.deepcopy(s.state)
    if edit is None:
        ordered = s.walk()
        docs = [terrain2.incremental_apply(state, ordered, s.pristine, set(), set(), s.root_str)
                for state in (s.state, untwinned)]
    else:
        docs = [d for d, _ in edit_step(s, "c.py", "LIMIT = 3\n\ndef helper():\n    x = 2\n    return x\n",
                                        s.state, untwinned)]
    same_core(*docs)
    # And the step after it goes on alike.
    ordered = s.walk()
    again = [terrain2.incremental_apply(state, ordered, s.pristine, set(), set(), s.root_str)
             for state in (s.state, untwinned)]
    same_core(*again)


def test_kept_rows_are_shared_between_maps_and_outer_tables_are_new(tmp_path):
    s = kept_session(tmp_path)
    first = s.step()[0]
    second = s.step()[0]
    for k in CORE[2:]:
        assert first[k] is not second[k], k
    assert first["edges"][0] is second["edges"][0]
    assert first["files"][0] is s.state["post"][s.walk()[0]]
    # Each edge's sites and each external and flow list is the fragment's.
    frags = s.state["frag"].values()
    sites = {id(v) for f in frags for v in f["edges"].values()}
    assert {id(e["sites"]) for e in second["edges"]} <= sites
    external = {id(v) for f in frags for v in f["external"].values()}
    assert {id(v) for v in second["external_calls"].values()} <= external


def test_two_states_alive_at_once_keep_their_own_rows(tmp_path):
    one, two = tmp_path / "one", tmp_path / "two"
    a, b = kept_session(one), twin_project(two)
    b.step()
    for _ in range(2):
        edit_step(a, "c.py", "LIMIT = 4\n\ndef helper():\n    return LIMIT + 1\n")
        edit_step(b, "c.py", "def helper2():\n    return 1\n")
        for s in (a, b):
            doc = s.step()[0]
            assert doc["root"] == s.root_str
            assert_same_map(doc, s.root, ordered_inheritance=False)
        edit_step(a, "c.py", KEPT_PROJECT["c.py"])
        edit_step(b, "c.py", TWIN_PROJECT["c.py"])


# ---- a series of steps against a fresh run ----

SERIES = [  # (file, its new text; None deletes it)
    ("app/util.py", "def helper(x):\n    return x * 3\n"),
    ("gems/shape_more.rb", "class Shape\n  def volume\n    area\n  end\nend\n"),
    ("app/util.py", "def helper2(x):\n    return x\n"),
    ("crate/more.rs", "impl Point {\n    pub fn zero() -> i32 { 0 }\n}\n"),
    ("app/views.py", None),
    ("app/models.py", "class Base:\n    def save(self):\n        return 2\n\nclass User(Base):\n    pass\n"),
]


def test_a_series_of_steps_leaves_the_map_and_state_of_a_fresh_run(project):
    s = Session(project)
    s.step()
    s.step()
    for rel, text in SERIES:
        if text is None:
            os.remove(project / rel)
        else:
            write(project, rel, text)
        assert_same_map(s.step()[0], project, ordered_inheritance=False)
    fresh = Session(project)
    fresh.step()
    for k in STATE_KEYS:
        assert s.state[k] == fresh.state[k], k
    # The stored bases in the order a fresh run stores them.
    assert list(s.state["class_bases_prev"].items()) == list(fresh.state["class_bases_prev"].items())


def test_a_set_changed_in_place_behind_the_twin_is_read_again(project):
    s = Session(project)
    s.step()
    s.step()
    ext = "gems/shape_ext.rb::Shape#Class"
    s.state["ancestry_raw"][str(project / "gems/shape_ext.rb")][0].discard(ext)
    untwinned = copy.deepcopy(s.state)
    (doc, affected), (want, want_affected) = edit_step(
        s, "gems/shape.rb", "class Shape\n  def area\n    1\n  end\nend\n", s.state, untwinned)
    assert affected == want_affected
    for k in CORE:
        assert dumps(doc[k]) == dumps(want[k]), k
    # Without the reopening among the class ids, the two no longer link.
    assert s.state["class_bases_prev"] == untwinned["class_bases_prev"]
    assert ext not in s.state["class_bases_prev"].get("gems/shape.rb::Shape#Class", ())


def test_the_same_key_objects_step_after_step_and_one_replaced_in_place(tmp_path):
    s = twin_project(tmp_path)
    ordered = s.walk()
    for _ in range(2):
        doc = terrain2.incremental_apply(s.state, ordered, s.pristine, set(), set(), s.root_str)
    assert_same_map(doc, tmp_path, ordered_inheritance=False)
    # c.py becomes d.py: the walk keeps its length and the other keys' objects.
    old, new = str(tmp_path / "c.py"), str(tmp_path / "d.py")
    os.rename(old, new)
    kept = {k: k for k in ordered}
    ordered[:] = [kept.get(k, k) for k in s.walk()]
    del s.pristine[old]
    s.pristine[new] = terrain2.classify_and_analyze(new, s.root_str)[1]
    doc = terrain2.incremental_apply(s.state, ordered, s.pristine, {new}, {old}, s.root_str)
    assert_same_map(doc, tmp_path, ordered_inheritance=False)
    assert sorted(f["path"] for f in doc["files"]) == ["a.py", "b.py", "d.py"]
    assert set(s.state["meta"]) == set(ordered)
    doc = terrain2.incremental_apply(s.state, ordered, s.pristine, set(), set(), s.root_str)
    assert_same_map(doc, tmp_path, ordered_inheritance=False)
