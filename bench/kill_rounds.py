"""The agent's writes under kill -9: what a killed session leaves on disk.

    PYTHONPATH=build/python /usr/bin/python3 bench/kill_rounds.py [--rounds N] [--steps S] [--seed K]

Each round copies a small project (four Python modules of 120 functions)
into a fresh folder and starts a session process over it with its own state
folder. The session runs a planned sequence of S writes (default 24) through
`run_index_tool`, as the model's calls go: line edits, edits whose block
breaks the syntax (the gate turns them away), and creations of files in new
folders. The parent kills it with SIGKILL at a random moment of that
sequence (uniform over the time one whole sequence takes, measured first
without a kill), then reads what is on disk:

- files half-written: a project file whose bytes are none of the states its
  planned writes give it (nor a broken block let stand);
- broken syntax left: a file that holds a block that breaks its syntax;
- ledger steps missing: a planned write whose text is on disk while the
  ledger holds no step for it (a step may come before its write: a kill
  between the two leaves a step whose write never landed, shown apart);
- stray files: any file in the project that no planned write puts there
  (temporary files of a write);
- checkpoints unreadable: after each write the session takes a turn (its
  provider stubbed) whose checkpoint is due, so the kill also lands in the
  middle of the checkpoint's write, which goes on while the provider is
  asked; a checkpoint file that is there must load (the temporary file
  beside it may stay, as after any failed save).

All five are 0 when nothing is lost. Default N: 40. The seed (default 69)
fixes the plans and the kill times.
"""
import argparse
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

FILES = 4
FUNCTIONS = 120


def module_text(f):
    return "".join(f"def f{f}_{i}(x):\n    return x + {i}\n\n\n" for i in range(FUNCTIONS))


def plan(rng, steps):
    """The writes of one round, each with the text it leaves in its file (None when the gate turns it away)."""
    texts = {f"m{f}.py": module_text(f) for f in range(FILES)}
    writes = []
    for k in range(steps):
        roll = rng.random()
        if roll < 0.15:
            path = f"pkg{k}/new{k}.py"
            content = f"VALUE_{k} = {k}\n"
            writes.append({"tool": "create_file", "input": {"path": path, "content": content},
                           "path": path, "put_in": [content.rstrip("\n")], "after": content})
            continue
        f, i = rng.randrange(FILES), rng.randrange(FUNCTIONS)
        path = f"m{f}.py"
        broken = roll < 0.3
        line = f"    return (x + {k}" if broken else f"    return x + {i} + {k}"
        tool_input = {"path": path, "content": line + "\n", "start_line": 4 * i + 2}
        lines = texts[path].split("\n")
        lines[4 * i + 1] = line
        if broken:
            # What the file would hold if the broken block were let stand.
            writes.append({"tool": "edit_lines", "input": tool_input, "path": path, "after": None,
                           "broken": "\n".join(lines), "over": texts[path]})
            continue
        texts[path] = "\n".join(lines)
        writes.append({"tool": "edit_lines", "input": tool_input, "path": path, "put_in": [line],
                       "after": texts[path]})
    return writes


def child(root, plan_file):
    """The session: runs the planned writes one after another, then says so."""
    import colloquy
    with open(plan_file) as f:
        writes = json.load(f)
    os.environ.setdefault("ANTHROPIC_API_KEY", "bench-key")
    session = colloquy.ChatSession(colloquy.terrain2.analyze_directory(root), "sonnet", edit_config={"root": root},
                                   memory_enabled=False)
    session._ask_anthropic = lambda: "answer"
    print("ready", flush=True)
    for k, w in enumerate(writes):
        colloquy.run_index_tool(session.index, w["tool"], dict(w["input"]), session)
        session._last_cache_save = 0  # every turn's checkpoint is due
        session.ask(f"turn {k}")
    print("done", flush=True)


def start(root, plan_file, env):
    proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--child", root, plan_file],
                            stdout=subprocess.PIPE, env=env, text=True)
    assert proc.stdout.readline().strip() == "ready"
    return proc


def fresh_round(base, n, writes):
    folder = os.path.join(base, f"round{n}")
    root = os.path.join(folder, "proj")
    os.makedirs(root)
    for f in range(FILES):
        with open(os.path.join(root, f"m{f}.py"), "w") as out:
            out.write(module_text(f))
    plan_file = os.path.join(folder, "plan.json")
    with open(plan_file, "w") as out:
        json.dump(writes, out)
    env = dict(os.environ, XDG_STATE_HOME=os.path.join(folder, "state"),
               XDG_CONFIG_HOME=os.path.join(base, "config"))
    env.pop("ORVANE_CACHE_KEY", None)
    return os.path.realpath(root), plan_file, env


def in_state(env, read):
    """read() with the round's state and key folders in this process's environment."""
    names = ("XDG_STATE_HOME", "XDG_CONFIG_HOME")
    old = {n: os.environ.get(n) for n in names}
    os.environ.update({n: env[n] for n in names})
    try:
        return read()
    finally:
        for n, v in old.items():
            if v is None:
                del os.environ[n]
            else:
                os.environ[n] = v


def ledger_steps(env, root):
    import editor
    return in_state(env, lambda: editor.ledger_load(root))


def checkpoint_unreadable(env, root):
    """1 when a checkpoint file is there and does not load, else 0."""
    import colloquy

    def read():
        there = os.path.exists(colloquy._incremental_cache_path(root))
        return there and colloquy.load_incremental_cache(root) is None
    return int(in_state(env, read))


def inspect(root, env, writes):
    """The four counts (and the steps recorded ahead of their write) for the project as the kill left it."""
    states = {f"m{f}.py": [module_text(f)] for f in range(FILES)}
    for w in writes:
        if w["after"] is not None:
            states.setdefault(w["path"], [None]).append(w["after"])
    on_disk = {}
    for folder, _, names in os.walk(root):
        for name in names:
            rel = os.path.relpath(os.path.join(folder, name), root)
            with open(os.path.join(folder, name), "rb") as f:
                on_disk[rel] = f.read()
    stray = [rel for rel in on_disk if rel not in states]
    # A broken block left standing: the state it was written over.
    let_stand = {(w["path"], w["broken"]): w["over"] for w in writes if "broken" in w}
    half, broken, reached = 0, 0, {}
    for rel, seq in states.items():
        data = on_disk.get(rel)
        text = None if data is None else data.decode("utf-8", "replace")
        if (rel, text) in let_stand:
            text = let_stand[(rel, text)]
            broken += 1
        elif text not in seq:
            half += 1
            continue
        reached[rel] = seq.index(text)
    recorded = {(st.get("path"), tuple(st.get("put_in") or ())) for st in ledger_steps(env, root)
                if not st.get("auto_reverted")}
    missing = ahead = 0
    count = {}
    for w in writes:
        if w["after"] is None:
            continue
        count[w["path"]] = count.get(w["path"], 0) + 1
        landed = reached.get(w["path"], 0) >= count[w["path"]]
        logged = (os.path.join(root, w["path"]), tuple(w["put_in"])) in recorded
        missing += landed and not logged
        ahead += logged and not landed
    return half, broken, missing, len(stray), checkpoint_unreadable(env, root), ahead


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=40)
    ap.add_argument("--steps", type=int, default=24)
    ap.add_argument("--seed", type=int, default=69)
    ap.add_argument("--child", nargs=2, metavar=("ROOT", "PLAN"))
    args = ap.parse_args()
    if args.child:
        return child(*args.child)
    rng = random.Random(args.seed)
    base = tempfile.mkdtemp(prefix="orvane-kill-")
    try:
        # One whole sequence without a kill: its length spans the kill times, and it must come out clean.
        writes = plan(rng, args.steps)
        root, plan_file, env = fresh_round(base, 0, writes)
        proc = start(root, plan_file, env)
        t0 = time.monotonic()
        assert proc.stdout.readline().strip() == "done"
        proc.wait()
        span = time.monotonic() - t0
        calm = inspect(root, env, writes)
        print(f"one sequence of {args.steps} writes: {span:.2f} s; unkilled: {calm}")
        totals = [0, 0, 0, 0, 0, 0]
        for n in range(1, args.rounds + 1):
            writes = plan(rng, args.steps)
            root, plan_file, env = fresh_round(base, n, writes)
            proc = start(root, plan_file, env)
            time.sleep(rng.uniform(0, span))
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            counts = inspect(root, env, writes)
            totals = [a + b for a, b in zip(totals, counts)]
            shutil.rmtree(os.path.dirname(root), ignore_errors=True)
        print(f"{args.rounds} rounds, killed at random:")
        for label, value in zip(["files half-written", "broken syntax left", "ledger steps missing", "stray files",
                                 "checkpoints unreadable", "ledger steps ahead of their write (not a loss)"], totals):
            print(f"  {label}: {value}")
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
