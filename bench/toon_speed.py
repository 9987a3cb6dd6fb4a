"""Encoding large tool results: TOON against JSON, at 1, 2 and 4 times a base size.

    PYTHONPATH=build/python /usr/bin/python3 bench/toon_speed.py [base MB]
"""
import json
import sys
import time

import colloquy
import toon

ROUNDS = 5


def best(fn):
    times = []
    for _ in range(ROUNDS):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def table_row(i):
    # One row of a file listing: uniform keys, so TOON writes a table.
    return {"path": f"src/pkg{i % 97}/module_{i}.py", "language": "python", "lines": 40 + i % 900,
            "symbols": i % 37, "doc": f"Helpers for part {i} of the caf\u00e9 pipeline, with \"quotes\""}


def nested_row(i):
    # Rows that differ in shape and hold lists: TOON writes list items.
    row = {"id": f"src/pkg{i % 97}/module_{i}.py::Handler{i}.run", "kind": "method",
           "lines": [10 + i % 400, 30 + i % 400], "callers": [f"src/app.py::main{j}" for j in range(i % 4)]}
    if i % 3 == 0:
        row["note"] = "reached through a dynamic dispatch, 2 candidates"
    return row


def listing(make, megabytes):
    # A listing-shaped result whose JSON text is about `megabytes` MB.
    sample = len(json.dumps(make(12345))) + 2
    count = int(megabytes * 1_000_000 / sample)
    return {"root": "/work/project", "total": count, "files": [make(i) for i in range(count)]}


def section(label, make, base):
    print(f"{label}:")
    print(f"  {'size':>8} {'JSON MB':>8} {'TOON s':>8} {'JSON s':>8} {'host s':>8} {'TOON/JSON':>9} {'_safe_json s':>12}")
    previous = None
    growth = []
    for factor in (1, 2, 4):
        value = listing(make, base * factor)
        mb = len(json.dumps(value)) / 1e6
        t_toon = best(lambda: toon.encode(value))
        t_json = best(lambda: colloquy._clip_card(value, 2**62))  # the writer alone: the card comes back
        t_host = best(lambda: json.dumps(value, default=str))
        t_safe = best(lambda: colloquy._safe_json("list_files", value))
        print(f"  {factor:>7}x {mb:8.2f} {t_toon:8.3f} {t_json:8.3f} {t_host:8.3f} {t_toon / t_json:9.2f} {t_safe:12.3f}")
        if previous:
            growth.append((t_toon / previous[0], t_json / previous[1]))
        previous = (t_toon, t_json)
    print("  growth per doubling (TOON, JSON): " + ", ".join(f"{a:.2f}/{b:.2f}" for a, b in growth))


def main():
    base = float(sys.argv[1]) if len(sys.argv) > 1 else 5.0
    section("table-shaped listing", table_row, base)
    section("nested listing", nested_row, base)


if __name__ == "__main__":
    main()
