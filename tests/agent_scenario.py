"""The scripted end-to-end conversation over the example project, shared by the
end-to-end test and the demo script.

The parent side copies examples/polyglot into a fresh git repository, starts the
loopback fake provider and scripts it; each session process is a fresh
interpreter running this file (`agent_scenario.py first|second ROOT`) that
behaves as a host: it maps the project, builds an edit session, turns resume on
and asks its questions, then prints one JSON report of what it saw. The fake's
turns read the tool results they are sent and aim the next call from them (the
line numbers of the read, the id the search found), so a wrong result derails
the run instead of passing unnoticed.
"""
import json
import os
import re
import shutil
import socketserver
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKOUT = os.path.dirname(HERE)
EXAMPLE = os.path.join(CHECKOUT, "examples", "polyglot")
EDITED = "app/main.py"

QUESTION_FIX = "Items should cost 2.0 per letter of their name, not 1.5 -- change it."
QUESTION_UNDO = "Undo that change for now."
QUESTION_RECALL = "What did you change last time?"
ANSWER_FIX = "Items now cost 2.0 per letter: `build_cart` in app/main.py prices each item at `len(n) * 2.0`."
ANSWER_UNDO = "Done: the price rule is back to 1.5 per letter."
WELCOME = ("Welcome! This is a small polyglot shop: `app/main.py` builds a `Cart` of `Item`s "
           "(app/models.py) and prints its total, beside Go, Rust, C, C++, Java, C#, Ruby and web code.")
ANSWER_RECALL = "Last time I changed the price rule in `build_cart` to 2.0 per letter, then undid it on request."
NARRATION_FIX = "The first try did not parse; writing the fix as two lines."
IN_FLIGHT = "Looking around the project first."
MODELS = {"anthropic": "sonnet", "openai": "orvane"}


# --- the project and the environment -------------------------------------------------


# Git reads only the repository's own settings, never the user's.
GIT_ENV = {"GIT_CONFIG_GLOBAL": os.devnull, "GIT_CONFIG_NOSYSTEM": "1"}


def _git(root, *args):
    return subprocess.run(["git", "-C", root, *args], check=True, capture_output=True, text=True,
                          env=dict(os.environ, **GIT_ENV)).stdout


def prepare_project(dest):
    """examples/polyglot copied to dest and made a git repository with one commit."""
    shutil.copytree(EXAMPLE, dest, ignore=shutil.ignore_patterns("__pycache__", "*.pyc"))
    _git(dest, "init", "-q")
    _git(dest, "config", "user.name", "Scenario")
    _git(dest, "config", "user.email", "scenario@example.invalid")
    _git(dest, "config", "commit.gpgsign", "false")
    _git(dest, "add", "-A")
    _git(dest, "commit", "-q", "-m", "example project")
    return os.path.realpath(dest)


def git_state(root):
    """(git diff text, number of commits, short status) of the copy."""
    return _git(root, "diff"), len(_git(root, "log", "--format=%H").split()), _git(root, "status", "--short")


def run_app(root):
    """What `python3 -m app.main` prints in the copy."""
    out = subprocess.run([sys.executable, "-m", "app.main"], cwd=root, capture_output=True, text=True,
                         env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"), timeout=60, check=True)
    return out.stdout.strip()


class Trap:
    """A loopback listener named as every proxy of the session processes: a request that tries to
    leave for any address but the fake's lands here and is counted instead."""

    def __init__(self):
        hits = self.hits = []

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                hits.append(self.request.recv(200).decode("latin-1"))

        self._server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
                                        daemon=True)
        self._thread.start()

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self._server.server_address[1]

    def stop(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=10)


def child_env(base, protocol, fake_url, key, python_dir, trap_url, verify=False):
    """The session processes' environment: every state, config and home folder under base, the
    provider's key and address aimed at the fake, every proxy aimed at the trap, nothing of the
    user's own."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("ORVANE_", "ANTHROPIC_", "OPENAI_", "XDG_")) and k != "NONANTHROPIC_API_KEY"}
    for name in ("state", "config", "home"):
        os.makedirs(os.path.join(base, name), exist_ok=True)
    env.update(XDG_STATE_HOME=os.path.join(base, "state"), XDG_CONFIG_HOME=os.path.join(base, "config"),
               HOME=os.path.join(base, "home"), PYTHONPATH=python_dir)
    env.pop("PYTHONDONTWRITEBYTECODE", None)  # as a host runs: nothing may land in the project anyway
    for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
        env[name] = trap_url
    env.pop("NO_PROXY", None)
    env.pop("no_proxy", None)
    env.update(GIT_ENV)
    if protocol == "anthropic":
        env.update(ANTHROPIC_API_KEY=key, ANTHROPIC_BASE_URL=fake_url)
    else:
        env.update(ORVANE_TOKEN=key, ORVANE_PROXY_URL=fake_url + "/v1")
    if verify:
        env["ORVANE_INCREMENTAL_VERIFY"] = "1"
    return env


def run_process(which, root, protocol, env):
    """One session process; its JSON report, with its standard error as "stderr"."""
    cmd = [sys.executable, os.path.join(HERE, "agent_scenario.py"), which, root, protocol]
    preload = os.environ.get("ORVANE_TEST_PRELOAD")
    if preload:
        env = dict(env, LD_PRELOAD=preload)
    out = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=300)
    if out.returncode != 0:
        raise AssertionError("session process %s failed (%d):\n%s" % (which, out.returncode, out.stderr[-6000:]))
    report = json.loads(out.stdout.strip().splitlines()[-1])
    report["stderr"] = out.stderr
    return report


# --- reading what the model is sent -------------------------------------------------


def _text_of(content):
    if isinstance(content, str):
        return content
    return "".join(b.get("text", "") for b in content or [] if isinstance(b, dict) and b.get("type") == "text")


def latest_results(body, anthropic):
    """[(tool name, result text)] of the tool results after the newest assistant message."""
    messages = body.get("messages") or []
    last = max((i for i, m in enumerate(messages) if m.get("role") == "assistant"), default=-1)
    if last < 0:
        return []
    assistant = messages[last]
    if anthropic:
        names = {b["id"]: b["name"] for b in assistant.get("content") or [] if b.get("type") == "tool_use"}
        out = []
        for m in messages[last + 1:]:
            for b in m.get("content") if isinstance(m.get("content"), list) else []:
                if b.get("type") == "tool_result":
                    out.append((names.get(b.get("tool_use_id")), _text_of(b.get("content"))))
        return out
    names = {c["id"]: c["function"]["name"] for c in assistant.get("tool_calls") or []}
    return [(names.get(m.get("tool_call_id")), m.get("content") or "")
            for m in messages[last + 1:] if m.get("role") == "tool"]


def user_messages(body):
    return [_text_of(m.get("content")) for m in body.get("messages") or [] if m.get("role") == "user"]


def toon_value(text, key):
    """A top-level `key: value` of a TOON text, or None."""
    m = re.search(r"^%s: (.*)$" % re.escape(key), text, re.M)
    return m.group(1) if m else None


def source_layout(text):
    """(header, [lines]) of a read_source result, or an AssertionError."""
    head, sep, body = text.partition("\n--- source ---\n")
    assert sep, "not the source layout: %r" % text[:200]
    return json.loads(head), body.split("\n")


# --- the script -------------------------------------------------


class Conversation:
    """The model's side of the conversation, for one protocol. Each scripted turn is a function
    of the request it answers; `seen` keeps what the model was sent, `usage` what it reported."""

    def __init__(self, fake, protocol, root):
        from fake_provider import Turn
        self.Turn = Turn
        self.fake = fake
        self.anthropic = protocol == "anthropic"
        self.root = root
        self.seen = {}
        self.usage = []
        self._ids = 0

    def _usage(self):
        n = len(self.usage) + 1
        if self.anthropic:
            u = {"input_tokens": 1000 + n, "output_tokens": 20 + n, "cache_read_input_tokens": 3 * n,
                 "cache_creation_input_tokens": 7 * n}
        else:
            u = {"prompt_tokens": 1000 + n, "completion_tokens": 20 + n, "total_tokens": 1020 + 2 * n,
                 "prompt_cache_hit_tokens": 3 * n}
        self.usage.append(u)
        return u

    def expected_usage(self):
        """The session's totals that the reported usage adds up to."""
        a = self.anthropic
        return {"input_tokens": sum(u["input_tokens" if a else "prompt_tokens"] for u in self.usage),
                "output_tokens": sum(u["output_tokens" if a else "completion_tokens"] for u in self.usage),
                "cache_read_tokens": sum(u["cache_read_input_tokens" if a else "prompt_cache_hit_tokens"]
                                         for u in self.usage),
                "cache_write_tokens": sum(u["cache_creation_input_tokens"] for u in self.usage) if a else 0,
                "reasoning_tokens": 0}

    def _reply(self, text=None, calls=()):
        tool_calls = []
        for name, args in calls:
            self._ids += 1
            tool_calls.append({"id": "call_%d" % self._ids, "name": name, "arguments": args})
        return self.Turn(text=text, tool_calls=tool_calls, usage=self._usage())

    def _results(self, body, *names):
        got = latest_results(body, self.anthropic)
        assert [n for n, _ in got] == list(names), got
        return [t for _, t in got]

    def _file(self):
        with open(os.path.join(self.root, EDITED), "rb") as f:
            return f.read()

    # Process 1 -----------------------------------------------------------------

    def first_process(self):
        self.fake.queue(self._ask_fix, self._read, self._broken_edit, self._fix, self._fix_answer,
                        self._ask_undo, self._undo_answer, self._kickoff, self._welcome)

    def _ask_fix(self, body):
        self.seen["fix_question"] = user_messages(body)[-1]
        return self._reply(calls=[("orvane_grep", {"pattern": r"1\.5"})])

    def _read(self, body):
        (text,) = self._results(body, "orvane_grep")
        self.seen["grep"] = text
        hit = re.search(r'^\s+(\S+?),(\d+),"(.*)","([^"]+)"$', text, re.M)
        assert hit and hit.group(1) == EDITED, text
        self.seen["grep_hit"] = [hit.group(1), int(hit.group(2)), hit.group(4)]
        return self._reply(calls=[("read_source", {"name_or_id": hit.group(4)})])

    def _aim(self):
        """(path, line number, indent) of the price line, from the read the model holds."""
        header, lines = source_layout(self.seen["read_source"])
        at = [i for i, line in enumerate(lines) if "1.5" in line]
        assert len(at) == 1, lines
        line = lines[at[0]]
        return header["path"], header["start_line"] + at[0], line[:len(line) - len(line.lstrip())]

    def _broken_edit(self, body):
        (text,) = self._results(body, "read_source")
        self.seen["read_source"] = text
        self.seen["file_before"] = self._file().decode()
        path, line, indent = self._aim()
        # One parenthesis short: the file would stop parsing.
        return self._reply(calls=[("edit_lines", {"path": path, "start_line": line, "end_line": line,
                                                  "content": indent + "cart.add(Item(n, len(n) * 2.0)"})])

    def _fix(self, body):
        (text,) = self._results(body, "edit_lines")
        self.seen["revert"] = text
        assert toon_value(text, "auto_reverted") == "true", text
        self.seen["file_after_revert"] = self._file().decode()
        path, line, indent = self._aim()
        content = indent + "price = len(n) * 2.0\n" + indent + "cart.add(Item(n, price))"
        return self._reply(text=NARRATION_FIX, calls=[("edit_lines", {"path": path, "start_line": line,
                                                                      "end_line": line, "content": content})])

    def _fix_answer(self, body):
        (text,) = self._results(body, "edit_lines")
        self.seen["fix"] = text
        assert toon_value(text, "syntax") == "ok", text
        return self._reply(text=ANSWER_FIX)

    def _ask_undo(self, body):
        self.seen["undo_question"] = user_messages(body)[-1]
        return self._reply(calls=[("rollback_edit", {})])

    def _undo_answer(self, body):
        (text,) = self._results(body, "rollback_edit")
        self.seen["rollback"] = text
        assert toon_value(text, "rolled_back_steps") == "1", text
        return self._reply(text=ANSWER_UNDO)

    def _kickoff(self, body):
        self.seen["kickoff_question"] = user_messages(body)[-1]
        return self._reply(calls=[("list_files", {"path": "app"}), ("in_flight_message", {"message": IN_FLIGHT})])

    def _welcome(self, body):
        self.seen["list_files"], self.seen["in_flight"] = self._results(body, "list_files", "in_flight_message")
        return self._reply(text=WELCOME)

    # Process 2 -----------------------------------------------------------------

    def second_process(self):
        self.fake.queue(self._recall)

    def _recall(self, body):
        self.seen["recall_question"] = user_messages(body)[-1]
        return self.Turn(text=ANSWER_RECALL)


# --- the session processes -------------------------------------------------


def _host(root, protocol):
    """A host's session over root, with counters on the calls the report names."""
    import colloquy
    import editor
    import terrain2

    calls = {"tools": [], "checks": [], "analyzed": None}
    run_tool = colloquy.run_index_tool

    def traced_tool(index, name, tool_input, session=None):
        result = run_tool(index, name, tool_input, session=session)
        calls["tools"].append({"name": name, "input": tool_input, "result": result})
        return result
    colloquy.run_index_tool = traced_tool

    check = editor.commit_time_check

    def counted_check(touched):
        errors = check(touched)
        calls["checks"].append({"touched": sorted(touched), "errors": list(errors)})
        return errors
    editor.commit_time_check = counted_check

    data = terrain2.analyze_directory(root)
    session = colloquy.ChatSession(data, MODELS[protocol], source_root=root, edit_config={"root": root})
    session.enable_resume()
    return colloquy, terrain2, session, calls


def _count_analyses(terrain2, calls):
    classify = terrain2.classify_and_analyze
    calls["analyzed"] = []

    def counted(path, base):
        calls["analyzed"].append(os.path.relpath(os.fspath(path), os.fspath(base)))
        return classify(path, base)
    terrain2.classify_and_analyze = counted


def _state_dir(root):
    import memory
    return os.fspath(memory.project_dir(root))


def _read_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except OSError:
        return None


def _turn_report(session, answer, root):
    with open(os.path.join(root, EDITED), encoding="utf-8") as f:
        text = f.read()
    return {"answer": answer, "narration": list(session.live_narration), "file": text,
            "ledger": _read_json(os.path.join(_state_dir(root), "rollback_ledger.json")),
            "prints": run_app(root)}


def _orientation(path):
    """The orientation cache file: its magic, whether it reads as plain JSON, its record."""
    import cipher
    with open(path, "rb") as f:
        data = f.read()
    try:
        json.loads(data)
        plain = True
    except ValueError:
        plain = False
    return {"head": data[:4].hex(), "plain_json": plain, "record": cipher.decrypt(data)}


def first(root, protocol):
    colloquy, terrain2, session, calls = _host(root, protocol)
    turns = []
    for question in (QUESTION_FIX, QUESTION_UNDO, colloquy.CHAT_KICKOFF):
        start = len(calls["tools"])
        answer = session.ask(question)
        turn = _turn_report(session, answer, root)
        turn["tools"] = calls["tools"][start:]
        turns.append(turn)
    state = _state_dir(root)
    return {"turns": turns, "checks": calls["checks"], "usage": dict(session.usage),
            "orientation": _orientation(os.path.join(state, colloquy.ORIENTATION_CACHE_NAME)), "state_dir": state,
            "recent": _read_json(os.path.join(state, "session", "recent.json"))}


def second(root, protocol):
    colloquy, terrain2, session, calls = _host(root, protocol)
    _count_analyses(terrain2, calls)
    welcome = session.ask(colloquy.CHAT_KICKOFF)
    analyzed = list(calls["analyzed"])
    answer = session.ask(QUESTION_RECALL)
    state = _state_dir(root)
    return {"welcome": welcome, "analyzed": analyzed, "answer": answer, "tools": calls["tools"],
            "recent": _read_json(os.path.join(state, "session", "recent.json"))}


if __name__ == "__main__":
    # A host's interpreter: the modules come from PYTHONPATH, never from the folders of tests/.
    sys.path[:] = [p for p in sys.path if os.path.abspath(p or os.curdir) != HERE]
    which, project, protocol = sys.argv[1:4]
    report = {"first": first, "second": second}[which](project, protocol)
    print(json.dumps(report, default=repr))
