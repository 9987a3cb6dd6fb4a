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
