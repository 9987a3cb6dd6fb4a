"""The analyzer's passes and cipher's functions are looked up on the module at
each call: a host's replacement is called, wherever it sits among the passes,
and sees (and hands on) what the passes around it see."""
import json
import types

import pytest

import colloquy

terrain2 = colloquy.terrain2

PASSES = ["resolve_imports", "resolve_call_edges", "resolve_references", "build_inheritance_edges",
          "build_external_calls", "build_scope_tables", "build_third_party"]


def text_of(doc):
    return json.dumps(doc)


@pytest.mark.parametrize("replaced", [[name] for name in PASSES] + [PASSES[1::2], PASSES])
def test_wrapped_passes_are_called_and_give_the_driver_map(mixed, monkeypatch, replaced):
    calls = []

    def wrapping(name, real):
        def wrapper(*args):
            calls.append(name)
            return real(*args)
        return wrapper

    for name in replaced:
        monkeypatch.setattr(terrain2, name, wrapping(name, getattr(terrain2, name)))
    doc = colloquy._incremental_analyze_v1(types.SimpleNamespace(), mixed)
    assert calls == replaced
    assert text_of(doc) == text_of(terrain2.analyze_directory(mixed))


def test_a_replacement_sees_the_records_as_the_passes_before_left_them(mixed, monkeypatch):
    seen = {}
    real = terrain2.build_external_calls

    def external(files):
        main = next(r for r in files if r["path"] == "main.py")
        seen["resolved"] = [imp.get("resolved") for imp in main["imports"]]
        seen["mentions"] = any("mentions" in r for r in files)  # the references pass took them
        out = real(files)
        for r in files:
            r["note"] = "kept"
        return out

    monkeypatch.setattr(terrain2, "build_external_calls", external)
    doc = colloquy._incremental_analyze_v1(types.SimpleNamespace(), mixed)
    assert seen == {"resolved": [["pkg/a.py"]], "mentions": False}
    # The passes after it, and the map, take the records as it left them.
    assert all(r["note"] == "kept" for r in doc["files"])
    assert all("_scope_defs" not in r for r in doc["files"])


def test_what_a_replacement_makes_goes_into_the_map_as_it_is(mixed, monkeypatch):
    rows = [{"subclass": "x", "base": "y", "extra": (1, 2)}]
    monkeypatch.setattr(terrain2, "build_inheritance_edges", lambda files: rows)
    doc = colloquy._incremental_analyze_v1(types.SimpleNamespace(), mixed)
    assert doc["inheritance"] is rows


def test_what_a_replacement_makes_stays_the_maps_when_a_later_pass_only_reads_it(mixed, monkeypatch):
    real = terrain2.build_external_calls
    made = {}

    def external(files):
        table, extra = real(files)
        made["table"] = table
        return table, extra

    monkeypatch.setattr(terrain2, "build_external_calls", external)
    doc = colloquy._incremental_analyze_v1(types.SimpleNamespace(), mixed)
    # The library surface read it; the map keeps the object the host made.
    assert doc["external_calls"] is made["table"]
    assert doc["third_party"] == terrain2.analyze_directory(mixed)["third_party"]


def test_another_analyzer_function_in_a_pass_place_is_called(mixed, monkeypatch):
    # The analyzer's own function, under another pass's name, is a replacement.
    monkeypatch.setattr(terrain2, "resolve_call_edges", terrain2.resolve_references)
    doc = colloquy._incremental_analyze_v1(types.SimpleNamespace(), mixed)
    # It took the mentions, so the references pass after it finds none.
    assert doc["edges"] == terrain2.analyze_directory(mixed)["references"] != []
    assert doc["references"] == []


def test_each_pass_is_looked_up_when_its_turn_comes(mixed, monkeypatch):
    order = []
    real = {name: getattr(terrain2, name) for name in PASSES}

    def imports(files):
        order.append("resolve_imports")
        # Replaced while the rebuild runs: the later pass finds the new one.
        monkeypatch.setattr(terrain2, "build_third_party", lambda files, external: {"late": True})
        return real["resolve_imports"](files)

    monkeypatch.setattr(terrain2, "resolve_imports", imports)
    doc = colloquy._incremental_analyze_v1(types.SimpleNamespace(), mixed)
    assert order == ["resolve_imports"] and doc["third_party"] == {"late": True}


@pytest.fixture
def edit_session(project, state_home):
    s = types.SimpleNamespace(edit_config={"root": project}, index=types.SimpleNamespace(source_root=project))
    colloquy._incremental_analyze(s, project)
    return s


def test_replaced_cipher_functions_seal_and_open_the_cache_files(edit_session, project, monkeypatch):
    calls = []
    cipher = colloquy.cipher
    real_encrypt, real_decrypt = cipher.encrypt, cipher.decrypt

    def encrypt(value):
        calls.append("encrypt")
        return real_encrypt(value)

    def decrypt(data):
        calls.append("decrypt")
        return real_decrypt(data)

    monkeypatch.setattr(cipher, "encrypt", encrypt)
    monkeypatch.setattr(cipher, "decrypt", decrypt)
    colloquy.save_incremental_cache(edit_session)
    assert colloquy.load_incremental_cache(project) == edit_session._parse_cache
    colloquy._save_orientation_cache(project, "m", "sig", "answer", [])
    assert colloquy._load_orientation_cache(project, "m", "sig") == "answer"
    assert calls == ["encrypt", "decrypt", "encrypt", "decrypt"]


def test_a_failing_replaced_cipher_is_a_miss_on_load(edit_session, project, monkeypatch):
    colloquy.save_incremental_cache(edit_session)

    def refusing(data):
        raise ValueError("not ours")

    monkeypatch.setattr(colloquy.cipher, "decrypt", refusing)
    assert colloquy.load_incremental_cache(project) is None
