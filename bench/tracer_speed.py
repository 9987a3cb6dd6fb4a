"""The traced run of a call-heavy program against the same run untraced.

    PYTHONPATH=build/python /usr/bin/python3 bench/tracer_speed.py [calls in thousands]

The fixture project (written to a temporary folder) makes small method and
function calls in a loop, a recursive function and calls through a dict; the
traced run is `tracer.run_entry_traced` (the recorder on every call), the
untraced one the same interpreter on the same file. Each is timed as the
child's processor time (user + system, so other load on the machine counts
little), best of five, interpreter start included; the start alone (an empty
file) is timed too, so the ratio of the program's own time can be read off.
"""
import os
import resource
import subprocess
import sys
import tempfile

import tracer

PROGRAM = """
class Vec:
    __slots__ = ("x", "y")

    def __init__(self, x, y):
        self.x = x
        self.y = y

    def add(self, o):
        return Vec(self.x + o.x, self.y + o.y)

    def dot(self, o):
        return self.x * o.x + self.y * o.y


def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)


def double(v):
    return v * 2


def halve(v):
    return v // 2


OPS = {{"double": double, "halve": halve}}


def step(v, w, i):
    u = v.add(w)
    return OPS["double" if i & 1 else "halve"](u.dot(w) % 1000) + i


def main(n):
    v, w = Vec(1, 2), Vec(3, 4)
    acc = 0
    for i in range(n):
        acc += step(v, w, i)
    return acc + fib(20)


print(main({loops}))
"""


def child_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def best(run, times=5):
    out = None
    for _ in range(times):
        start = child_cpu()
        run()
        took = child_cpu() - start
        out = took if out is None else min(out, took)
    return out


def main():
    thousands = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    # Each loop makes five calls of the project (step, add, __init__, dot, an op).
    loops = thousands * 1000 // 5
    with tempfile.TemporaryDirectory() as root:
        entry = os.path.join(root, "heavy.py")
        with open(entry, "w") as f:
            f.write(PROGRAM.format(loops=loops))
        empty = os.path.join(root, "empty.py")
        open(empty, "w").close()
        plain = lambda path: subprocess.run(["/usr/bin/python3", path], cwd=root, check=True,
                                            stdout=subprocess.DEVNULL)
        traced = lambda path: tracer.run_entry_traced(path, root, 600)
        result = tracer.run_entry_traced(entry, root, 600)
        calls = sum(o["count"] for o in result["observed"])
        start_plain, start_traced = best(lambda: plain(empty)), best(lambda: traced(empty))
        t_plain, t_traced = best(lambda: plain(entry)), best(lambda: traced(entry))
    print(f"project calls observed: {calls}")
    print(f"untraced: {t_plain:.3f} s (start {start_plain:.3f} s)")
    print(f"traced:   {t_traced:.3f} s (start {start_traced:.3f} s)")
    print(f"ratio, whole runs: {t_traced / t_plain:.2f}x")
    own_plain, own_traced = t_plain - start_plain, t_traced - start_traced
    print(f"ratio, program time only: {own_traced / own_plain:.2f}x")


if __name__ == "__main__":
    main()
