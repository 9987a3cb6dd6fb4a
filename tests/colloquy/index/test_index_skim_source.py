import pytest

import terrain2
import colloquy
from forward_maps import cid, d, fid, func, index, klass, mid

NOTE = "no calls and no members here -- it's declarations/data only; read_source for the actual body"


def steps(n):
    return [f"{i} call{i}()  [rslvd]" for i in range(1, n + 1)]


def skimmed(n, sep="\n"):
    ix = index([func("f", 1, end=200)])
    ix.skims_full = {fid("f"): sep.join(steps(n))}
    return ix


@pytest.mark.parametrize("n, offset, first, last, trailer", [
    (100, 0, 1, 40, "[steps 1-40 of 100 -- call again with offset=40 for the next page]"),
    (100, 40, 41, 80, "[steps 41-80 of 100 -- call again with offset=80 for the next page]"),
    (100, 80, 81, 100, "[steps 81-100 of 100]"),
    (40, 0, 1, 40, None),
    (41, 0, 1, 40, "[steps 1-40 of 41 -- call again with offset=40 for the next page]"),
    (30, 10, 11, 30, "[steps 11-30 of 30]"),
    (30, 29, 30, 30, "[steps 30-30 of 30]"),
])
def test_pages(n, offset, first, last, trailer):
    page = skimmed(n).skim_source("f", offset)
    want = steps(n)[first - 1:last] + ([trailer] if trailer else [])
    assert page["skim"] == "\n".join(want)


def test_past_the_end(same):
    ix = skimmed(30)
    same(ix.skim_source("f", 30), {**ix._brief(fid("f")),
                                   "skim": "(offset 30 is past the end -- the outline has 30 steps)"})


@pytest.mark.parametrize("offset, first", [(-1, 1), (None, 1), (False, 1), ("0", 1), (" +15 ", 16), ("15", 16),
                                           (15.9, 16), (True, 2), ("", 1), ([], 1)])
def test_offset_forms(offset, first):
    page = skimmed(100).skim_source("f", offset)["skim"].split("\n")
    assert page[0] == steps(100)[first - 1]


@pytest.mark.parametrize("offset, error", [("1.5", ValueError), ("ten", ValueError), ([3], TypeError),
                                           ({"a": 1}, TypeError)])
def test_unreadable_offsets_raise(offset, error):
    with pytest.raises(error):
        skimmed(10).skim_source("f", offset)
    # without a skim the offset is never read
    assert index([func("g", 1)]).skim_source("g", offset)["skim"] is None


def test_lines_split_as_the_host_splits_them():
    ix = skimmed(3, sep="\r\n")
    ix.skims_full[fid("f")] += "\u2028extra\n"
    assert ix.skim_source("f")["skim"] == "\n".join(steps(3) + ["extra"])


def test_a_class_with_members_only_and_a_module_with_both(same):
    ix = index([klass("K", 1, [("a", 2, ["self"]), ("b", 5, ["self"])]), func("f", 30)])
    ix.skims_full = {"m.py::<module>": "1 import os  [extrn]"}
    page = ix.skim_source(cid("K"))
    same(page, {**ix._brief(cid("K")), "members": [ix._brief(mid("K", "a")), ix._brief(mid("K", "b"))]})
    module = ix.skim_source("m.py::<module>", 5)
    assert list(module)[-2:] == ["skim", "members"]
    assert module["skim"] == "(offset 5 is past the end -- the outline has 1 steps)"
    assert [r["id"] for r in module["members"]] == [cid("K"), fid("f")]


def test_data_only_scope_and_an_empty_skim(same):
    ix = index([func("f", 1)])
    same(ix.skim_source("f"), {**ix._brief(fid("f")), "skim": None, "note": NOTE})
    with_steps = index([func("f", 1)], defs={fid("f"): {"x": [d(2, "1", "literal")]}})
    assert with_steps.skim_source("f")["skim"] == "2 x = 1"
    with_steps.skims_full = {fid("f"): ""}  # an empty outline counts as none
    assert with_steps.skim_source("f")["skim"] is None


def test_misses(same):
    ix = index({"a.py": [func("run", 1)], "b.py": [func("run", 1)]})
    same(ix.skim_source("nothing_here"), {"error": "no symbol matching 'nothing_here'"})
    assert list(ix.skim_source("run")) == ["ambiguous"]


def test_end_to_end(store_index):
    ix = store_index
    lines = ix.skim_source("main")["skim"].split("\n")
    assert len(lines) == 2
    assert "load(p)" in lines[0] and "rows=data" in lines[1]


RESPONSE = '''\
def make_response(rv):
    status = None
    if isinstance(rv, tuple):
        if len(rv) == 3:
            rv, status, headers = rv
        elif len(rv) == 2:
            if isinstance(rv[1], dict):
                rv, headers = rv
            else:
                rv, status = rv
        else:
            raise TypeError("bad tuple")
    else:
        pass
    return rv
'''


def test_the_outline_mirrors_the_branches_as_written(tmp_path):
    (tmp_path / "app.py").write_text(RESPONSE)
    ix = colloquy.CodeIndex(terrain2.analyze_directory(str(tmp_path)), str(tmp_path))
    assert ix.skim_source("make_response")["skim"] == "\n".join([
        "2 status = None",
        "3 if isinstance(rv, tuple):  [extrn]",
        "4     if len(rv) == 3:  [extrn]",
        "5         rv, status, headers = rv",
        "6     elif len(rv) == 2:",
        "7         if isinstance(rv[1], dict):",
        "8             rv, headers = rv",
        "9         else:",
        "10             rv, status = rv",
        "11     else:",
        "12         raise TypeError(\"bad tuple\")  [extrn]",
        "15 return rv",
    ])
