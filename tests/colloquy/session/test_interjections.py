import threading

import pytest


HEADER = ("The user sent you the following while you were working -- reply with in_flight_message, then continue "
          "your current work OR change course as their message warrants:")


def test_a_drain_makes_one_message(session):
    session.user_log.append("the question")
    session.add_interjection("  use the cart  ", ["app.py::Cart", "price_of"])
    session.add_interjection("   \n ")
    session.add_interjection(None)
    session.add_interjection("")
    session.add_interjection('and "quote"\nthis', selection=None)
    assert [i["text"] for i in session.pending_interjections] == ["use the cart", 'and "quote"\nthis']
    assert list(session.pending_interjections[0]) == ["text", "selection"]
    queue = session.pending_interjections
    msg = session._drain_interjections()
    assert msg == {"role": "user", "content": HEADER + '\n- "use the cart"  [referencing on the map: app.py::Cart, '
                                                       'price_of]\n- "and "quote"\nthis"'}
    assert list(msg) == ["role", "content"]
    assert session.user_log == ["the question", "use the cart", 'and "quote"\nthis']
    # the queue was swapped for a new list, not emptied in place
    assert session.pending_interjections == [] and session.pending_interjections is not queue and len(queue) == 2
    assert session._drain_interjections() is None
    assert session.user_log == ["the question", "use the cart", 'and "quote"\nthis']


@pytest.mark.parametrize("selection, tail", [
    (None, ""), ([], ""), ("", ""), (0, ""), ({}, ""), (False, ""),
    ("Solo", "  [referencing on the map: Solo]"),
    (["a"], "  [referencing on the map: a]"),
    ([1, "b"], "  [referencing on the map: 1, b]"),
])
def test_the_map_reference(session, selection, tail):
    session.add_interjection("x", selection)
    assert session.pending_interjections[0]["selection"] is selection
    assert session._drain_interjections()["content"] == HEADER + '\n- "x"' + tail


@pytest.mark.parametrize("bad", [5, ["text"], 2.5])
def test_a_text_that_is_no_string_fails_before_the_lock(session, bad):
    with pytest.raises(AttributeError, match="object has no attribute 'strip'"):
        session.add_interjection(bad)
    assert session.pending_interjections == []
    assert session._interject_lock.acquire(blocking=False)
    session._interject_lock.release()


@pytest.mark.parametrize("empty", [0, [], {}, False])
def test_an_empty_value_of_any_type_is_blank(session, empty):
    session.add_interjection(empty)
    assert session.pending_interjections == [] and session._drain_interjections() is None


def test_folding_into_the_history(session):
    record = {"role": "user", "content": "NOTE"}
    # the first round: the question's string, after a blank line, same message
    question = {"role": "user", "content": "why?"}
    session.messages.append(question)
    session._append_interjection(record)
    assert session.messages == [{"role": "user", "content": "why?\n\nNOTE"}] and session.messages[0] is question
    # after a tool round: a text block after the tool results, in place
    results = [{"type": "tool_result", "tool_use_id": "t1", "content": "r"}]
    session.messages[:] = [question, {"role": "assistant", "content": []}, {"role": "user", "content": results}]
    session._append_interjection(record)
    assert results[-1] == {"type": "text", "text": "NOTE"} and list(results[-1]) == ["type", "text"]
    assert len(session.messages) == 3
    # after an assistant message, or into an empty history: the record itself
    session.messages.append({"role": "assistant", "content": "done"})
    session._append_interjection(record)
    assert session.messages[-1] is record
    session.messages.clear()
    session._append_interjection(record)
    assert session.messages == [record]


def test_host_threads_lose_nothing(session):
    texts = ["t%d-%d" % (t, i) for t in range(4) for i in range(60)]
    start = threading.Barrier(5)

    def host(t):
        start.wait()
        for i in range(60):
            session.add_interjection("t%d-%d" % (t, i), ["n"])

    threads = [threading.Thread(target=host, args=(t,)) for t in range(4)]
    for th in threads:
        th.start()
    start.wait()
    lines = []
    while any(th.is_alive() for th in threads):
        msg = session._drain_interjections()
        if msg:
            lines += msg["content"].split("\n")[1:]
    for th in threads:
        th.join()
    msg = session._drain_interjections()
    if msg:
        lines += msg["content"].split("\n")[1:]
    assert sorted(lines) == sorted('- "%s"  [referencing on the map: n]' % t for t in texts)
    assert sorted(session.user_log) == sorted(texts)
    # each host's own texts keep their order
    for t in range(4):
        mine = [x for x in session.user_log if x.startswith("t%d-" % t)]
        assert mine == ["t%d-%d" % (t, i) for i in range(60)]
