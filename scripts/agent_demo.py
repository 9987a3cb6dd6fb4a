"""A scripted agent conversation over a temporary git copy of examples/polyglot, against a
local fake model on 127.0.0.1 (tests/fake_provider.py), with every state and config folder
temporary: the same two session processes as the end-to-end test (tests/agent_scenario.py).
Prints each question, tool call, write receipt and answer. Nothing is written into the
checkout and no address but the fake's is reached; the provider key is a dummy value that
only the session processes see.

    ORVANE_PYTHON_DIR=build/python /usr/bin/python3 scripts/agent_demo.py [anthropic|openai]
"""
import sys

sys.dont_write_bytecode = True  # the shared test modules leave no __pycache__ behind

import json  # noqa: E402
import os  # noqa: E402
import tempfile  # noqa: E402

CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(CHECKOUT, "tests"), os.path.join(CHECKOUT, "bin")]
import agent_scenario as sc  # noqa: E402
import orvane_build  # noqa: E402
from fake_provider import KEY, FakeProvider  # noqa: E402

WRITE_TOOLS = ("edit_lines", "rollback_edit")


def short(text, limit=100):
    text = " ".join(text.split())
    return text if len(text) <= limit else text[:limit - 3] + "..."


def show_turn(n, question, turn):
    print("\n--- turn %d: %s" % (n, short(question)))
    for call in turn["tools"]:
        print("  tool %s %s" % (call["name"], json.dumps(call["input"])))
        if call["name"] in WRITE_TOOLS:
            receipt = json.dumps(call["result"], indent=2, ensure_ascii=False)
            print("    receipt: " + receipt.replace("\n", "\n    "))
    print("  answer: " + turn["answer"])


def main(protocol):
    python_dir = orvane_build.python_dir()
    fake, trap = FakeProvider().start(), sc.Trap()
    try:
        with tempfile.TemporaryDirectory(prefix="orvane-demo-") as base:
            root = sc.prepare_project(os.path.join(base, "proj"))
            env = sc.child_env(base, protocol, fake.url, KEY, python_dir, trap.url)
            talk = sc.Conversation(fake, protocol, root)
            print("agent demo: a scripted conversation with a local fake model (%s protocol) at %s"
                  % (protocol, fake.url))
            print("agent demo: project copy %s (a git repository with one commit)" % root)

            talk.first_process()
            print("\n=== process 1: map, edit session, resume on")
            first = sc.run_process("first", root, protocol, env)
            questions = (sc.QUESTION_FIX, sc.QUESTION_UNDO, "CHAT_KICKOFF (the orientation question)")
            for n, (question, turn) in enumerate(zip(questions, first["turns"]), 1):
                show_turn(n, question, turn)
                print("  python3 -m app.main prints %s" % turn["prints"])
            print("\n  usage: %s" % json.dumps(first["usage"]))

            talk.second_process()
            asked = len(fake.requests)
            print("\n=== process 2: a fresh interpreter, the same project and state")
            second = sc.run_process("second", root, protocol, env)
            print("\n--- CHAT_KICKOFF again: %s" % ("answered from the orientation cache, no model request"
                                                   if second["welcome"] == first["turns"][2]["answer"]
                                                   else "answered anew"))
            print("  the sweep analyzed: %s" % (", ".join(second["analyzed"]) or "nothing"))
            print("\n--- %s" % sc.QUESTION_RECALL)
            resumed = talk.seen.get("recall_question", "")
            print("  the request carried the resume context: %s" % resumed.startswith("[RESUMED SESSION -- "))
            print("  answer: " + second["answer"])
            print("  model requests in process 2: %d" % (len(fake.requests) - asked))
        problems = fake.rejected + fake.script_errors + ["a request left for " + h for h in trap.hits]
        if problems:
            print("agent demo: FAILED: " + "; ".join(problems), file=sys.stderr)
            return 1
        print("\nagent demo: done; every request passed the fake's history check, none left the loopback")
        return 0
    finally:
        fake.stop()
        trap.stop()


USAGE = "usage: agent_demo.py [%s]" % "|".join(sc.MODELS)


if __name__ == "__main__":
    if len(sys.argv) > 2 or (len(sys.argv) == 2 and sys.argv[1] not in sc.MODELS):
        print(USAGE, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "anthropic"))
