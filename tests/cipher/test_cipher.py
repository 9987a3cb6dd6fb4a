import collections
import enum
import hashlib
import hmac
import json
import os
import stat
import subprocess
import sys
import zlib

import pytest

import cipher

INTEGRITY = "encrypted cache failed its integrity check (wrong key or corrupt file)"
KEY_HEX = "00112233445566778899aabbccddeeff" * 2
KEY = bytes.fromhex(KEY_HEX)


@pytest.fixture
def known_key(monkeypatch):
    monkeypatch.setenv("ORVANE_CACHE_KEY", KEY_HEX)
    return KEY


def ref_hmac(data, key=KEY):
    return hmac.new(key, data, hashlib.sha256).digest()


def ref_keystream(nonce, n, key=KEY):
    return b"".join(ref_hmac(nonce + i.to_bytes(8, "big"), key) for i in range((n + 31) // 32))[:n]


def ref_container(payload, nonce=b"\x07" * 16, key=KEY):
    """A container built from its definition, around any payload bytes."""
    n = len(payload)
    ct = (int.from_bytes(payload, "big") ^ int.from_bytes(ref_keystream(nonce, n, key), "big")).to_bytes(n, "big")
    return b"ORS1" + nonce + ref_hmac(nonce + ct, key)[:16] + ct


def compact(obj):
    return json.dumps(obj, separators=(",", ":"))


@pytest.mark.parametrize("value", [
    {"zeta": 1, "alpha": [1, 2.5, None, True, False], "mid": {"b": {}, "a": []}},
    ["a", -7, 2 ** 63 - 1, 2 ** 64 - 1, 1e-300],
    {"naïve": "ü😀 – 中文", "\u2028": "\x00\t\n"},
    {}, [], "", None, 0,
    {"path": "caf\udce9.py", "lone": ["\ud800", "x\udfff", "\ude00\ud83d"]},  # surrogate escapes
    [{"kind": "call", "line": 300, "col": 70000}] * 3 + [{"kind": "call", "line": 300}],  # texts and ints repeat
    [2 ** 64, -(2 ** 80), 10 ** 30],
])
def test_round_trip(value):
    back = cipher.decrypt(cipher.encrypt(value))
    assert back == value
    assert json.dumps(back) == json.dumps(value)  # same key order


def test_tuples_come_back_as_lists():
    assert cipher.decrypt(cipher.encrypt({"pair": (1, (2, 3))})) == {"pair": [1, [2, 3]]}


def test_layout_matches_its_definition(known_key):
    value = {"b": [1, (2, "é")], "a": "😀", "c": 0.1}
    data = cipher.encrypt(value)
    nonce, tag, ct = data[4:20], data[20:36], data[36:]
    assert data[:4] == b"ORS1" == cipher._MAGIC
    assert tag == ref_hmac(nonce + ct)[:16]
    # The payload, as long as the ciphertext, is a zlib stream at level 6 of the compact text.
    payload = bytes(x ^ y for x, y in zip(ct, ref_keystream(nonce, len(ct))))
    assert payload[:2] == b"\x78\x9c"
    assert zlib.decompress(payload) == compact(value).encode("ascii")
    assert cipher.encrypt(value)[4:20] != nonce  # a fresh nonce per write


class Text(str):
    pass


@pytest.mark.parametrize("value", [
    {"z": [1, (2, (3,))], "a": {"é": "\u2028\x7f\x00\"\\/", "😀": -0.0}, "m": [1e16, 1e-7, 5e-324, 0.1]},
    {1: "int key", 2.5: "float key", False: "bool key", None: "none key", "s": Text("str subclass")},
    collections.OrderedDict([("b", 1), ("a", 2)]),
    [2 ** 64, -(2 ** 63) - 1, enum.IntEnum("E", "A B").B],
    "caf\udce9",
])
def test_the_payload_is_the_compact_json_dumps_text(known_key, value):
    data = cipher.encrypt(value)
    payload = bytes(x ^ y for x, y in zip(data[36:], ref_keystream(data[4:20], len(data) - 36)))
    text = json.dumps(value, separators=(",", ":"), allow_nan=False).encode("ascii")
    assert zlib.decompress(payload) == text
    assert payload[:2] == zlib.compress(text, 6)[:2]  # the header says level 6
    assert cipher.decrypt(data) == json.loads(text)


def test_a_large_value_is_one_zlib_stream_any_reader_takes(known_key):
    # Several megabytes of text: written on several threads, compressed in
    # chunks joined into one stream.
    value = {"results": {f"pkg/mod{i}.py": {"calls": [{"line": n, "text": f"f{n}(x, caf\u00e9)"} for n in range(400)],
                                             "hash": hashlib.sha256(str(i).encode()).hexdigest() * 8}
                         for i in range(300)},
             "sig": [[i, 1_700_000_000_123_456_789 + i] for i in range(300)]}
    data = cipher.encrypt(value)
    payload = bytes(x ^ y for x, y in zip(data[36:], ref_keystream(data[4:20], len(data) - 36)))
    text = compact(value).encode("ascii")
    assert len(text) > 4 << 20
    reader = zlib.decompressobj()
    assert reader.decompress(payload) == text and reader.eof and not reader.unused_data
    assert cipher.decrypt(data) == value


def varied_text(records, non_finite=True):
    """JSON text of every kind of value: nested records whose keys repeat (once within each), escapes, non-ASCII
    text, lone surrogates, ints past 64 bits, floats, empty containers."""
    record = ('{"name": "caf\\u00e9 \u4e2d %d", "line": %d, "big": 123456789012345678901234567890, '
              '"neg": -9223372036854775809, "f": [0.1, -0.0, 1e-300, 2.5E+10, 5e-324, 1.7976931348623157e308], '
              '"empty": [{}, [], ""], "lone": ["\\ud800", "x\\udfff", "\\ud83d\\ude00", "\\ude00\\ud83d"], '
              '"esc": "\\"\\\\\\/\\b\\f\\n\\r\\t\u2028", "nested": {"a": {"b": [[1, [2, {"c": null}]], true, false]}}, '
              + ('"odd": [NaN, Infinity, -Infinity], ' if non_finite else '') + '"line": %d}')
    return "[" + ",\n ".join(record % (i % 97, i, -i) for i in range(records)) + "]"


@pytest.mark.parametrize("records", [3, 12000])  # the second: megabytes, read in chunks and on threads
def test_a_varied_payload_reads_back_as_json_loads_reads_its_text(known_key, records):
    text = varied_text(records)
    expected = repr(json.loads(text))
    assert repr(cipher.decrypt(text.encode())) == expected
    assert repr(cipher.decrypt(ref_container(zlib.compress(text.encode(), 6)))) == expected  # one zlib stream
    finite = json.loads(varied_text(records, non_finite=False))
    assert len(compact(finite)) > (3 << 20) or records < 100  # more than one chunk of the writer
    back = cipher.decrypt(cipher.encrypt(finite))  # the chunked writer's stream
    assert repr(back) == repr(finite) and json.dumps(back) == json.dumps(finite)


@pytest.mark.parametrize("text", [
    b'{"a": 1, "b": [2], "a": 3}', b'[NaN, Infinity, -Infinity, 1e400, -0, -0.0]',
    b'[123456789012345678901234567890, -9223372036854775809, 18446744073709551615]',
    '["\\ud800", "\\ud83d\\ude00", "caf\u00e9 \u4e2d", "\\u00e9"]'.encode(), b'"\\/\\b\\f"',
])
def test_plain_and_contained_json_are_read_as_json_loads_reads_them(known_key, text):
    assert repr(cipher.decrypt(text)) == repr(json.loads(text))
    assert repr(cipher.decrypt(ref_container(zlib.compress(text, 6)))) == repr(json.loads(text))


def test_private_helpers_match_their_definitions(known_key):
    assert cipher._hmac(b"") == ref_hmac(b"")
    assert cipher._hmac(b"some data") == ref_hmac(b"some data")
    nonce = bytes(range(16))
    assert cipher._keystream(nonce, 0) == b""
    assert cipher._keystream(nonce, -5) == b""
    assert cipher._keystream(nonce, 40) == ref_hmac(nonce + bytes(8)) + ref_hmac(nonce + bytes(7) + b"\x01")[:8]
    assert cipher._keystream(nonce, 1000) == ref_keystream(nonce, 1000)
    assert cipher._keystream(nonce, 1000)[:77] == cipher._keystream(nonce, 77)


# A message of up to 55 bytes fits in one block after the key's; longer
# ones spill into more blocks.
@pytest.mark.parametrize("size", [0, 1, 47, 55, 56, 63, 64, 65, 119, 120, 1000])
def test_hmac_and_keystream_at_block_boundaries(known_key, size):
    data = bytes((i * 37 + 11) % 256 for i in range(size))
    assert cipher._hmac(data) == ref_hmac(data)
    assert cipher._keystream(data, 70) == ref_keystream(data, 70)


@pytest.mark.parametrize("a, b, out", [
    (b"\x12\x34\x56", b"\x12\x30\x00", b"\x00\x04\x56"),  # leading zero bytes kept
    (b"\xff\xff", b"\xff\xff", b"\x00\x00"),
    (b"abc", b"\x01", b"abb"),  # shorter b aligns at the end
    (b"abc", b"", b"abc"),
    (b"ab", b"\x00\x00\x01\x01", b"`c"),  # extra leading zeros of b are fine
    (b"", b"", b""),
    (b"", b"\x00", b""),
])
def test_xor(a, b, out):
    assert cipher._xor(a, b) == out
    assert (int.from_bytes(a, "big") ^ int.from_bytes(b, "big")).to_bytes(len(a), "big") == out
    assert cipher._xor(bytearray(a), memoryview(b)) == out


@pytest.mark.parametrize("a, b", [(b"ab", b"\x01\x00\x00"), (b"", b"\x01")])
def test_xor_with_a_longer_nonzero_b_overflows(a, b):
    with pytest.raises(OverflowError):
        cipher._xor(a, b)


def test_any_flipped_bit_after_the_magic_fails_the_integrity_check():
    data = cipher.encrypt({"k": [1, 2, 3]})
    for i in range(4, len(data)):
        for bit in range(8):
            bad = bytearray(data)
            bad[i] ^= 1 << bit
            with pytest.raises(ValueError) as info:
                cipher.decrypt(bytes(bad))
            assert str(info.value) == INTEGRITY, (i, bit)


def test_truncated_extended_and_short_containers_fail_the_integrity_check():
    data = cipher.encrypt({"k": "v" * 50})
    cases = [data[:n] for n in range(4, len(data))] + [data + b"\x00", b"ORS1" + b"\x00" * 31, b"ORS1"]
    for bad in cases:
        with pytest.raises(ValueError) as info:
            cipher.decrypt(bad)
        assert str(info.value) == INTEGRITY, len(bad)


@pytest.fixture(scope="module")
def large_container():
    """A container whose payload (about 1.3 MB of hex digests) is encrypted and tagged in several parts."""
    with pytest.MonkeyPatch.context() as mp:
        mp.setenv("ORVANE_CACHE_KEY", KEY_HEX)
        value = {"h": [hashlib.sha256(str(i).encode()).hexdigest() for i in range(40000)]}
        data = cipher.encrypt(value)
        assert cipher.decrypt(data) == value
    assert len(data) > 36 + 4 * (256 << 10)
    return data


PART = 256 << 10  # the ciphertext's parts, each encrypted on a thread of its own


@pytest.mark.parametrize("damage", [
    ("flip", 36), ("flip", 36 + PART - 1), ("flip", 36 + PART), ("flip", 36 + 3 * PART + 5), ("flip", -1),
    ("cut", 36 + PART), ("cut", 36 + 2 * PART + 1), ("cut", -1), ("append", b"\x00"),
])
def test_a_damaged_large_container_fails_the_integrity_check(known_key, large_container, damage):
    kind, where = damage
    if kind == "flip":
        bad = bytearray(large_container)
        bad[where] ^= 0x10
        bad = bytes(bad)
    elif kind == "cut":
        bad = large_container[:where]
    else:
        bad = large_container + where
    with pytest.raises(ValueError) as info:
        cipher.decrypt(bad)
    assert str(info.value) == INTEGRITY


def test_another_key_fails_the_integrity_check(monkeypatch):
    monkeypatch.setenv("ORVANE_CACHE_KEY", KEY_HEX)
    data = cipher.encrypt([1])
    monkeypatch.setenv("ORVANE_CACHE_KEY", "ff" * 32)
    with pytest.raises(ValueError, match=r"^encrypted cache failed its integrity check \(wrong key or corrupt file\)$"):
        cipher.decrypt(data)


def test_a_flipped_bit_in_the_magic_takes_the_plain_path():
    data = bytearray(cipher.encrypt({"k": 1}))
    data[1] ^= 0x01
    with pytest.raises(ValueError) as info:
        cipher.decrypt(bytes(data))
    assert str(info.value) != INTEGRITY


@pytest.mark.parametrize("payload", [
    b"not a zlib stream",
    zlib.compress(b'{"a":1}', 6)[:-3],  # cut short
    zlib.compress(b'{"a":1}', 6) + b"tail",
    zlib.compress(b"\xff\xfe not utf-8", 6),
    zlib.compress(b'{"a":', 6),
    zlib.compress(b"", 6),
    zlib.compress(b"[" * 30000 + b"]" * 30000, 6),
    zlib.compress(b"[" * 100000, 6),
    zlib.compress(b"\xef\xbb\xbf[1]", 6),
    b"",
])
def test_a_good_tag_over_a_bad_payload_still_raises_the_integrity_error(known_key, payload):
    with pytest.raises(ValueError) as info:
        cipher.decrypt(ref_container(payload))
    assert str(info.value) == INTEGRITY


CHUNK = 2 << 20  # the writer's text per chunk


def chunked_stream(text, cut=CHUNK, adler=None):
    """A zlib stream of the writer's chunked form: each piece of text a raw deflate stream of its own, every one but
    the last ended by an empty stored block; then the text's Adler-32."""
    out = b"\x78\x9c"
    pieces = [text[i:i + cut] for i in range(0, len(text), cut)]
    for i, piece in enumerate(pieces):
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        out += c.compress(piece) + c.flush(zlib.Z_FINISH if i + 1 == len(pieces) else zlib.Z_SYNC_FLUSH)
    return out + (zlib.adler32(text) if adler is None else adler).to_bytes(4, "big")


def rows_text(n, head=b"[", tail=b"]"):
    rows = b",".join(b'{"line":%d,"text":"row %d of the text","at":[%d,"caf\\u00e9"]}' % (i, i % 501, i % 7)
                     for i in range(n))
    return head + rows + tail


@pytest.mark.parametrize("text, cut, adler, readable", [
    (rows_text(90000), CHUNK, None, True),  # read while its chunks are inflated
    (rows_text(90000, b'[{"name":"\xc3\xa9 \xe4\xb8\xad"},'), CHUNK, None, True),  # UTF-8 text
    (rows_text(90000), CHUNK - 1, None, True),  # chunks of another size: read whole the long way
    (rows_text(90000, b"[1,,"), CHUNK, None, False),  # refused in its first chunk
    (rows_text(90000, b'["\xff",'), CHUNK, None, False),  # not UTF-8
    (rows_text(90000), CHUNK, 12345, False),  # the Adler-32 differs
    (rows_text(90000, b"[" * 20000, b"]" * 20001), CHUNK, None, False),  # nested too deeply
    (rows_text(90000)[:-1], CHUNK, None, False),  # cut short in its last chunk
])
def test_a_chunked_payload_is_read_as_its_whole_text_or_fails_the_integrity_check(known_key, text, cut, adler,
                                                                                    readable):
    assert len(text) > 2 * CHUNK
    data = ref_container(chunked_stream(text, cut, adler))
    if readable:
        assert json.dumps(cipher.decrypt(data)) == json.dumps(json.loads(text))  # values, types and key order
        return
    with pytest.raises(ValueError) as info:
        cipher.decrypt(data)
    assert str(info.value) == INTEGRITY


def test_a_container_built_from_its_definition_is_read(known_key):
    assert cipher.decrypt(ref_container(zlib.compress(b'{"b":[1,"\\u00e9"],"a":null}', 6))) == {
        "b": [1, "é"], "a": None}


@pytest.mark.parametrize("data, value", [
    (b'{"z": 1, "a": {"nested": [true, null]}}', {"z": 1, "a": {"nested": [True, None]}}),
    (b"[]", []),
    ('{"name": "ünï"}'.encode(), {"name": "ünï"}),
    (b" 42 ", 42),
    (b'"ORS"', "ORS"),
])
def test_plain_json_is_read(data, value):
    assert cipher.decrypt(data) == value
    assert cipher.decrypt(bytearray(data)) == value


@pytest.mark.parametrize("data", [b"", b"ORS", b"\xff\xfe[]", b"{'a': 1}", b"[1] [2]", b"[1,"])
def test_plain_bytes_that_are_not_one_json_value_raise_value_error(data):
    with pytest.raises(ValueError):
        cipher.decrypt(data)


TOO_DEEP = "plain cache is nested too deeply"
BOM = "plain cache starts with a byte order mark"


@pytest.mark.parametrize("data, message", [
    (b"[" * 1000000 + b"]" * 1000000, TOO_DEEP),
    (b"[" * 100000, TOO_DEEP),
    (b'{"a":' * 100000, TOO_DEEP),
    (b"[" * 20001 + b"]" * 20001, TOO_DEEP),
    (b"\xef\xbb\xbf[1]", BOM),
    (b"\xef\xbb\xbf", BOM),
    (b"\xef\xbb\xbf" + b"[" * 100000, BOM),
    (b"\xef\xbb\xbf\xff", "plain cache is not valid UTF-8"),
], ids=["closed", "unclosed", "objects", "past-the-limit", "bom", "bom-alone", "bom-then-deep", "bom-then-bad-utf8"])
def test_plain_json_too_deep_or_after_a_byte_order_mark_raises_value_error(data, message):
    with pytest.raises(ValueError) as info:
        cipher.decrypt(data)
    assert str(info.value) == message


def test_a_byte_order_mark_inside_plain_json_is_text():
    assert cipher.decrypt('["\ufeff", "a\ufeffb"]'.encode()) == ["\ufeff", "a\ufeffb"]


@pytest.mark.parametrize("container, message", [(False, TOO_DEEP), (True, INTEGRITY)])
def test_a_value_too_deep_to_convert_raises_value_error(known_key, container, message, tmp_path):
    # Within the reader's depth, but past what a thread with a small stack
    # can convert: the conversion's failure is the reader's ValueError too.
    # It runs in a fresh interpreter, where the thread gets the stack it asks
    # for, not a larger one the C library kept from a thread that ended.
    text = b"[" * 19000 + b"]" * 19000
    (tmp_path / "data").write_bytes(ref_container(zlib.compress(text, 6)) if container else text)
    code = """if True:
        import sys, threading
        import cipher
        data = open(sys.argv[1], "rb").read()
        outcome = {}

        def run():
            assert cipher.decrypt(b"[[1]]") == [[1]]
            try:
                cipher.decrypt(data)
            except Exception as e:
                outcome["error"] = e

        threading.stack_size(1024 * 1024)
        t = threading.Thread(target=run)
        t.start()
        t.join()
        e = outcome.get("error")
        print(type(e).__name__, e)
    """
    out = subprocess.run([sys.executable, "-c", code, str(tmp_path / "data")], capture_output=True, text=True,
                         check=True)
    assert out.stdout == f"ValueError {message}\n"


def test_decrypt_needs_bytes():
    with pytest.raises(TypeError):
        cipher.decrypt("[]")


@pytest.mark.parametrize("value", [{1, 2}, {"k": {"inner"}}, [object()], {"k": b"bytes"}])
def test_values_outside_json_raise_type_error(value, isolated_key):
    with pytest.raises(TypeError):
        cipher.encrypt(value)
    assert not isolated_key.exists()  # failed before the key was needed


@pytest.mark.parametrize("value", [float("nan"), {"x": [float("inf")]}, -float("inf")])
def test_non_finite_floats_are_refused_rather_than_written_unreadable(value):
    with pytest.raises(ValueError):
        cipher.encrypt(value)


def test_key_file_is_created_owner_only_and_reused(isolated_key):
    first = cipher.encrypt({"a": 1})
    assert stat.S_IMODE(os.stat(isolated_key).st_mode) == 0o600
    assert stat.S_IMODE(os.stat(isolated_key.parent).st_mode) == 0o700
    text = isolated_key.read_text()
    assert len(text.strip()) == 64 and int(text, 16) >= 0
    second = cipher.encrypt({"b": 2})
    assert isolated_key.read_text() == text
    assert cipher.decrypt(first) == {"a": 1} and cipher.decrypt(second) == {"b": 2}
    assert cipher._hmac(b"x") == ref_hmac(b"x", bytes.fromhex(text))
    # Another process of the same user reads the same key.
    code = "import cipher, sys; print(cipher.decrypt(bytes.fromhex(sys.argv[1])))"
    out = subprocess.run([sys.executable, "-c", code, first.hex()], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "{'a': 1}"


def test_key_file_under_home_without_xdg_config_home(tmp_path, monkeypatch):
    monkeypatch.delenv("XDG_CONFIG_HOME")
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    cipher.encrypt([])
    assert (tmp_path / "home" / ".config" / "orvane" / "cache.key").is_file()


def test_reading_without_any_key_creates_none_and_fails_the_check(isolated_key, known_key, monkeypatch):
    data = cipher.encrypt({"a": 1})
    monkeypatch.delenv("ORVANE_CACHE_KEY")
    with pytest.raises(ValueError, match="integrity"):
        cipher.decrypt(data)
    assert not isolated_key.exists()
    assert cipher.decrypt(b"[1]") == [1]  # the plain path needs no key
    assert not isolated_key.exists()


def test_environment_key_takes_precedence_over_the_file(isolated_key, monkeypatch):
    from_file = cipher.encrypt([1])
    monkeypatch.setenv("ORVANE_CACHE_KEY", KEY_HEX.upper())
    from_env = cipher.encrypt([2])
    assert cipher.decrypt(ref_container(zlib.compress(b"[3]", 6))) == [3]
    with pytest.raises(ValueError, match="integrity"):
        cipher.decrypt(from_file)
    monkeypatch.delenv("ORVANE_CACHE_KEY")
    with pytest.raises(ValueError, match="integrity"):
        cipher.decrypt(from_env)


@pytest.mark.parametrize("bad", ["", "abc", KEY_HEX[:-1] + "g", KEY_HEX + "00"])
def test_a_malformed_environment_key_is_refused_without_echoing_it(monkeypatch, bad):
    monkeypatch.setenv("ORVANE_CACHE_KEY", bad)
    with pytest.raises(ValueError) as info:
        cipher.encrypt({})
    assert "ORVANE_CACHE_KEY" in str(info.value)
    assert not bad or bad not in str(info.value)


def test_a_malformed_key_file_is_refused(isolated_key):
    isolated_key.parent.mkdir(parents=True)
    isolated_key.write_text("not a key\n")
    with pytest.raises(ValueError, match="64 hex digits"):
        cipher.encrypt({})


def test_an_unwritable_config_directory_raises_os_error(tmp_path, monkeypatch):
    blocked = tmp_path / "blocked"
    blocked.write_text("a file where the directory should be")
    monkeypatch.setenv("XDG_CONFIG_HOME", str(blocked))
    with pytest.raises(OSError):
        cipher.encrypt({})


def test_processes_starting_together_agree_on_one_key(isolated_key):
    code = "import cipher; print(cipher.encrypt({'n': 1}).hex())"
    procs = [subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True) for _ in range(6)]
    outputs = [p.communicate()[0] for p in procs]
    assert all(p.returncode == 0 for p in procs)
    for out in outputs:
        assert cipher.decrypt(bytes.fromhex(out.strip())) == {"n": 1}
    assert [p.name for p in isolated_key.parent.iterdir()] == ["cache.key"]  # no temporary left


def test_the_module_holds_no_key(isolated_key):
    cipher.encrypt({})
    key_text = isolated_key.read_text().strip()
    key = bytes.fromhex(key_text)
    for name in dir(cipher):
        value = getattr(cipher, name)
        if isinstance(value, (bytes, str)):
            assert key not in value if isinstance(value, bytes) else key_text not in value.lower()
