import hashlib
import hmac
import os

import pytest

import _coretest as ct
from unprivileged import as_unprivileged


@pytest.mark.parametrize("data", [b"", b"abc", "é".encode(), bytes(range(256)) * 40])
def test_digests_match_hashlib(data):
    assert ct.sha1_hex(data) == hashlib.sha1(data).hexdigest()
    key = b"k" * 70
    assert ct.hmac_sha256(key, data) == hmac.new(key, data, hashlib.sha256).digest()


def test_random_bytes_are_fresh():
    a, b = ct.random_bytes(16), ct.random_bytes(16)
    assert len(a) == 16 and a != b


def test_read_text_decodes_and_normalizes_newlines(tmp_path):
    p = tmp_path / "f.txt"
    p.write_bytes(b"a\r\nb\rc\n\xff\xe2\x82")
    assert ct.read_text(str(p)) == "a\nb\nc\n\ufffd\ufffd"


def test_read_errors_are_os_errors(tmp_path):
    with pytest.raises(FileNotFoundError) as e:
        ct.read_text(str(tmp_path / "missing"))
    assert e.value.filename == str(tmp_path / "missing")
    with pytest.raises(IsADirectoryError):
        ct.read_text(str(tmp_path))


def test_atomic_write_replaces_whole_file_and_leaves_no_temporary(tmp_path):
    p = tmp_path / "out.json"
    p.write_text("old")
    ct.atomic_write(str(p), b"new contents")
    assert p.read_bytes() == b"new contents"
    assert os.listdir(tmp_path) == ["out.json"]


def _write_as_user(target, data):
    ct.atomic_write(target, data)
    return open(target, "rb").read()


def test_atomic_write_in_an_unwritable_folder_writes_in_place(open_dir):  # noqa: F811
    # No temporary file can go there; a writable file is written in place instead.
    d = os.path.join(open_dir, "ro")
    os.mkdir(d)
    target = os.path.join(d, "f")
    with open(target, "w") as f:
        f.write("keep this old text")
    os.chmod(target, 0o666)
    os.chmod(d, 0o555)
    assert as_unprivileged(_write_as_user, target, b"x") == b"x"
    assert os.listdir(d) == ["f"]
    os.chmod(target, 0o444)
    with pytest.raises(PermissionError):
        as_unprivileged(_write_as_user, target, b"y")
    assert open(target, "rb").read() == b"x"


def test_atomic_write_into_missing_directory_raises(tmp_path):
    with pytest.raises(FileNotFoundError):
        ct.atomic_write(str(tmp_path / "no" / "f"), b"x")


def test_depth_guard_raises_recursion_error():
    assert ct.depth_probe(1000) == 1000
    with pytest.raises(RecursionError):
        ct.depth_probe(ct.MAX_WALK_DEPTH + 10)
