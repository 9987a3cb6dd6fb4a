"""Tree helpers for terrain2's tests, as fixtures: parse a source, walk and find nodes."""
import langpack
import pytest


def _parse(lang, src):
    return langpack.get_parser(lang).parse(src.encode() if isinstance(src, str) else src).root_node


def _nodes(n):
    yield n
    for c in n.children:
        yield from _nodes(c)


def _find(r, typ, i=0):
    return [n for n in _nodes(r) if n.type == typ][i]


@pytest.fixture
def root():
    """root(lang, src): the root node of src (str or bytes) parsed as lang."""
    return _parse


@pytest.fixture
def nodes():
    """nodes(n): n and every node below it, in pre-order."""
    return _nodes


@pytest.fixture
def find():
    """find(r, type, i=0): the i-th node of a type under r, in pre-order."""
    return _find


def _first_of(node, types):
    if node.type in types:
        return node
    for c in node.children:
        hit = _first_of(c, types)
        if hit is not None:
            return hit
    return None


@pytest.fixture
def first_of():
    """first_of(node, types): the first node in pre-order whose type is one of types, else None."""
    return _first_of
