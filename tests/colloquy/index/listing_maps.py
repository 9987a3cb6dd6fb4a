"""Small hand-built maps for the listing and source-reading tests."""
import colloquy

KINDS = {"F": "Function", "M": "Method", "C": "Class"}


def item(row, parent=""):
    """("F", "name", start, end, [children]) -> a structure item with qualified names."""
    kind, name, start, end, *rest = row
    qn = f"{parent}.{name}#{KINDS[kind]}" if parent else f"{name}#{KINDS[kind]}"
    children = [item(c, qn) for c in (rest[0] if rest else [])]
    return {"type": KINDS[kind], "name": name, "qualified_name": qn, "start_line": start, "end_line": end,
            "children": children}


def make_map(files, external_calls=None, **extra):
    """files: path -> list of item rows (or a ready file record)."""
    records = []
    for path, rows in files.items():
        if isinstance(rows, dict):
            records.append({"path": path, **rows})
            continue
        records.append({"path": path, "language": "python", "line_count": 400, "imports": [],
                        "structure": [item(s) for s in rows]})
    data = {"files": records, "edges": [], "external_calls": external_calls or {}}
    data.update(extra)
    return data


def make_index(monkeypatch, data, root=None):
    # line-less call rows cannot be outlined; these tests read no skims
    monkeypatch.setattr(colloquy, "build_skims", lambda *a, **k: {})
    return colloquy.CodeIndex(data, root)


def call(name, line, **keys):
    return {"name": name, "line": line, **keys}
