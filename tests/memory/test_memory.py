import os
import pathlib
import stat
import subprocess
import sys

import pytest

import memory

TYPES = ("convention", "gotcha", "decision", "finding", "preference")


@pytest.fixture
def state(tmp_path, monkeypatch):
    home = tmp_path / "state"
    monkeypatch.setenv("XDG_STATE_HOME", str(home))
    return home


@pytest.fixture
def root(tmp_path):
    r = tmp_path / "work" / "proj"
    (r / "sub").mkdir(parents=True)
    return r


def mode(p):
    return stat.S_IMODE(os.stat(p).st_mode)


def files_under(top):
    return sorted(str(p.relative_to(top)) for p in top.rglob("*") if not p.is_dir())


def test_interface():
    assert memory.TYPES == TYPES
    for name in ("project_dir", "ensure_orvane_dir", "remember", "recall", "forget", "load_index"):
        assert callable(getattr(memory, name))


@pytest.mark.parametrize("spelling", [
    lambda r: str(r),
    lambda r: r,
    lambda r: str(r) + "/",
    lambda r: str(r) + "//sub/..",
    lambda r: str(r.parent) + "/./proj",
    lambda r: "proj",  # relative to the current directory
    lambda r: str(r.parent.parent / "alias" / "proj"),  # through a link
])
def test_every_spelling_names_one_directory(state, root, monkeypatch, spelling):
    (root.parent.parent / "alias").symlink_to(root.parent)
    monkeypatch.chdir(root.parent)
    want = memory.project_dir(str(root))
    got = memory.project_dir(spelling(root))
    assert isinstance(got, pathlib.Path)
    assert got == want
    assert state in got.parents
    assert root not in got.parents and got != root
    assert not got.exists()  # naming creates nothing
    assert not state.exists()


def test_ensure_creates_owner_only_and_gives_the_same_path(state, root):
    old = os.umask(0)  # owner-only must not depend on the umask
    try:
        made = memory.ensure_orvane_dir(root)
    finally:
        os.umask(old)
    assert isinstance(made, pathlib.Path)
    assert made == memory.project_dir(str(root) + "/.")
    assert made.is_dir() and mode(made) == 0o700
    p = made
    while p != state.parent:
        assert mode(p) == 0o700
        p = p.parent
    assert memory.ensure_orvane_dir(str(root)) == made  # again: no error
    assert made.name.startswith("proj-")


def test_distinct_roots_with_one_name_get_distinct_directories(state, tmp_path):
    a, b = tmp_path / "a" / "proj", tmp_path / "b" / "proj"
    a.mkdir(parents=True)
    b.mkdir(parents=True)
    assert memory.project_dir(a) != memory.project_dir(b)


def test_a_missing_root_is_named_too(state, tmp_path):
    gone = tmp_path / "not" / "there"
    assert memory.project_dir(gone) == memory.project_dir(str(gone) + "/x/..")


def test_a_file_in_the_way_raises(state, root):
    target = memory.project_dir(root)
    target.parent.mkdir(parents=True)
    target.write_text("")
    with pytest.raises(FileExistsError):
        memory.ensure_orvane_dir(root)


def test_a_file_in_place_of_the_notes_folder_is_an_error_answer(state, root):
    (memory.ensure_orvane_dir(root) / "notes").write_text("")
    assert memory.remember(root, "n", "d", "b", "finding") == {"error": "could not save note 'n': File exists"}
    assert memory.recall(root, "n") == {"error": "could not read note 'n': Not a directory"}
    assert memory.forget(root, "n") == {"error": "could not delete note 'n': Not a directory"}
    assert memory.load_index(root) == ""


@pytest.mark.parametrize("xdg", [None, "", "relative/state"])
def test_state_home_falls_back_to_the_home_directory(tmp_path, monkeypatch, root, xdg):
    if xdg is None:
        monkeypatch.delenv("XDG_STATE_HOME", raising=False)
    else:
        monkeypatch.setenv("XDG_STATE_HOME", xdg)
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    assert memory.project_dir(root).parent == tmp_path / "home" / ".local" / "state" / "orvane" / "projects"


def test_another_process_names_the_same_directory(state, root):
    (root.parent.parent / "alias").symlink_to(root.parent)
    code = "import memory, sys; print(memory.project_dir(sys.argv[1]))"
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(memory.__file__)))
    out = subprocess.run([sys.executable, "-c", code, "alias/proj/sub/.."], cwd=root.parent.parent, env=env,
                         capture_output=True, text=True, check=True)
    assert out.stdout.strip() == str(memory.project_dir(root))


def test_round_trip(state, root):
    assert memory.load_index(root) == ""
    assert not state.exists()  # reading an empty store creates nothing

    assert memory.remember(root, "Build Steps", "how to build\n  it", "run make", "convention") == \
        {"saved": "build-steps", "type": "convention", "updated": False}
    assert memory.remember(str(root), "api quirk", "the API drops nulls", "body\nwith lines", "gotcha")["saved"] == \
        "api-quirk"
    assert memory.load_index(str(root) + "/") == \
        "- api-quirk (gotcha): the API drops nulls\n- build-steps (convention): how to build it"
    assert memory.recall(root, "BUILD_steps") == {"name": "build-steps", "type": "convention",
                                                  "description": "how to build\n  it", "body": "run make"}

    # The same name, or the handle the index shows, updates the note.
    assert memory.remember(root, "Build Steps", "new way", "ninja", "decision")["updated"] is True
    assert memory.remember(root, "build-steps", "new way", "ninja", "decision")["updated"] is True
    assert memory.recall(root, "build-steps")["body"] == "ninja"
    assert memory.load_index(root).splitlines() == ["- api-quirk (gotcha): the API drops nulls",
                                                    "- build-steps (decision): new way"]

    assert memory.forget(root, "Api Quirk") == {"forgotten": "api-quirk"}
    assert memory.recall(root, "api-quirk") == {"error": "no note named 'api-quirk'"}
    assert memory.forget(root, "api-quirk") == {"error": "no note named 'api-quirk'"}
    assert memory.forget(root, "build-steps") == {"forgotten": "build-steps"}
    assert memory.load_index(root) == ""


def test_names_that_slug_alike_get_notes_of_their_own(state, root):
    # Two sessions (or one) saving "Build Steps" and "build steps!" keep both notes.
    names = ["Build Steps", "build steps!", "BUILD_steps", "x" * 64 + " 1", "x" * 64 + " 2"]
    saved = [memory.remember(root, n, "d" + str(i), "b" + str(i), "finding") for i, n in enumerate(names)]
    assert [s["saved"] for s in saved] == ["build-steps", "build-steps-2", "build-steps-3", "x" * 64, "x" * 62 + "-2"]
    assert not any(s["updated"] for s in saved)
    for i, (n, s) in enumerate(zip(names, saved)):
        assert memory.recall(root, n) == {"name": s["saved"], "type": "finding", "description": "d" + str(i),
                                          "body": "b" + str(i)}
        assert memory.recall(root, s["saved"])["body"] == "b" + str(i)  # by the handle the index shows
    assert len(memory.load_index(root).splitlines()) == 5
    # Saving one again updates that one only; forgetting one leaves its namesakes.
    assert memory.remember(root, "build steps!", "new", "b9", "finding") == {
        "saved": "build-steps-2", "type": "finding", "updated": True}
    assert memory.forget(root, "Build Steps") == {"forgotten": "build-steps"}
    assert memory.recall(root, "build steps!")["body"] == "b9"
    assert memory.recall(root, "BUILD_steps")["name"] == "build-steps-3"
    assert memory.remember(root, "Build-Steps", "d", "b", "finding")["saved"] == "build-steps"


def test_notes_saved_before_names_were_kept_are_updated_by_their_slug(state, root):
    notes = memory.ensure_orvane_dir(root) / "notes"
    notes.mkdir()
    (notes / "old-note.json").write_text('{"name": "old-note", "type": "finding", "description": "d", "body": "b"}')
    assert memory.recall(root, "Old Note")["body"] == "b"
    assert memory.remember(root, "Old Note", "d", "new", "finding")["updated"] is True
    assert memory.recall(root, "old note")["body"] == "new"
    assert sorted(p.name for p in notes.iterdir()) == ["old-note.json"]


def _remember_many(root, prefix):
    for i in range(15):
        memory.remember(root, prefix + " note", "d", str(i), "finding")
        memory.remember(root, prefix.upper() + "-NOTE " + str(i % 3), "d", "x", "finding")


def test_two_sessions_saving_alike_names_keep_every_note(state, root):
    children = []
    for prefix in ("shared", "Shared"):
        pid = os.fork()
        if pid == 0:
            try:
                _remember_many(root, prefix)
            finally:
                os._exit(0)
        children.append(pid)
    for pid in children:
        os.waitpid(pid, 0)
    # "shared note", "Shared note", and the three "SHARED-NOTE n", each once
    assert len(memory.load_index(root).splitlines()) == 5


def test_notes_are_owner_only_and_stay_in_the_state_directory(state, root):
    memory.remember(root, "n", "d", "b", "finding")
    notes = memory.project_dir(root) / "notes"
    assert mode(notes) == 0o700
    assert [p.name for p in notes.iterdir()] == ["n.json"]
    assert mode(notes / "n.json") == 0o600
    assert files_under(root) == []


def test_unicode_text_round_trips(state, root):
    memory.remember(root, "Ünïcode Ñame", "déjà vu — ✓", "body ✓\n", "preference")
    got = memory.recall(root, "ünïcode ñame")
    assert (got["description"], got["body"]) == ("déjà vu — ✓", "body ✓\n")
    assert memory.load_index(root) == f"- {got['name']} (preference): déjà vu — ✓"


def test_index_lines_fold_and_cap_the_description(state, root):
    memory.remember(root, "long", "x" * 500, "b", "finding")
    memory.remember(root, "blank", " \n\t", "b", "finding")
    assert memory.load_index(root) == "- blank (finding)\n- long (finding): " + "x" * 200 + "..."
    assert memory.recall(root, "long")["description"] == "x" * 500


@pytest.mark.parametrize("name, slug", [
    ("../../x", "x"),
    ("/etc/passwd", "etc-passwd"),
    ("..\\..\\win", "win"),
    ("a/../../b", "a-b"),
    ("notes/.hidden", "notes-hidden"),
    ("x" * 300, "x" * 64),
    ("CAPS and  spaces", "caps-and-spaces"),
    ("İstanbul", "i-stanbul"),  # full lower-casing gives "i" and a combining dot
])
def test_hostile_names_stay_in_the_notes_folder(state, root, tmp_path, name, slug):
    before = files_under(tmp_path)
    assert memory.remember(root, name, "d", "b", "finding")["saved"] == slug
    notes = memory.project_dir(root) / "notes"
    rel = str(notes.relative_to(tmp_path))
    assert files_under(tmp_path) == sorted(before + [f"{rel}/{slug}.json"])
    assert memory.recall(root, name)["name"] == slug
    assert memory.forget(root, name) == {"forgotten": slug}
    assert files_under(tmp_path) == before


@pytest.mark.parametrize("name", ["", "...", "../..", "/", "¿?", "日本"])
def test_names_without_a_slug_are_refused(state, root, tmp_path, name):
    before = files_under(tmp_path)
    want = {"error": f"a note name needs a letter or a digit, not '{name}'"}
    assert memory.remember(root, name, "d", "b", "finding") == want
    assert memory.recall(root, name) == want
    assert memory.forget(root, name) == want
    assert files_under(tmp_path) == before
    assert not state.exists()


def test_names_cannot_reach_files_beside_the_notes_folder(state, root):
    project = memory.ensure_orvane_dir(root)
    (project / "victim.json").write_text('{"type": "finding", "description": "d", "body": "secret"}')
    for name in ("../victim", "..\\victim", "/victim"):
        assert memory.forget(root, name) == {"error": "no note named 'victim'"}
        assert memory.recall(root, name) == {"error": "no note named 'victim'"}
    assert (project / "victim.json").exists()


@pytest.mark.parametrize("type_", ["bug", "", "Gotcha", "gotcha "])
def test_a_type_outside_the_list_is_refused(state, root, type_):
    assert memory.remember(root, "n", "d", "b", type_) == {
        "error": f"type must be one of convention, gotcha, decision, finding, preference, not '{type_}'"}
    assert not state.exists()


def test_foreign_files_in_the_notes_folder_are_left_out(state, root):
    memory.remember(root, "good", "fine", "b", "finding")
    notes = memory.project_dir(root) / "notes"
    (notes / "broken.json").write_text("{not json")
    (notes / "partial.json").write_text('{"type": "finding"}')
    (notes / "Upper.json").write_text('{"type": "finding", "description": "x", "body": "y"}')
    (notes / "folder.json").mkdir()
    (notes / "link.json").symlink_to(notes / "good.json")
    (notes / "good.json.tmp123").write_text("")
    assert memory.load_index(root) == "- good (finding): fine"
    assert memory.recall(root, "broken") == {"error": "no note named 'broken'"}
    assert memory.recall(root, "good")["body"] == "b"


@pytest.mark.parametrize("call", [
    lambda: memory.project_dir(3),
    lambda: memory.remember("/r", 1, "d", "b", "finding"),
    lambda: memory.remember("/r", "n", "d", None, "finding"),
    lambda: memory.recall("/r", b"n"),
])
def test_wrong_argument_types_raise(state, call):
    with pytest.raises(TypeError):
        call()
