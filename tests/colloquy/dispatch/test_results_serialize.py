"""Tool results as the text the model reads: TOON, the source layout, the JSON fallbacks and the caps."""
import json
import random
import subprocess
import sys
import types

import pytest

import colloquy
import toon

CAP = 48000
NOTE = ("\n...[result truncated at 48000 chars -- too large for context. Narrow the query: on a big repo "
        "prefer search_symbols or get_definition on a specific area over broad listings.]")
SOURCE_CAP = 400000
SOURCE_NOTE = "\n...[source truncated at 400000 chars -- read a line range with start_line/end_line.]"
NO_TEXT = "no source/skim text to protect -- let json.dumps handle it"


def test_constants_and_the_bound_encoder():
    assert colloquy.TOOL_RESULT_MAX_CHARS == CAP
    assert type(colloquy.TOON_EXCLUDED_TOOLS) is set
    assert colloquy.TOON_EXCLUDED_TOOLS == {"read_source", "skim_source"}
    assert colloquy._SOURCE_TEXT_KEYS == ("source", "skim")
    assert colloquy.toon is sys.modules["toon"]


def test_a_missing_encoder_fails_the_import_and_a_retry_loads():
    code = """
import sys
sys.modules["toon"] = None
try:
    import colloquy
except ImportError:
    print("refused", "colloquy" in sys.modules)
del sys.modules["toon"]
import colloquy
print("loaded", colloquy._safe_json("list_files", [1, 2]))
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.split("\n")[:2] == ["refused False", "loaded [2]: 1,2"]


def test_read_source_layout_escapes_the_header_and_keeps_the_code_raw():
    result = {"id": "caf\u00e9.py::f", "lines": [3, 4], "source": 'def f():\n    return "\u00e9 \U0001F600"\n'}
    assert colloquy._safe_json("read_source", result) == (
        '{"id": "caf\\u00e9.py::f", "lines": [3, 4]}\n--- source ---\ndef f():\n    return "\u00e9 \U0001F600"\n')


@pytest.mark.parametrize("obj, text", [
    ({"source": "", "skim": "L1 call a()", "id": "m"}, '{"source": "", "id": "m"}\n--- skim ---\nL1 call a()'),
    ({"skim": "outline", "source": "code"}, '{"skim": "outline"}\n--- source ---\ncode'),
    ({"source": 0, "skim": "s"}, '{"source": 0}\n--- skim ---\ns'),
    ({"source": None, "skim": "s", 1: "one"}, '{"source": null, "1": "one"}\n--- skim ---\ns'),
    ({"source": "\t raw \\ \"q\"\n"}, '{}\n--- source ---\n\t raw \\ "q"\n'),
], ids=["empty source, skim", "both", "falsy number", "none and an int key", "nothing to escape"])
def test_format_source_result(obj, text):
    assert colloquy._format_source_result(obj) == text


@pytest.mark.parametrize("obj, error, message", [
    ([], TypeError, "not a dict"),
    ("source", TypeError, "not a dict"),
    ({"error": "no symbol"}, ValueError, NO_TEXT),
    ({"source": "", "skim": []}, ValueError, NO_TEXT),
    ({"source": ["a", "b"]}, TypeError, 'can only concatenate str (not "list") to str'),
    ({"source": "x", "bad": {1, 2}}, TypeError, "Object of type set is not JSON serializable"),
])
def test_format_source_result_refuses_what_is_not_a_source_result(obj, error, message):
    with pytest.raises(error) as e:
        colloquy._format_source_result(obj)
    assert str(e.value) == message


class Opaque:
    def __repr__(self):
        return "<opaque \u00e9>"


@pytest.mark.parametrize("name, obj, text", [
    ("skim_source", {"error": "no symbol matching 'zz'"}, json.dumps({"error": "no symbol matching 'zz'"})),
    ("read_source", {"ambiguous": [{"id": "a.py::f"}, {"id": "b.py::f"}]},
     '{"ambiguous": [{"id": "a.py::f"}, {"id": "b.py::f"}]}'),
    ("read_source", {"source": ["a"], "id": "x"}, '{"source": ["a"], "id": "x"}'),
    ("read_source", [1, "\u00e9"], '[1, "\\u00e9"]'),
    ("list_files", {"files": ["a"], "odd": {3}}, json.dumps({"result": "{'files': ['a'], 'odd': {3}}"})),
    ("get_definition", {"k": Opaque()}, '{"result": "{\'k\': <opaque \\u00e9>}"}'),
    ("list_files", {1: "int key"}, '{"1": "int key"}'),
], ids=["skim error map", "ambiguity map", "list source", "list result of a source tool", "set inside",
        "object inside", "int key"])
def test_json_fallbacks(name, obj, text):
    assert colloquy._safe_json(name, obj) == text


@pytest.mark.parametrize("obj", [
    {"files": [{"path": "a.py", "lines": 3}, {"path": "b/c.py", "lines": 10}], "total": 2},
    [{"id": "x", "n": 1}],
    {"t": (1, 2), "s": "\u00e9", "big": 2**80, "empty": {}},
    "plain text",
])
def test_other_tools_get_toon(obj):
    assert colloquy._safe_json("profile", obj) == toon.encode(obj)


def sized(name, total, char="x"):
    """A result of `name` whose uncut text has exactly `total` characters, and that text."""
    if name in ("read_source", "skim_source"):
        key = "source" if name == "read_source" else "skim"
        make = lambda n: {"id": "a.py::f", key: char * n}  # noqa: E731
        text = lambda obj: colloquy._format_source_result(obj)  # noqa: E731
    else:
        make = lambda n: {"files": char * n}  # noqa: E731
        text = toon.encode
    overhead = len(text(make(1))) - 1
    obj = make(total - overhead)
    full = text(obj)
    assert len(full) == total
    return obj, full


@pytest.mark.parametrize("name, total, cut", [
    ("list_files", CAP, False),
    ("list_files", CAP + 1, True),
    ("list_files", 60000, True),
    ("skim_source", CAP, False),
    ("skim_source", 60000, True),
    ("read_source", 60000, False),
])
def test_the_cap(name, total, cut):
    obj, full = sized(name, total)
    assert colloquy._safe_json(name, obj) == (full[:CAP] + NOTE if cut else full)


@pytest.mark.parametrize("total, cut", [(SOURCE_CAP, False), (SOURCE_CAP + 1, True)])
def test_read_source_is_cut_only_past_its_own_cap(total, cut):
    obj, full = sized("read_source", total)
    assert colloquy._safe_json("read_source", obj) == (full[:SOURCE_CAP] + SOURCE_NOTE if cut else full)


def test_read_source_json_fallback_takes_its_own_cap_too():
    obj = {"error": "e" * SOURCE_CAP}
    assert colloquy._safe_json("read_source", obj) == json.dumps(obj)[:SOURCE_CAP] + SOURCE_NOTE


@pytest.mark.parametrize("name, cap, note", [("list_files", CAP, NOTE), ("read_source", SOURCE_CAP, SOURCE_NOTE)])
def test_the_cut_counts_characters_beyond_the_basic_plane(name, cap, note):
    obj, full = sized(name, cap + 7, char="\U0001F600")
    got = colloquy._safe_json(name, obj)
    assert got == full[:cap] + note
    assert got[cap - 1] == "\U0001F600"


def hits(n, width=60):
    return [{"path": "src/app_%d.py" % i, "line": i + 1, "text": "self." + "x" * width} for i in range(n)]


@pytest.mark.parametrize("name, obj, keys", [
    ("orvane_grep", {"matches": hits(1000), "count": 1034,
                     "note": "1034 matches total; first 1000 shown -- narrow the pattern or pass `path` for the rest"},
     ("matches",)),
    ("forwardflow", {"target": {"id": "a.py::f"}, "flow": {"sinks": hits(900), "notes": ["n1"]}, "note": "kept"},
     ("flow", "sinks")),
    ("search_symbols", hits(1200), ()),
    ("list_files", {"subdirs": hits(300), "files": hits(700, 90), "dir": "."}, ("files",)),
    ("get_definition", {"rows": hits(900), "odd": {3}}, ("rows",)),
], ids=["grep", "nested", "a list result", "the longer of two", "json fallback"])
def test_a_cut_keeps_every_field_but_the_longest_list_whole(name, obj, keys):
    got = colloquy._safe_json(name, obj)
    assert got == reference(name, obj)
    assert len(got) <= CAP
    whole = obj
    for key in keys:
        whole = whole[key]
    head, note = got.rsplit("\n...[", 1)
    shown = int(note.split(" shows its first ")[1].split(" ")[0])
    assert 0 < shown < len(whole) and note.startswith("result cut to fit 48000 chars: ")
    if not isinstance(obj, list) and "odd" not in obj:
        assert head == toon.encode(with_cut(obj, keys, shown))
    if name == "orvane_grep":
        assert "\ncount: 1034\nnote: 1034 matches total; first 1000 shown" in got


def test_the_text_cut_stays_when_the_other_fields_alone_are_past_the_cap():
    obj = {"doc": "d" * (CAP + 10), "matches": hits(5)}
    assert colloquy._safe_json("orvane_grep", obj) == toon.encode(obj)[:CAP] + NOTE


def test_read_source_lists_are_never_cut_by_items():
    obj = {"ambiguous": hits(8000)}
    text = json.dumps(obj)
    assert len(text) > SOURCE_CAP
    assert colloquy._safe_json("read_source", obj) == text[:SOURCE_CAP] + SOURCE_NOTE


@pytest.mark.parametrize("encode, expected", [
    (lambda v: None, '{"a": [1, 2]}'),
    (lambda v: 1 / 0, '{"a": [1, 2]}'),
    (lambda v: "x" * (CAP + 5), "x" * CAP + NOTE),
])
def test_what_the_bound_encoder_returns(monkeypatch, encode, expected):
    monkeypatch.setattr(colloquy, "toon", types.SimpleNamespace(encode=encode))
    assert colloquy._safe_json("list_files", {"a": [1, 2]}) == expected


@pytest.mark.parametrize("constant, value, name, obj, text", [
    ("TOOL_RESULT_MAX_CHARS", 10, "list_files", {"k": "x" * 20},
     "k: xxxxxxx" + NOTE.replace("48000", "10")),
    ("TOOL_RESULT_MAX_CHARS", 10, "read_source", {"source": "x" * 20}, '{}\n--- source ---\n' + "x" * 20),
    ("TOON_EXCLUDED_TOOLS", {"list_files"}, "list_files", {"skim": "s"}, '{}\n--- skim ---\ns'),
    ("TOON_EXCLUDED_TOOLS", set(), "skim_source", {"skim": "s"}, "skim: s"),
    ("_SOURCE_TEXT_KEYS", ("skim",), "read_source", {"source": "a", "skim": "b"},
     '{"source": "a"}\n--- skim ---\nb'),
])
def test_the_module_constants_are_read_at_each_call(monkeypatch, constant, value, name, obj, text):
    monkeypatch.setattr(colloquy, constant, value)
    assert colloquy._safe_json(name, obj) == text


def test_an_interrupt_inside_the_encoder_is_not_swallowed(monkeypatch):
    def encode(v):
        raise KeyboardInterrupt

    monkeypatch.setattr(colloquy, "toon", types.SimpleNamespace(encode=encode))
    with pytest.raises(KeyboardInterrupt):
        colloquy._safe_json("list_files", {})


def test_an_error_of_the_json_step_other_than_type_or_value_propagates():
    class Bad:
        def __repr__(self):
            raise LookupError("no repr")

    with pytest.raises(LookupError, match="no repr"):
        colloquy._safe_json("list_files", [Bad()])


# ---- the property: a seeded stream of JSON-like values, checked against the host's own json.dumps


def json_text(obj):
    try:
        return json.dumps(obj)
    except (TypeError, ValueError):
        return json.dumps({"result": str(obj)})


def toon_text(obj):
    try:
        text = toon.encode(obj)
    except Exception:
        return None
    return text if isinstance(text, str) else None


def reference(name, obj):
    """The serialization written out plainly over the host's json.dumps and the bound encoder."""
    text, encode = None, toon_text
    try:
        if name in ("read_source", "skim_source"):
            text, encode = reference_source(obj), None
        else:
            text = toon.encode(obj)
    except Exception:
        text = None
    if text is None:
        text, encode = json_text(obj), json_text
    cap, note = (SOURCE_CAP, SOURCE_NOTE) if name == "read_source" else (CAP, NOTE)
    if len(text) <= cap:
        return text
    cut = list_cut(obj, encode) if encode and name != "read_source" else None
    return cut if cut is not None else text[:cap] + note


def lists_of(obj, keys=()):
    """Every non-empty list of a result reached through maps only, with its key path, in walk order."""
    if isinstance(obj, (list, tuple)):
        return [((), obj)] if obj else []
    out = []
    if isinstance(obj, dict):
        for k, v in obj.items():
            if isinstance(v, (list, tuple)) and v:
                out.append((keys + (k,), v))
            elif isinstance(v, dict):
                out.extend(lists_of(v, keys + (k,)))
    return out


def with_cut(obj, keys, k):
    if not keys:
        return obj[:k]
    return {**obj, keys[0]: with_cut(obj[keys[0]], keys[1:], k)}


def cut_note(keys, shown, total):
    where = "`" + ".".join(str(k) for k in keys) + "`" if keys else "the list"
    return ("\n...[result cut to fit %d chars: %s shows its first %d of %d items; every other field is whole. "
            "Narrow the query: on a big repo prefer search_symbols or get_definition on a specific area over "
            "broad listings.]" % (CAP, where, shown, total))


def list_cut(obj, encode):
    """The longest list (by its JSON text) cut to the most leading items that keep the text within the cap."""
    found = lists_of(obj)
    if not found:
        return None
    keys, longest = max(found, key=lambda f: len(json.dumps(f[1], default=str)))  # max keeps the first of equals
    best = None
    for k in range(len(longest)):
        body = encode(with_cut(obj, keys, k))
        if body is None or len(body + cut_note(keys, k, len(longest))) > CAP:
            break
        best = body + cut_note(keys, k, len(longest))
    return best


def reference_source(obj):
    if not isinstance(obj, dict):
        raise TypeError("not a dict")
    key = next((k for k in ("source", "skim") if obj.get(k)), None)
    if key is None:
        raise ValueError(NO_TEXT)
    return json.dumps({k: v for k, v in obj.items() if k != key}) + "\n--- " + key + " ---\n" + obj[key]


ALPHABET = "ab z_-:,\"'\\\n\t\x01\x7f\u00e9\u4e2d\U0001F600[]{}#"


def random_text(rnd):
    if rnd.random() < 0.004:
        return rnd.choice("xy\u00e9\U0001F600") * rnd.randint(20000, 70000)
    return "".join(rnd.choice(ALPHABET) for _ in range(rnd.randint(0, 12)))


def random_scalar(rnd):
    return rnd.choice([
        lambda: None, lambda: True, lambda: False, lambda: rnd.randint(-10**6, 10**6),
        lambda: rnd.choice([0.1, -0.0, 1e21, 1e-7, 2.5, float("inf")]), lambda: 2**rnd.randint(53, 90),
        lambda: random_text(rnd), lambda: random_text(rnd),
    ])()


def random_value(rnd, depth=0):
    r = rnd.random()
    if depth >= 3 or r < 0.4:
        return random_scalar(rnd)
    if r < 0.6:
        return [random_value(rnd, depth + 1) for _ in range(rnd.randint(0, 5))]
    if r < 0.65:
        return tuple(random_value(rnd, depth + 1) for _ in range(rnd.randint(0, 3)))
    if r < 0.67:
        return {rnd.randint(0, 9)} if rnd.random() < 0.5 else {rnd.randint(0, 9): random_scalar(rnd)}
    if r < 0.75:  # a table-shaped list
        keys = [random_text(rnd)[:5] or "k" for _ in range(rnd.randint(1, 3))]
        return [{k: random_scalar(rnd) for k in keys} for _ in range(rnd.randint(1, 4))]
    out = {random_text(rnd)[:8]: random_value(rnd, depth + 1) for _ in range(rnd.randint(0, 4))}
    if depth == 0 and rnd.random() < 0.5:
        out[rnd.choice(["source", "skim"])] = rnd.choice([random_text(rnd), "", ["x"], 0, "code\n"])
    return out


NAMES = ["list_files", "read_source", "skim_source", "get_definition", "orvane_grep"]


def test_seeded_random_results_always_serialize_within_the_cap():
    rnd = random.Random(44)
    for i in range(3000):
        name = rnd.choice(NAMES)
        obj = random_value(rnd)
        got = colloquy._safe_json(name, obj)
        assert isinstance(got, str)
        if name != "read_source":
            assert len(got) <= CAP + len(NOTE), (i, name)
        assert got == reference(name, obj), (i, name, obj)
