import json
import os

import pytest

import colloquy
from upkeep_tree import bump

ANSWER = "# The project\n\n`main.py` calls **f**; caf\u00e9 \u2603\r\n\u2028 end "
load = colloquy._load_orientation_cache
save = colloquy._save_orientation_cache


def path_of(root):
    return colloquy._orientation_cache_path(root)


def test_round_trip_is_byte_equal_and_the_record_is_laid_out(project, state_home):
    assert colloquy.ORIENTATION_CACHE_NAME == "orientation_cache.json"
    assert path_of(project) == colloquy.memory.project_dir(project) / "orientation_cache.json"
    sig = colloquy._project_signature(project)
    assert load(project, "model-a", sig) is None
    assert not state_home.exists()  # a load creates nothing
    save(project, "model-a", sig, ANSWER, ["main.py::<module>"])
    assert load(project, "model-a", sig) == ANSWER
    record = colloquy.cipher.decrypt(path_of(project).read_bytes())
    assert list(record) == ["sig", "model", "answer", "selection", "kickoff"]
    assert record["kickoff"] == colloquy.CHAT_KICKOFF and record["selection"] == ["main.py::<module>"]


def test_signature_and_model_misses(project, state_home):
    sig = colloquy._project_signature(project)
    save(project, "model-a", sig, ANSWER, [])
    bump(os.path.join(project, "main.py"))
    assert load(project, "model-a", colloquy._project_signature(project)) is None
    assert load(project, "model-b", sig) is None
    save(project, "model-b", sig, "another answer", [])
    assert load(project, "model-a", sig) is None
    assert load(project, "model-b", sig) == "another answer"


def test_record_of_another_kickoff_text_misses(project, state_home, monkeypatch):
    monkeypatch.setattr(colloquy, "CHAT_KICKOFF", "an older orientation question")
    save(project, "m", "s", ANSWER, [])
    assert load(project, "m", "s") == ANSWER
    monkeypatch.undo()
    assert load(project, "m", "s") is None


def write_record(root, data):
    colloquy.memory.ensure_orvane_dir(root)
    path_of(root).write_bytes(data)


def test_record_without_answer_misses_and_legacy_plain_records_are_read(project, state_home):
    record = {"sig": "s", "model": "m", "selection": [], "kickoff": colloquy.CHAT_KICKOFF}
    write_record(project, colloquy.cipher.encrypt(record))
    assert load(project, "m", "s") is None
    write_record(project, json.dumps(dict(record, answer="plain")).encode())
    assert load(project, "m", "s") == "plain"
    write_record(project, b"[1, 2]")
    with pytest.raises(TypeError):
        load(project, "m", "s")


def test_truncated_file_misses(project, state_home):
    save(project, "m", "s", ANSWER, [])
    whole = path_of(project).read_bytes()
    path_of(project).write_bytes(whole[: len(whole) // 2])
    assert load(project, "m", "s") is None


def test_uncreatable_state_directory_is_quiet(project, state_home):
    state_home.write_text("a file where the state directory goes")
    save(project, "m", "s", ANSWER, [])
    assert load(project, "m", "s") is None
    assert state_home.is_file()


def test_cache_key_troubles(project, state_home, monkeypatch):
    save(project, "m", "s", ANSWER, [])
    monkeypatch.setenv("ORVANE_CACHE_KEY", "0" * 63)
    assert load(project, "m", "s") is None
    with pytest.raises(ValueError, match="ORVANE_CACHE_KEY must hold 64 hex digits"):
        save(project, "m", "s", ANSWER, [])


def test_a_record_that_is_no_map_is_a_type_error(project, state_home):
    write_record(project, colloquy.cipher.encrypt(["s", "m"]))
    with pytest.raises(TypeError, match="^the orientation cache holds no map$"):
        load(project, "m", "s")
