"""File names that are not UTF-8 travel in the host's escaped form (os.fsdecode) through the
refiner, the index, the editor, the ledger, the caches and the receipts."""
import json
import os

import pytest

import colloquy
import editor
import refiner
from writes_kit import ledger, namespace_session, read, run, state_home  # noqa: F401

NAME = os.fsdecode(b"caf\xe9.py")
FOLDER = os.fsdecode(b"d\xff")
NAME_TEXT = "def f():\n    return 1\n\n\ndef g():\n    return f()\n"


@pytest.fixture
def odd_project(tmp_path):
    root = os.path.realpath(tmp_path / "proj")
    os.makedirs(os.path.join(root, FOLDER))
    with open(os.path.join(root, NAME), "w", encoding="utf-8") as f:
        f.write(NAME_TEXT)
    with open(os.path.join(root, FOLDER, "m.py"), "w", encoding="utf-8") as f:
        f.write("class C:\n    def h(self):\n        return 2\n")
    return root


def texts(v):
    """Every str inside a result, keys included."""
    if isinstance(v, str):
        yield v
    elif isinstance(v, dict):
        for k, x in v.items():
            yield k
            yield from texts(x)
    elif isinstance(v, (list, tuple)):
        for x in v:
            yield from texts(x)


def test_the_map_refines_and_indexes(odd_project):
    data = colloquy.terrain2.analyze_directory(odd_project)
    enriched = refiner.parse(data)
    assert NAME + "::f#Function" in enriched["symbols"]
    index = colloquy.CodeIndex(data, odd_project)
    assert NAME in index.imports_by_file


@pytest.mark.parametrize("tool, tool_input, shows", [
    ("list_files", {}, NAME),
    ("list_files", {"path": FOLDER}, FOLDER + "/m.py"),
    ("read_source", {"name_or_id": NAME + "::f#Function"}, "return 1"),
    ("read_source", {"name_or_id": NAME}, "def g():"),
    ("search_symbols", {"query": "f"}, NAME + "::f#Function"),
    ("get_definition", {"name_or_id": NAME + "::g#Function"}, NAME),
    ("get_callers", {"name_or_id": "f"}, NAME + "::g#Function"),
    ("orvane_grep", {"pattern": "return 2"}, FOLDER + "/m.py"),
    ("get_hierarchy", {"name_or_id": "C"}, FOLDER + "/m.py::C#Class"),
])
def test_read_tools_answer(odd_project, tool, tool_input, shows):
    s = namespace_session(odd_project, source_lines_read=0)
    result = run(s, tool, **tool_input)
    assert "error" not in result
    assert any(shows in t for t in texts(result))
    # The model's text of it names the file as the host does.
    serialized = colloquy._safe_json(tool, result)
    assert any(n in serialized for n in (NAME, FOLDER, json.dumps(NAME)[1:-1]))


def test_an_edit_is_applied_once_and_recorded(odd_project):
    s = namespace_session(odd_project)
    path = os.path.join(odd_project, NAME)
    receipt = run(s, "edit_lines", path=NAME, content="    return 2\n", start_line=2)
    assert receipt["applied"] == {"path": NAME, "at_line": 2, "mode": "replace"}
    assert receipt["ledger"] == "step #1 in rollback_ledger.json"
    assert receipt["touched_symbol"] == NAME + "::f#Function"
    assert read(os.fsencode(path)) == NAME_TEXT.replace("return 1", "return 2").encode()
    steps = ledger(odd_project)
    assert [(st["n"], st["path"], st["touched"]) for st in steps] == [(1, path, NAME + "::f#Function")]
    created = run(s, "create_file", path=FOLDER + "/n.py", content="x = 1\n")
    assert created["created"] == os.path.join(odd_project, FOLDER, "n.py")
    assert [st["n"] for st in ledger(odd_project)] == [1, 2]
    rolled = run(s, "rollback_edit", steps=2)
    assert rolled["restored"] == ["n.py (deleted)", NAME]
    assert read(os.fsencode(path)) == NAME_TEXT.encode()
    assert [st.get("rolled_back") for st in ledger(odd_project)] == [True, True]


def test_a_broken_edit_of_such_a_file_is_reverted(odd_project):
    s = namespace_session(odd_project)
    result = run(s, "edit_lines", path=NAME, content="def (:\n", start_line=1)
    assert result["auto_reverted"] is True and result["file"] == NAME
    assert read(os.fsencode(os.path.join(odd_project, NAME))) == NAME_TEXT.encode()


def test_the_parse_cache_round_trips(odd_project, monkeypatch):
    monkeypatch.setenv("ANTHROPIC_API_KEY", "k-test")
    data = colloquy.terrain2.analyze_directory(odd_project)
    s = colloquy.ChatSession(data, "sonnet", edit_config={"root": odd_project}, memory_enabled=False)
    colloquy._reindex_after_write(s, s.index, odd_project)
    colloquy.save_incremental_cache(s)
    loaded = colloquy.load_incremental_cache(odd_project)
    assert os.path.join(odd_project, NAME) in loaded["results"]


def test_the_ledger_keeps_such_names_across_appends(odd_project):
    path = os.path.join(odd_project, NAME)
    assert editor.ledger_append(odd_project, {"path": path, NAME: FOLDER}) == 1
    assert editor.ledger_append(odd_project, {"path": path}) == 2
    steps = editor.ledger_load(odd_project)
    assert [st["path"] for st in steps] == [path, path] and steps[0][NAME] == FOLDER


@pytest.mark.parametrize("protocol", ["anthropic", "openai"])
def test_a_turn_carries_such_names_to_the_provider(odd_project, fake, monkeypatch, protocol):
    import openai
    import fake_provider
    from fake_provider import KEY, Turn

    for name in ("ORVANE_DISABLE_TOOLS", "ORVANE_ESCALATE_MODEL", "ORVANE_SCOPE_CARDS"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("ANTHROPIC_API_KEY", KEY)
    monkeypatch.setenv("NONANTHROPIC_API_KEY", KEY)
    monkeypatch.setenv("ORVANE_TOKEN", KEY)
    monkeypatch.setenv("ANTHROPIC_BASE_URL", fake.url)
    data = colloquy.terrain2.analyze_directory(odd_project)
    model = "sonnet" if protocol == "anthropic" else "groq"
    s = colloquy.ChatSession(data, model, edit_config={"root": odd_project}, memory_enabled=False)
    if protocol == "openai":
        s.client = openai.OpenAI(base_url=fake.url + "/v1", api_key=KEY)
    edit = {"path": NAME, "content": "    return 2\n", "start_line": 2}
    fake.queue(Turn(tool_calls=[{"id": "t1", "name": "edit_lines", "arguments": edit}]), Turn(text="done"))
    raw_bodies = []

    class Recording:
        @staticmethod
        def loads(raw, *a, **kw):
            raw_bodies.append(raw)
            return json.loads(raw, *a, **kw)

        def __getattr__(self, name):
            return getattr(json, name)

    monkeypatch.setattr(fake_provider, "json", Recording())
    s.messages.append({"role": "user", "content": "q"})
    assert (s._ask_anthropic() if protocol == "anthropic" else s._ask_openai()) == "done"
    assert fake.rejected == [] and len(fake.requests) == 2
    # The receipt reached the provider as JSON, the name escaped.
    assert NAME in json_texts(fake.requests[1]["body"]["messages"])
    for raw in raw_bodies:
        raw.decode("utf-8")  # JSON on the wire is UTF-8: the name goes as its escape
    assert read(os.fsencode(os.path.join(odd_project, NAME))) == NAME_TEXT.replace("return 1", "return 2").encode()


def json_texts(messages):
    return "".join(texts(messages))


def test_such_a_folder_is_deleted(odd_project):
    s = namespace_session(odd_project)
    assert run(s, "delete_file", path=FOLDER) == {"deleted": os.path.join(odd_project, FOLDER), "was": "directory"}
    assert os.listdir(odd_project) == [NAME]
