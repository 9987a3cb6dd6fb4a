"""Containers written by an earlier build read back as they were written:
the values json.loads gives of their text, key order and types included."""
import hashlib
import hmac
import json
import pathlib
import zlib

import pytest

import cipher
from type_walk import type_walk

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"
KEY_HEX = "00112233445566778899aabbccddeeff" * 2  # the key the earlier build wrote under


def checkpoint_like():
    """The value of fixtures/cipher/container_earlier_build.bin: a small
    parse-cache-like value whose key orders recur, with ids that stand as keys
    and values, texts beyond ASCII, ints of every size and floats."""
    results, frag = {}, {}
    for i in range(12):
        path = f"pkg/mod{i}.py" if i % 5 else f"pkg/naïve{i}.py"
        items = [{"name": f"f{j}", "qualified_name": f"f{j}", "type": "function", "start_line": 10 * j + 1,
                  "end_line": 10 * j + 9, "parameters": ["self", "x"][: j % 3], "children": []} for j in range(4)]
        if i % 3 == 0:
            items[0]["docstring"] = "Ünïcode — “quoted” \U0001F600"
        results[path] = {"path": path, "language": "python", "line_count": 40 + i,
                         "imports": [{"source": "os", "is_wildcard": False, "resolved": [], "local_intent": False}],
                         "structure": items}
        frag[path] = {
            "edges": [[f"{path}::f{j}#Function", f"pkg/mod{(i + 1) % 12}.py::f0#Function",
                       [{"line": 10 * j + 3, "indent": 4, "args": "(x)"}, {"line": 10 * j + 5, "indent": 8}]]
                      for j in range(3)],
            "refs": [[f"{path}::f1#Function", "pkg/mod0.py::f0#Function", "call", [12, 2 ** 40, -7]]],
            "external": {f"{path}::f2#Function": [{"name": "print", "line": 23, "indent": 4, "args": "('é')",
                                                  "kind": "external", "reason": "builtin", "supposed": None}]},
            "defs": {f"{path}::f3#Function": {"x": [{"line": 33, "rhs": "1.5", "kind": "literal", "indent": 4}]}},
            "flow": {f"{path}::f0#Function": [{"line": 2, "text": "x = 1", "indent": 4},
                                             {"line": 3, "text": "return x", "indent": 4}]},
        }
    return {"cache_version": 3, "results": results,
            "sig": {p: [1_700_000_000_123_456_789 + i, 100 + i] for i, p in enumerate(results)},
            "unindexed": {"pkg/data.bin": {"path": "pkg/data.bin", "reason": "no_grammar"}},
            "v2state": {"frag": frag, "floats": [0.1, 1e300, -2.5e-8, 3.0], "big": [2 ** 64 - 1, -(2 ** 63), 10 ** 30]}}


def plaintext(container, key_hex):
    """The JSON text in a container, read with the host's own HMAC and zlib."""
    key, nonce, body = bytes.fromhex(key_hex), container[4:20], container[36:]
    stream = b"".join(hmac.new(key, nonce + i.to_bytes(8, "big"), hashlib.sha256).digest()
                      for i in range((len(body) + 31) // 32))
    return zlib.decompress(bytes(a ^ b for a, b in zip(body, stream)))


@pytest.mark.parametrize("fixture, key_hex, value", [
    ("cipher/container_earlier_build.bin", KEY_HEX, checkpoint_like()),
    # A checkpoint of a 44-file project, written by the one-stream writer before it.
    ("colloquy/incremental_cache_zlib_writer.bin", "ab" * 32, None),
])
def test_a_container_written_by_an_earlier_build_reads_back_as_written(fixture, key_hex, value, monkeypatch):
    monkeypatch.setenv("ORVANE_CACHE_KEY", key_hex)
    data = (FIXTURES / fixture).read_bytes()
    want = json.loads(plaintext(data, key_hex))
    if value is not None:
        assert want == value
    for _ in range(2):  # the second read with the layouts the first one made
        got = cipher.decrypt(data)
        assert repr(got) == repr(want)
        assert list(type_walk(got)) == list(type_walk(want))
