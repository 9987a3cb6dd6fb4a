"""Which of the caller's records give up their mentions when the batch
reference pass fails part way: those before the failure and the failing one,
never the later ones."""
import pytest

import terrain2


def fn(name):
    return {"name": name, "qualified_name": name + "#Function", "type": "Function", "children": []}


def rec(path, mentions, structure=()):
    return {"path": path, "language": "python", "structure": list(structure), "imports": [], "_scope_defs": {},
            "mentions": mentions}


GOOD = {"name": "f", "kind": "name", "line": 1, "scope": "<module>"}


@pytest.mark.parametrize("second, error, kept", [
    # A mention value with no JSON form: the second record loses its mentions as it fails.
    (rec("b.py", [{"name": object()}]), TypeError, [False, False, True]),
    # A mention that fails in the resolution itself.
    (rec("b.py", [{"name": "f"}]), KeyError, [False, False, True]),
    # A record without a path fails in the tables, before any mentions are read.
    ({"language": "python", "mentions": [object()]}, KeyError, [True, True, True]),
])
def test_failure_keeps_the_later_records_mentions(second, error, kept):
    recs = [rec("a.py", [GOOD], [fn("f")]), second, rec("c.py", [GOOD])]
    with pytest.raises(error):
        terrain2.resolve_references(recs)
    assert ["mentions" in r for r in recs] == kept


def test_the_removed_lists_are_not_reused():
    first = [GOOD]
    recs = [rec("a.py", first, [fn("f")])]
    assert len(terrain2.resolve_references(recs)) == 1
    assert "mentions" not in recs[0] and first == [GOOD]
