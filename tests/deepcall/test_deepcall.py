import ctypes
import os
import signal
import subprocess
import sys
import threading
import traceback

import pytest

import deepcall
from deepcall import on_deep_call


def _stack_size_of_current_thread():
    libc = ctypes.CDLL(None)
    libc.pthread_self.restype = ctypes.c_ulong
    libc.pthread_getattr_np.argtypes = [ctypes.c_ulong, ctypes.c_char_p]
    attr = ctypes.create_string_buffer(256)  # pthread_attr_t, generously sized
    size = ctypes.c_size_t()
    assert libc.pthread_getattr_np(libc.pthread_self(), attr) == 0
    try:
        assert libc.pthread_attr_getstacksize(attr, ctypes.byref(size)) == 0
    finally:
        libc.pthread_attr_destroy(attr)
    return size.value


def test_constants_and_module_state():
    assert deepcall.STACK_BYTES == 536870912
    assert deepcall.RECURSION_LIMIT == 20000
    assert isinstance(deepcall._local, threading.local)
    assert isinstance(deepcall._size_lock, type(threading.Lock()))
    assert not hasattr(deepcall._local, "big")  # the test thread is no worker


def test_runs_on_a_named_daemon_worker_with_the_big_stack():
    @on_deep_call
    def job():
        t = threading.current_thread()
        return t.ident, t.name, t.daemon, deepcall._local.big, _stack_size_of_current_thread()

    ident, name, daemon, big, stack = job()
    assert ident != threading.get_ident()
    assert name == "orvane-deepcall:job"
    assert daemon is True and big is True
    assert stack >= deepcall.STACK_BYTES
    # The process-wide setting is back to what it was.
    assert threading.stack_size() == 0


def test_thread_name_reads_the_function_name_at_each_call():
    def job():
        return threading.current_thread().name

    wrapped = on_deep_call(job)
    job.__name__ = "renamed"
    assert wrapped() == "orvane-deepcall:renamed"


def test_arguments_pass_unchanged_and_none_comes_back():
    seen = []

    @on_deep_call
    def job(*args, **kwargs):
        seen.append((args, kwargs))

    marker = object()
    assert job(1, marker, key=marker, self=2, fn=3) is None
    assert seen[0][0][1] is marker and seen[0][1] == {"key": marker, "self": 2, "fn": 3}


def test_nested_decorated_calls_run_inline_on_one_worker(monkeypatch):
    started = []
    real_thread = threading.Thread

    class CountingThread(real_thread):
        def start(self):
            started.append(self.name)
            super().start()

    monkeypatch.setattr(threading, "Thread", CountingThread)

    @on_deep_call
    def inner():
        return threading.get_ident()

    @on_deep_call
    def outer():
        return threading.get_ident(), inner(), inner()

    a, b, c = outer()
    assert a == b == c != threading.get_ident()
    assert started == ["orvane-deepcall:outer"]


def test_call_from_another_jobs_worker_runs_inline():
    @on_deep_call
    def second():
        return threading.current_thread().name

    @on_deep_call
    def first():
        return second()

    assert first() == "orvane-deepcall:first"


@pytest.mark.parametrize("exc", [ValueError("bad"), SystemExit(3), KeyboardInterrupt(), GeneratorExit()])
def test_the_very_exception_object_is_raised_in_the_caller(exc):
    @on_deep_call
    def job():
        raise exc

    with pytest.raises(BaseException) as info:
        job()
    assert info.value is exc
    # The worker's traceback is kept.
    assert "job" in [f.name for f in traceback.extract_tb(info.value.__traceback__)]


def test_inline_call_propagates_the_exception_unchanged():
    exc = LookupError("inner")

    @on_deep_call
    def inner():
        raise exc

    @on_deep_call
    def outer():
        try:
            inner()
        except LookupError as e:
            return e

    assert outer() is exc


@pytest.mark.parametrize("error", [ValueError("size not valid"), RuntimeError("size not changeable")])
def test_refused_stack_size_runs_inline(monkeypatch, error):
    def refuse(*args):
        raise error

    monkeypatch.setattr(threading, "stack_size", refuse)

    @on_deep_call
    def job(x):
        return threading.get_ident(), getattr(deepcall._local, "big", False), x * 2

    assert job(21) == (threading.get_ident(), False, 42)
    assert not deepcall._size_lock.locked()


def test_other_stack_size_errors_propagate_and_the_function_does_not_run(monkeypatch):
    ran = []
    monkeypatch.setattr(threading, "stack_size", lambda *a: (_ for _ in ()).throw(OSError("no")))

    @on_deep_call
    def job():
        ran.append(1)

    with pytest.raises(OSError, match="no"):
        job()
    assert ran == [] and not deepcall._size_lock.locked()


def test_failed_thread_start_restores_the_size_and_propagates(monkeypatch):
    ran = []

    class NoStart(threading.Thread):
        def start(self):
            raise RuntimeError("can't start new thread")

    monkeypatch.setattr(threading, "Thread", NoStart)

    @on_deep_call
    def job():
        ran.append(1)

    with pytest.raises(RuntimeError, match="can't start"):
        job()
    assert ran == []
    assert threading.stack_size() == 0
    assert not deepcall._size_lock.locked()


def test_worker_that_cannot_set_its_flag_gives_none(monkeypatch):
    class Frozen:
        def __setattr__(self, name, value):
            raise AttributeError("read-only")

    reported = []
    monkeypatch.setattr(deepcall, "_local", Frozen())
    monkeypatch.setattr(threading, "excepthook", lambda args: reported.append(args.exc_type))

    @on_deep_call
    def job():
        return "ran"

    assert job() is None
    assert reported == [AttributeError]


def test_concurrent_callers_run_their_jobs_in_parallel():
    barrier = threading.Barrier(2, timeout=30)

    @on_deep_call
    def job():
        barrier.wait()  # both jobs must be running at once to pass
        return threading.current_thread().name

    results = []
    callers = [threading.Thread(target=lambda: results.append(job())) for _ in range(2)]
    for t in callers:
        t.start()
    for t in callers:
        t.join()
    assert results == ["orvane-deepcall:job"] * 2


def test_an_interrupt_reaches_the_waiting_caller_while_the_worker_runs_on():
    class Interrupted(Exception):
        pass

    release, done = threading.Event(), threading.Event()

    @on_deep_call
    def long_job():
        release.wait(60)
        done.set()

    def handler(signum, frame):
        raise Interrupted

    old = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        with pytest.raises(Interrupted):
            long_job()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
    # The caller left while the job was still waiting; the job goes on.
    assert not done.is_set()
    release.set()
    assert done.wait(30)


def test_a_caller_on_a_small_stack_gets_deep_work_done():
    # Nested reprs recurse through native frames: 15000 levels overflow a
    # 1 MiB stack but fit the worker's.
    @on_deep_call
    def nested_repr(depth):
        value = []
        for _ in range(depth):
            value = [value]
        return len(repr(value))

    results = []
    threading.stack_size(1 << 20)
    try:
        caller = threading.Thread(target=lambda: results.append(nested_repr(15000)))
        caller.start()
    finally:
        threading.stack_size(0)
    caller.join()
    assert results == [2 * 15001]


def test_wrapper_carries_the_functions_identity():
    def job(a: int) -> int:
        """Doubles a."""
        return a * 2

    job.custom = {"k": 1}
    wrapped = on_deep_call(job)
    assert wrapped.__name__ == "job"
    assert wrapped.__qualname__ == job.__qualname__
    assert wrapped.__doc__ == "Doubles a."
    assert wrapped.__module__ == __name__
    assert wrapped.__annotations__ == {"a": int, "return": int}
    assert wrapped.custom is job.custom
    assert wrapped.__wrapped__ is job
    assert wrapped(4) == 8


def test_wrapper_binds_as_a_method():
    class Walker:
        @on_deep_call
        def walk(self, n):
            return self, n, threading.current_thread().name

    w = Walker()
    assert w.walk(2) == (w, 2, "orvane-deepcall:walk")
    assert Walker.walk.__wrapped__.__name__ == "walk"


def test_decorating_a_non_callable_is_refused():
    with pytest.raises(TypeError):
        on_deep_call(42)


@pytest.mark.parametrize("before, after", [(1000, 20000), (19999, 20000), (20000, 20000), (50000, 50000)])
def test_import_raises_the_recursion_limit_only_upwards(before, after):
    code = f"import sys; sys.setrecursionlimit({before}); import deepcall; print(sys.getrecursionlimit())"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=os.environ.copy(),
                         check=True)
    assert out.stdout.strip() == str(after)


def test_a_wrapper_in_a_reference_cycle_is_collected():
    import gc
    import weakref

    def make():
        def job():
            return wrapped  # the function refers back to its wrapper
        wrapped = on_deep_call(job)
        return weakref.ref(job), weakref.ref(wrapped)

    fn_ref, wrapper_ref = make()
    gc.collect()
    assert fn_ref() is None and wrapper_ref() is None
