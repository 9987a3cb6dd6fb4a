"""The traced run of a call-heavy program against the same run untraced.

    PYTHONPATH=build/python /usr/bin/python3 bench/tracer_speed.py [calls in thousands]

The fixture project (written to a temporary folder) makes small method and
function calls in a loop, a recursive function and calls through a dict; the
traced run is `tracer.run_entry_traced` (the recorder on every call), the
untraced one the same interpreter on the same file. The program reports its
own processor time (the loop, without the interpreter's start or the
recorder's setup and record); the whole runs are timed as the children's
processor time (user + system, so other load on the machine counts little).
Best of five each.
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


import time
start = time.process_time()
main({loops})
print(time.process_time() - start)
"""


def child_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def best(run, times=5):
    whole, own = None, None
    for _ in range(times):
        start = child_cpu()
        printed = run()
        took = child_cpu() - start
        whole = took if whole is None else min(whole, took)
        own = float(printed) if own is None else min(own, float(printed))
    return whole, own


def main():
    thousands = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    # Each loop makes five calls of the project (step, add, __init__, dot, an op).
    loops = thousands * 1000 // 5
    with tempfile.TemporaryDirectory() as root:
        entry = os.path.join(root, "heavy.py")
        with open(entry, "w") as f:
            f.write(PROGRAM.format(loops=loops))
        plain = lambda: subprocess.run(["/usr/bin/python3", entry], cwd=root, check=True, capture_output=True,
                                       text=True).stdout
        traced = lambda: tracer.run_entry_traced(entry, root, 600)["stdout_tail"]
        result = tracer.run_entry_traced(entry, root, 600)
        calls = sum(o["count"] for o in result["observed"])
        whole_plain, own_plain = best(plain)
        whole_traced, own_traced = best(traced)
    print(f"project calls observed: {calls} (hook errors {result['hook_errors']})")
    print(f"untraced: program {own_plain:.3f} s, whole run {whole_plain:.3f} s")
    print(f"traced:   program {own_traced:.3f} s, whole run {whole_traced:.3f} s")
    print(f"ratio: program {own_traced / own_plain:.2f}x, whole run {whole_traced / whole_plain:.2f}x")


if __name__ == "__main__":
    main()
