"""Hostile inputs: six shapes at n, 2n and 4n, each case in a child process.

    PYTHONPATH=build/python /usr/bin/python3 bench/hostile.py [--rows 1,4] [--timeout 120]

Prints, per case, the seconds, the growth per doubling (about 2 for linear
work), the child's peak memory and the outcome (analyzed, a parse_error row
with its detail, or left out of the anchor index with a warning). A case
still running after the timeout is killed and shows as "timeout".
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

ROWS = {
    1: ("nested JS functions", "terrain2", "a.js", 1000),
    2: ("nested Go func literals", "terrain2", "main.go", 500),
    3: ("nested Java classes", "terrain2", "A.java", 2000),
    4: ("CR-only Python lines", "terrain2", "cr.py", 20000),
    5: ("one CSS rule, many selectors", "pinmark", "wide.css", 12500),
    6: ("unclosed <div>s", "pinmark", "deep.html", 10000),
}
BIG_CR = 12 * 1024 * 1024  # the extra row-4 case: a 12 MB file


def source(row, n):
    if row == 1:
        return "".join("function f%d() {\n" % i for i in range(n)) + "}\n" * n
    if row == 2:
        return "package main\n\nfunc main() {\n" + "f := func() {\n" * n + "}\n" * n + "}\n"
    if row == 3:
        return "".join("class C%d {\n" % i for i in range(n)) + "}\n" * n
    if row == 4:
        return "".join("x%d = %d\r" % (i, i) for i in range(n))
    if row == 5:
        return ",".join("div.c%d > a:hover .x%d" % (i, i) for i in range(n)) + " { color: red }\n"
    return "<html><body>" + "<div>" * n + "\n"


CHILD = r"""
import json, resource, sys, time
tool, root, name = sys.argv[1:4]
t = time.perf_counter()
if tool == "terrain2":
    import terrain2
    doc = terrain2.analyze_directory(root)
    rows = {r["path"]: r for r in doc.get("unindexed", [])}
    if name in rows:
        r = rows[name]
        outcome = r["reason"] + (": " + r["error"] if "error" in r else "")
    else:
        outcome = "analyzed"
else:
    import io, pinmark
    err, sys.stderr = sys.stderr, io.StringIO()
    try:
        doc = pinmark.analyze_directory(root)
    finally:
        warned, sys.stderr = sys.stderr.getvalue(), err
    outcome = "analyzed" if name in doc["files"] else ("left out: " + warned.strip() if warned else "no content")
secs = time.perf_counter() - t
print(json.dumps([secs, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, outcome]))
"""


def run_case(tool, name, text, timeout):
    with tempfile.TemporaryDirectory() as root:
        with open(os.path.join(root, name), "w", encoding="utf-8", newline="") as f:
            f.write(text)
        try:
            p = subprocess.run([sys.executable, "-c", CHILD, tool, root, name], capture_output=True, text=True,
                               timeout=timeout, env=dict(os.environ))
        except subprocess.TimeoutExpired:
            return None
    if p.returncode != 0:
        return (float("nan"), 0, "failed: " + (p.stderr.strip().splitlines() or ["?"])[-1])
    secs, rss_kb, outcome = json.loads(p.stdout.strip().splitlines()[-1])
    return secs, rss_kb, outcome


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rows", default="1,2,3,4,5,6", help="comma-separated row numbers (1-6)")
    ap.add_argument("--timeout", type=float, default=120.0, help="seconds before a case is killed")
    args = ap.parse_args()
    rows = [int(r) for r in args.rows.split(",") if r.strip()]
    print("%-30s %8s %10s %9s %7s %9s  %s" % ("row", "n", "bytes", "seconds", "growth", "peak MB", "outcome"))
    for row in rows:
        label, tool, name, base = ROWS[row]
        prev, prev_len = None, 0
        cases = [base, 2 * base, 4 * base]
        for n in cases + ([None] if row == 4 else []):
            text = source(row, n) if n else ""
            if n is None:  # the 12 MB case
                line = "x = 1\r"
                text = line * (BIG_CR // len(line))
                n = BIG_CR // len(line)
            r = run_case(tool, name, text, args.timeout)
            if r is None:
                print("%-30s %8d %10d %9s %7s %9s  %s" % (label, n, len(text), "timeout", "", "", ""))
                prev = None
                continue
            secs, rss_kb, outcome = r
            growth = "%.2f" % (secs / prev) if prev and len(text) < 3 * prev_len else ""
            print("%-30s %8d %10d %9.2f %7s %9.1f  %s" % (label, n, len(text), secs, growth, rss_kb / 1024, outcome[:110]))
            prev, prev_len = secs, len(text)
            sys.stdout.flush()


if __name__ == "__main__":
    main()
