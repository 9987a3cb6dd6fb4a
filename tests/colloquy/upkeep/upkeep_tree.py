"""Small project trees for the map upkeep tests."""
import os

SOURCES = {
    "pkg/a.py": "def f():\n    return g()\n\n\ndef g():\n    return 1\n",
    "main.py": "from pkg.a import f\n\nprint(f())\n",
    "README.md": "# demo\n",
}


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return str(root)


def bump(path, by=1_000_000):
    """Moves a file's modification time on by `by` nanoseconds, contents kept."""
    st = os.stat(path)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + by))


# Python inheritance across files, imports, and a Go receiver (records whose
# `_recv_scopes` values are tuples).
MIXED = {
    "pkg/a.py": "class A:\n    def f(self):\n        return g()\n\n\ndef g():\n    return 1\n",
    "main.py": "from pkg.a import A, g\n\n\nclass B(A):\n    pass\n\n\nx = B()\nx.f()\n",
    "m.go": "package main\n\ntype T struct{}\n\nfunc (t *T) M() int { return 1 }\n\nfunc main() { t := T{}; t.M() }\n",
    "README.md": "# demo\n",
}


def typed(v):
    """A comparable picture of a value with every container's type kept
    (dict order ignored; sets by their members)."""
    if isinstance(v, dict):
        return ("dict", sorted(((repr(typed(k)), typed(x)) for k, x in v.items()), key=lambda p: p[0]))
    if isinstance(v, (set, frozenset)):
        return (type(v).__name__, sorted(repr(typed(x)) for x in v))
    if isinstance(v, (list, tuple)):
        return (type(v).__name__, [typed(x) for x in v])
    return (type(v).__name__, v)
