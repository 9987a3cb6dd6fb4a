"""Editor speed: each operation against its floor.

    PYTHONPATH=build/python /usr/bin/python3 bench/editor_speed.py
"""
import os
import sys
import tempfile
import time


# [apply_block sections]
APPLY_LINES = 50_000
APPLY_ROUNDS = 5


def best(fn, rounds=APPLY_ROUNDS):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def c_source(lines):
    # Functions of five lines each; clean C.
    out = ["#include <stdio.h>\n"]
    i = 0
    while len(out) < lines:
        out += [f"int f{i}(int x) {{\n", f"  int y = x * {i % 97};\n", "  return y + 1;\n", "}\n", "\n"]
        i += 1
    return "".join(out[:lines])


def python_source(lines):
    # Functions of four lines each, with a few literals of markup, style and script.
    web = [
        'PAGE = """<div class="card"><p id="t">hello</p><a href="#">x</a></div>"""\n',
        'STYLE = """.card { color: red; } #t:hover { margin: 0 auto; }"""\n',
        'SCRIPT = """<script>document.getElementById("t").addEventListener("click", () => {});</script>"""\n',
    ]
    out = list(web)
    i = 0
    while len(out) + 4 <= lines:
        out += [f"def f{i}(x):\n", f"    y = x * {i % 97}\n", "    return y + 1\n", "\n"]
        i += 1
    return "".join(out + ["\n"] * (lines - len(out)))


def apply_block_section(editor, langpack, label, name, text, floor):
    with tempfile.TemporaryDirectory() as root:
        path = os.path.join(root, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        line = APPLY_LINES // 2
        target = text.splitlines()[line - 1]
        verdicts = []

        def edit():
            verdicts.append(editor.apply_block(root, path, line, None, target)["syntax"])

        secs = best(edit)
        assert set(verdicts) == {"ok"}, verdicts[:1]
        # The edit's own part: the same call with the check answering at once.
        check = editor.syntax_check
        editor.syntax_check = lambda abs_path, before_text=None: "ok"
        try:
            own = best(edit)
        finally:
            editor.syntax_check = check
    base = best(lambda: floor(text))
    print(f"apply_block {label} ({APPLY_LINES} lines): {secs * 1000:.1f} ms, "
          f"floor {base * 1000:.1f} ms, ratio {secs / base:.2f} (aim 1.5); "
          f"without the check {own * 1000:.1f} ms")


def apply_block_sections():
    import editor
    import langpack

    c_parser = langpack.get_parser("c")
    py_parser = langpack.get_parser("python")

    def c_floor(text):
        c_parser.parse(text.encode())

    def py_floor(text):
        compile(text, "m.py", "exec")
        py_parser.parse(text.encode())

    apply_block_section(editor, langpack, "C", "big.c", c_source(APPLY_LINES), c_floor)
    apply_block_section(editor, langpack, "Python with web literals", "big.py", python_source(APPLY_LINES), py_floor)


def main():
    apply_block_sections()
    # [session_diff and static_diff sections]
    bench_session_diff()
    bench_static_diff()
    return 0


# session_diff and static_diff: each against the host's own way of getting the same result.
# (Imports are local to keep this section apart from the others of the file.)

def _best_of(fn, runs):
    import time
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def bench_session_diff(n_lines=20000, n_edits=400, seed=7):
    """A 20 000-line file with scattered edits and many repeated lines, against difflib."""
    import difflib
    import os
    import random
    import tempfile

    import editor

    rng = random.Random(seed)
    repeated = ["", "    pass", "    return None", "}", "        i += 1", "# ----", "else:"]
    old = [rng.choice(repeated) if rng.random() < 0.45 else f"    value_{rng.randrange(5000)} = f({k})"
           for k in range(n_lines)]
    new = list(old)
    for _ in range(n_edits):
        at = rng.randrange(len(new))
        kind = rng.random()
        if kind < 0.5:
            new[at] = new[at] + "  # edited"
        elif kind < 0.75:
            new[at:at] = [rng.choice(repeated), f"    inserted_{at} = 1"]
        else:
            del new[at:at + rng.randrange(1, 4)]
    old_text, new_text = "\n".join(old) + "\n", "\n".join(new) + "\n"
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "big.py")
        with open(path, "w", encoding="utf-8") as f:
            f.write(new_text)
        ours = editor.session_diff({path: old_text})
        host = "\n".join(difflib.unified_diff(old_text.splitlines(), new_text.splitlines(),
                                               "a/big.py", "b/big.py", lineterm=""))
        assert ours == host, "session_diff differs from difflib"
        t_ours = _best_of(lambda: editor.session_diff({path: old_text}), 5)
        t_host = _best_of(lambda: "\n".join(difflib.unified_diff(
            old_text.splitlines(), new_text.splitlines(), "a/big.py", "b/big.py", lineterm="")), 3)
    print(f"session_diff, {n_lines} lines, {n_edits} edits, {ours.count(chr(10) + '@@')} hunks: "
          f"{t_ours * 1e3:.1f} ms (file read included), difflib {t_host * 1e3:.1f} ms, "
          f"ratio {t_ours / t_host:.3f} (aim <= 0.25)")


def _plain_delta(before, after):
    """The same three tables' differences in plain Python sets (no cut, no texts)."""
    def pairs(m):
        return {(e["caller"], e["callee"]) for e in m.get("edges") or ()}

    def values(m):
        out = {}
        for scope, names in (m.get("defs") or {}).items():
            if scope.endswith("::<module>"):
                base = scope[:-10]
            elif "::css::" in scope:
                base = scope
            else:
                continue
            for name, entries in names.items():
                if entries:
                    out[base + "::" + name] = entries[-1].get("rhs") or ""
        return out

    pb, pa = pairs(before), pairs(after)
    sb, sa = set(before.get("symbols") or ()), set(after.get("symbols") or ())
    vb, va = values(before), values(after)
    return (pa - pb, pb - pa, sa - sb, sb - sa, {k for k in va.keys() & vb.keys() if va[k] != vb[k]},
            va.keys() - vb.keys(), vb.keys() - va.keys())


def bench_static_diff(source="/usr/lib/python3.11"):
    """Two refined maps of the host's standard library, one module constant changed."""
    import os
    import re
    import shutil
    import tempfile

    import editor
    import refiner
    import terrain2

    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "lib")
        shutil.copytree(source, root, symlinks=True, ignore=shutil.ignore_patterns("__pycache__"))
        before = refiner.parse(terrain2.analyze_directory(root))
        target = os.path.join(root, "tarfile.py")
        with open(target, encoding="utf-8") as f:
            text = f.read()
        with open(target, "w", encoding="utf-8") as f:
            f.write(re.sub(r"^BLOCKSIZE = 512\b", "BLOCKSIZE = 1024", text, count=1, flags=re.M))
        after = refiner.parse(terrain2.analyze_directory(root))
    delta = editor.static_diff(before, after)
    t_ours = _best_of(lambda: editor.static_diff(before, after), 20)
    t_host = _best_of(lambda: _plain_delta(before, after), 20)
    print(f"static_diff, {len(after['edges'])} edges, {len(after['symbols'])} symbols, {len(after['defs'])} scopes: "
          f"{t_ours * 1e3:.2f} ms, plain set difference {t_host * 1e3:.2f} ms, ratio {t_ours / t_host:.3f} "
          f"(aim <= 0.5); delta {delta}")


if __name__ == "__main__":
    sys.exit(main())
