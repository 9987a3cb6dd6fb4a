"""Hand-built maps for the data-flow tests: a few files of functions, classes
and methods, with call edges, definitions and imports as given."""
import colloquy


def item(kind, qualified, line=1, params=None, defaults=None, children=()):
    """One structure item; its name is the last piece of the qualified name, untagged."""
    name = qualified.rsplit(".", 1)[-1].split("#", 1)[0]
    out = {"type": kind, "name": name, "qualified_name": qualified, "start_line": line,
           "end_line": line + 20, "children": list(children)}
    if params is not None:
        out["parameters"] = list(params)
    if defaults:
        out["param_defaults"] = dict(defaults)
    return out


def fn(qualified, line=1, params=None, defaults=None, children=()):
    return item("Function", qualified + "#Function", line, params, defaults, children)


def site(line, args=None):
    out = {"line": line, "indent": 4}
    if args is not None:
        out["args"] = args
    return out


def d(line, rhs, kind, scope=None):
    """One DefEntry."""
    out = {"line": line, "rhs": rhs, "kind": kind, "indent": 4}
    if scope:
        out["scope"] = scope
    return out


def build(files, edges=(), defs=None, imports=None, languages=None, inheritance=()):
    """files: {path: [items]}; edges: (caller, callee, [sites]); imports: {path: [(source, resolved)]}."""
    records = []
    for path, structure in files.items():
        rec = {"path": path, "language": (languages or {}).get(path, "python"), "line_count": 200,
               "structure": structure}
        rec["imports"] = [{"source": s, "is_wildcard": False, "resolved": list(r), "local_intent": False}
                          for s, r in (imports or {}).get(path, [])]
        records.append(rec)
    return colloquy.CodeIndex({
        "schema": 3, "files": records,
        "edges": [{"caller": a, "callee": b, "sites": list(s)} for a, b, s in edges],
        "defs": defs or {},
        "inheritance": [{"subclass": s, "base": b} for s, b in inheritance]})
