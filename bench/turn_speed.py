"""One chat turn with several tool rounds against the loopback fake provider, for both protocols.

    PYTHONPATH=build/python /usr/bin/python3 bench/turn_speed.py [--rounds 3] [--calls 4] [--turns 30]
                                                                 [--stub-tools] [--against DIR --runs 5]

A turn is `rounds` responses of `calls` tool calls each (search_symbols, list_files, read_source and
get_callers on the bundled example project, in an edit session so the bottom-up ordering runs), then
the answer. Each protocol's loop (`_ask_anthropic`, `_ask_openai`) runs `turns` such turns on a fresh
history each; the median turn is printed, in milliseconds. The time includes the fake's own serving
of each request (a Python HTTP server on the loopback, about a millisecond a request) and the tools;
`--stub-tools` replaces `run_index_tool` by a function that answers at once, leaving the loop, the
clients and the fake.

`--against DIR` compares two builds in one sitting: child runs of this script alternate between the
modules on PYTHONPATH and those in DIR (another build's python folder), `--runs` each, and the table
gives the median of the children's medians for each build and their ratio.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKOUT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(CHECKOUT, "tests"))

CALLS = [("search_symbols", {"query": "price"}), ("list_files", {"path": ""}),
         ("read_source", {"name_or_id": "app/models.py"}), ("get_callers", {"name_or_id": "build_cart"})]


def script(rounds, calls, turns):
    """The fake's turns for `turns` chat turns."""
    from fake_provider import Turn
    out = []
    for _ in range(turns):
        for r in range(rounds):
            uses = [{"id": "c%d_%d" % (r, i), "name": CALLS[i % len(CALLS)][0], "arguments": CALLS[i % len(CALLS)][1]}
                    for i in range(calls)]
            out.append(Turn(text="Looking at round %d." % r, tool_calls=uses))
        out.append(Turn(text="The answer."))
    return out


def run(args):
    import colloquy
    import openai
    import terrain2
    from fake_provider import KEY, FakeProvider

    work = tempfile.mkdtemp()
    try:
        root = os.path.join(work, "proj")
        shutil.copytree(os.path.join(CHECKOUT, "examples", "polyglot"), root)
        for name, value in (("ANTHROPIC_API_KEY", KEY), ("NONANTHROPIC_API_KEY", KEY), ("ORVANE_TOKEN", KEY),
                            ("XDG_STATE_HOME", os.path.join(work, "state"))):
            os.environ[name] = value
        for name in ("ORVANE_ESCALATE_MODEL", "ORVANE_DISABLE_TOOLS", "ORVANE_PROMPT_EXTRA", "ORVANE_SCOPE_CARDS"):
            os.environ.pop(name, None)
        if args.stub_tools:
            colloquy.run_index_tool = lambda index, name, tool_input, session=None: {"ok": name}
        data = terrain2.analyze_directory(root)
        fake = FakeProvider().start()
        os.environ["ANTHROPIC_BASE_URL"] = fake.url
        out = {}
        try:
            for provider, alias in (("anthropic", "sonnet"), ("openai", "groq")):
                s = colloquy.ChatSession(data, alias, source_root=root, edit_config={"root": root},
                                         memory_enabled=False)
                if provider == "openai":
                    s.client = openai.OpenAI(base_url=fake.url + "/v1", api_key=KEY)
                loop = s._ask_openai if provider == "openai" else s._ask_anthropic
                first = list(s.messages)
                fake.queue(*script(args.rounds, args.calls, args.turns + 1))
                times = []
                for n in range(args.turns + 1):
                    s.messages = list(first) + [{"role": "user", "content": "where is the price computed?"}]
                    t = time.perf_counter()
                    answer = loop()
                    if n:  # the first turn warms the caches
                        times.append(time.perf_counter() - t)
                    assert answer == "The answer.", answer
                assert not fake.rejected, fake.rejected
                out[provider] = 1000 * statistics.median(times)
        finally:
            fake.stop()
        return out
    finally:
        shutil.rmtree(work, ignore_errors=True)


def paired(args):
    here = os.environ.get("PYTHONPATH", "")
    builds = [("this build", here), ("against", args.against)]
    child = [sys.executable, os.path.abspath(__file__), "--json", "--rounds", str(args.rounds), "--calls",
             str(args.calls), "--turns", str(args.turns)] + (["--stub-tools"] if args.stub_tools else [])
    got = {name: {"anthropic": [], "openai": []} for name, _ in builds}
    for _ in range(args.runs):
        for name, path in builds:
            env = dict(os.environ, PYTHONPATH=path, ORVANE_PYTHON_DIR=path)
            result = json.loads(subprocess.run(child, env=env, check=True, capture_output=True, text=True).stdout)
            for provider, ms in result.items():
                got[name][provider].append(ms)
    print("median turn (ms), %d runs each, interleaved; %d rounds of %d calls%s" %
          (args.runs, args.rounds, args.calls, ", tools stubbed" if args.stub_tools else ""))
    for provider in ("anthropic", "openai"):
        a, b = (statistics.median(got[name][provider]) for name, _ in builds)
        spread = ", ".join("%s %.1f-%.1f" % (name, min(got[name][provider]), max(got[name][provider]))
                           for name, _ in builds)
        print("  %-9s  this build %7.2f  against %7.2f  ratio %.3f   (%s)" % (provider, a, b, a / b, spread))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--calls", type=int, default=4)
    parser.add_argument("--turns", type=int, default=30)
    parser.add_argument("--stub-tools", action="store_true")
    parser.add_argument("--against")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
    if args.against:
        paired(args)
        return
    result = run(args)
    if args.json:
        print(json.dumps(result))
        return
    for provider, ms in result.items():
        print("%-9s median turn %.2f ms (%d rounds of %d calls)" % (provider, ms, args.rounds, args.calls))


if __name__ == "__main__":
    main()
