"""Hand-built schema-3 maps of classes, methods and functions in one file m.py,
for the dispatch, call-tree, callers and hierarchy tests."""
import colloquy

PATH = "m.py"


def cid(name):
    return f"{PATH}::{name}#Class"


def mid(cls, method, tag=""):
    return f"{PATH}::{cls}#Class.{method}#Method{tag}"


def fid(name):
    return f"{PATH}::{name}#Function"


def _item(kind, name, qualified, line, children=()):
    return {"type": kind, "name": name, "qualified_name": qualified, "start_line": line,
            "end_line": line + 1, "children": list(children)}


def build_map(classes=None, functions=(), calls=(), bases=()):
    """classes: {name: [method, ...]}; a method may be (name, tag) for a second
    child of that label, or ("class", name) for a nested class. calls: (caller
    id, callee id) pairs, each an edge with one site on its own line. bases:
    (subclass id, base id) pairs, in inheritance order."""
    line = iter(range(1, 100000, 3))
    structure = []
    for name, methods in (classes or {}).items():
        children = []
        for m in methods:
            if isinstance(m, tuple) and m[0] == "class":
                children.append(_item("Class", m[1], f"{name}#Class.{m[1]}#Class", next(line)))
                continue
            label, tag = m if isinstance(m, tuple) else (m, "")
            children.append(_item("Method", label, f"{name}#Class.{label}#Method{tag}", next(line)))
        structure.append(_item("Class", name, f"{name}#Class", next(line), children))
    for name in functions:
        structure.append(_item("Function", name, f"{name}#Function", next(line)))
    edges = [{"caller": a, "callee": b, "sites": [{"line": 500 + i, "indent": 4, "args": str(i)}]}
             for i, (a, b) in enumerate(calls)]
    return {"schema": 3, "files": [{"path": PATH, "language": "python", "structure": structure}],
            "edges": edges, "inheritance": [{"subclass": s, "base": b} for s, b in bases]}


def index(**kw):
    return colloquy.CodeIndex(build_map(**kw))


def ids(rows):
    return [r["id"] for r in rows]
