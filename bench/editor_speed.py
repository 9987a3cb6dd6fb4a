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
    return 0


if __name__ == "__main__":
    sys.exit(main())
