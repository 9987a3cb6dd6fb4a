import hashlib
import hmac
import os
import stat

import pytest

import _coretest as ct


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


def test_atomic_write_failure_keeps_old_file(tmp_path):
    d = tmp_path / "ro"
    d.mkdir()
    target = d / "f"
    target.write_text("keep")
    d.chmod(stat.S_IRUSR | stat.S_IXUSR)
    try:
        if os.geteuid() == 0:
            pytest.skip("root ignores directory permissions")
        with pytest.raises(PermissionError):
            ct.atomic_write(str(target), b"x")
        assert target.read_text() == "keep"
    finally:
        d.chmod(stat.S_IRWXU)


def test_atomic_write_into_missing_directory_raises(tmp_path):
    with pytest.raises(FileNotFoundError):
        ct.atomic_write(str(tmp_path / "no" / "f"), b"x")


def test_depth_guard_raises_recursion_error():
    assert ct.depth_probe(1000) == 1000
    with pytest.raises(RecursionError):
        ct.depth_probe(ct.MAX_WALK_DEPTH + 10)
