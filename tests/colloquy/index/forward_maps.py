"""Hand-built schema-3 maps for the forward-flow, call-path, profile and skim
tests: functions and classes with parameters, edges with their call sites,
and the per-scope defs, flow and external-call tables."""
import colloquy

PATH = "m.py"


def fid(name, path=PATH):
    return f"{path}::{name}#Function"


def mid(cls, method, path=PATH):
    return f"{path}::{cls}#Class.{method}#Method"


def cid(name, path=PATH):
    return f"{path}::{name}#Class"


def func(name, line, params=None, end=None, **fields):
    """A Function item; `params` becomes its `parameters`, other fields as given."""
    item = {"type": "Function", "name": name, "qualified_name": f"{name}#Function", "start_line": line,
            "end_line": end or line + 1, "children": []}
    if params is not None:
        item["parameters"] = params
    item.update(fields)
    return item


def klass(name, line, methods, end=None):
    """A Class item; `methods` are (name, line, params) triples."""
    children = [{"type": "Method", "name": m, "qualified_name": f"{name}#Class.{m}#Method", "start_line": ln,
                 "end_line": ln + 1, "children": [], "parameters": params} for m, ln, params in methods]
    return {"type": "Class", "name": name, "qualified_name": f"{name}#Class", "start_line": line,
            "end_line": end or line + 20, "children": children}


def site(line, args=None):
    out = {"line": line, "indent": 4}
    if args is not None:
        out["args"] = args
    return out


def d(line, rhs, kind="expr", **extra):
    """A DefEntry."""
    return {"line": line, "rhs": rhs, "kind": kind, "indent": 4, **extra}


def build(files, edges=(), defs=None, flow=None, external_calls=None, references=()):
    """files: {path: [items]} (or a list of items for m.py; a .cs path is a C# file); edges: (caller, callee, [sites]) triples,
    a site an int line, a (line, args) pair or a dict."""
    if isinstance(files, list):
        files = {PATH: files}
    records = [{"path": p, "language": "csharp" if p.endswith(".cs") else "python", "line_count": 200,
                "structure": items} for p, items in files.items()]

    def as_site(s):
        if isinstance(s, dict):
            return s
        if isinstance(s, tuple):
            return site(*s)
        return site(s)
    edge_rows = []
    for caller, callee, sites in edges:
        row = {"caller": caller, "callee": callee}
        if sites is not None:
            row["sites"] = [as_site(s) for s in sites]
        edge_rows.append(row)
    return {"schema": 3, "files": records, "edges": edge_rows, "defs": defs or {}, "flow": flow or {},
            "external_calls": external_calls or {}, "references": list(references)}


def index(*args, **kw):
    return colloquy.CodeIndex(build(*args, **kw))
