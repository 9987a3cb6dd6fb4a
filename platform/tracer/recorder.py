# The recorder the tracer starts in the child interpreter: it installs the
# profiling hook on every thread, runs the entry file as __main__ with the
# project root first on sys.path, and at exit writes what it saw as JSON to
# the record path. argv: record path, root (links resolved), entry file.
# Sorting, key forms and the record itself are the tracer's own work; this
# file only observes.
import sys
import os
import json
import time
import atexit
import threading
import traceback
import runpy
import opcode

_record_path, _root, _entry = sys.argv[1], sys.argv[2], sys.argv[3]
_prefix = _root.rstrip('/') + '/'
_EXAMPLES = 3          # examples kept per (caller, callee)
_TRIES = 64            # calls sampled per pair while looking for distinct arguments
_TEXT = 200            # longest string kept, and the cut of other values' repr
_UNWOUND_EVENTS = 1000  # events a raised call waits for its exception to be seen
_OUT, _PROJECT, _GEN, _ANON, _START, _NEVER = 0, 1, 2, 3, 4, 5

# id(code object) -> (kind, path, qualname, resume offset, {caller: count},
# the code object, kept alive so that its id stays its own). Code objects are
# keyed by id: hashing one hashes its whole content.
_infos = {}
# (caller, id(callee)) -> (examples, argument marks), in the order first
# seen; a caller is the id of a project code object, or None.
_examples = {}
_pending = {}          # frame of a sampled call -> (example, start)
_unwound = []          # examples whose call raised, waiting for the exception
_budget = [0]          # events left before the waiting ones are given up
_starters = {}         # id(thread) -> code of the project frame that started it
_errors = [0]
_RESUME = opcode.opmap['RESUME']
_RETURNS = (opcode.opmap['RETURN_VALUE'], opcode.opmap['YIELD_VALUE'])
_CACHE = opcode.opmap['CACHE']
_CALLS = (opcode.opmap['CALL'], opcode.opmap['CALL_FUNCTION_EX'])
_start_code = threading.Thread.start.__code__
_perf = time.perf_counter
_dumps = json.dumps


def _learn(code):
    name = code.co_name
    path = code.co_filename
    kind, real, resume = _OUT, path, 0
    if code is _start_code:
        kind = _START
    elif path.startswith('<'):
        kind = _NEVER   # frozen or generated code
    else:
        real = os.path.realpath(path)
        if real.startswith(_prefix):
            # Lambdas, comprehensions and class bodies are no scope of the
            # map: never a callee, and their calls belong to the enclosing one.
            body = not code.co_flags & 0x01
            if name != '<module>' and (name.startswith('<') or body):
                kind = _ANON
            elif code.co_flags & 0x2A0:
                # A generator or coroutine: resuming it is no new call.
                kind = _GEN
                raw = code.co_code
                for i in range(0, len(raw), 2):
                    if raw[i] == _RESUME:
                        resume = i
                        break
            else:
                kind = _PROJECT
    info = (kind, real, code.co_qualname, resume, {}, code)
    _infos[id(code)] = info
    return info


def _clean(text):
    try:
        text.encode('utf-8')
        return text
    except UnicodeEncodeError:
        return text.encode('utf-8', 'backslashreplace').decode('utf-8')


def _clip(text):
    text = _clean(text)
    return text if len(text) <= _TEXT else text[:_TEXT] + '...'


def _value(v):
    if v is None or v is True or v is False:
        return v
    t = type(v)
    if t is int:
        if -(1 << 63) <= v < (1 << 64):
            return v
        if v.bit_length() <= 660:
            # Beyond 64 bits a JSON reader may round: kept as its digits.
            return str(v)
    if t is float:
        return v if v == v and v not in (float('inf'), float('-inf')) else repr(v)
    if t is str and len(v) <= _TEXT:
        return _clean(v)
    try:
        text = repr(v)
    except Exception:
        # The program's own __repr__ failed (often on a half-built object).
        return '<unrepresentable %s>' % _clean(type(v).__name__)
    return _clip(text if type(text) is str else '<unrepresentable %s>' % type(v).__name__)


def _args(frame, code):
    n = code.co_argcount + code.co_kwonlyargcount
    flags = code.co_flags
    if flags & 0x04:
        n += 1
    if flags & 0x08:
        n += 1
    names = code.co_varnames[:n]
    local = frame.f_locals
    return {name: _value(local[name]) for name in names if name in local}


def _calling(frame):
    # A specialised call leaves the frame's last instruction on one of the
    # call's inline cache entries (opcode 0): step back to the call itself.
    raw = frame.f_code.co_code
    i = frame.f_lasti
    while i > 0 and raw[i] == _CACHE:
        i -= 2
    return i >= 0 and raw[i] in _CALLS


def _nearest(frame):
    while frame is not None:
        code = frame.f_code
        kind = (_infos.get(id(code)) or _learn(code))[0]
        if kind == _PROJECT or kind == _GEN:
            return id(code)
        frame = frame.f_back
    return _starters.get(id(threading.current_thread()))


def _sample(caller, callee, frame, seen):
    # Called for the first _TRIES calls of a pair; `seen` counts the earlier ones.
    key = caller, id(callee)
    if seen == 0:
        _examples[key] = ([], set())
    examples, marks = _examples[key]
    if len(examples) >= _EXAMPLES:
        return
    args = _args(frame, callee)
    mark = _dumps(args)
    if mark not in marks:
        marks.add(mark)
        example = {'args': args}
        examples.append(example)
        _pending[frame] = (example, _perf())


def _settle(exc):
    # An unwound call's exception is the one now being handled, when its
    # traceback passes through the call's frame.
    keep = []
    for example, frame in _unwound:
        tb = exc.__traceback__
        while tb is not None and tb.tb_frame is not frame:
            tb = tb.tb_next
        if tb is None:
            keep.append((example, frame))
        else:
            example['raised'] = _clip(''.join(traceback.format_exception_only(type(exc), exc)).strip())
    _unwound[:] = keep


def _hook(frame, event, arg, _infos=_infos, _learn=_learn, _pending=_pending, _unwound=_unwound,
          _sample=_sample, _PROJECT=_PROJECT, _GEN=_GEN, _TRIES=_TRIES, id=id):
    # The names above are bound as locals: the hook runs on every call.
    try:
        if _unwound:
            exc = sys.exc_info()[1]
            if exc is not None:
                _settle(exc)
            else:
                _budget[0] -= 1
                if _budget[0] <= 0:
                    # Handled out of sight: the examples keep 'an exception'.
                    del _unwound[:]
        if event == 'call':
            code = frame.f_code
            info = _infos.get(id(code)) or _learn(code)
            kind = info[0]
            if kind == _PROJECT or (kind == _GEN and frame.f_lasti <= info[3]):
                back = frame.f_back
                caller = id(back.f_code) if back is not None else None
                counts = info[4]
                # Counts are keyed by project callers only: a hit is a
                # direct call from a project frame, the common case.
                seen = counts.get(caller)
                if seen is None:
                    if back is not None:
                        bkind = (_infos.get(caller) or _learn(back.f_code))[0]
                        if bkind != _PROJECT and bkind != _GEN:
                            caller = _nearest(back)
                    seen = counts.get(caller, 0)
                counts[caller] = seen + 1
                if seen < _TRIES:
                    _sample(caller, code, frame, seen)
            elif kind == _OUT or kind == _START:
                back = frame.f_back
                if back is None:
                    return
                caller = id(back.f_code)
                bkind = (_infos.get(caller) or _learn(back.f_code))[0]
                if bkind != _PROJECT and bkind != _GEN and bkind != _ANON:
                    return
                # Only a call the project code makes (not a collector's
                # callback that happened to interrupt it) is an outside call.
                if not _calling(back):
                    return
                if bkind == _ANON:
                    caller = _nearest(back)
                if kind == _START:
                    _starters[id(frame.f_locals.get('self'))] = caller
                counts = info[4]
                seen = counts.get(caller, 0)
                counts[caller] = seen + 1
                if seen < _TRIES:
                    _sample(caller, code, frame, seen)
        elif _pending and event == 'return':
            got = _pending.pop(frame, None)
            if got is not None:
                example, start = got
                example['ms'] = round((_perf() - start) * 1000.0, 3)
                if frame.f_lasti < 0 or frame.f_code.co_code[frame.f_lasti] in _RETURNS:
                    example['ret'] = _value(arg)
                else:
                    example['raised'] = 'an exception'
                    _unwound.append((example, frame))
                    _budget[0] = _UNWOUND_EVENTS
    except Exception:
        _errors[0] += 1


_state = {'error': ''}


def _write():
    sys.setprofile(None)
    threading.setprofile(None)
    calls = []
    for (caller, callee), (examples, _marks) in _examples.items():
        kind, path, qualname, _resume, counts, _code = _infos[callee]
        row = {'callee': [path, qualname], 'external': kind != _PROJECT and kind != _GEN,
               'count': counts[caller], 'examples': examples}
        if caller is not None:
            i = _infos[caller]
            row['caller'] = [i[1], i[2]]
        calls.append(row)
    record = {'calls': calls, 'program_error': _state['error'], 'hook_errors': _errors[0]}
    try:
        sys.stdout.flush()
        sys.stderr.flush()
    except Exception:
        pass
    with open(_record_path, 'w', encoding='utf-8') as f:
        json.dump(record, f, allow_nan=False, default=str)


def _program_error(exc):
    tb = exc.__traceback__
    while tb is not None and tb.tb_frame.f_code.co_filename != _entry:
        tb = tb.tb_next
    head = traceback.format_exception_only(type(exc), exc)[-1].strip()
    body = ''.join(traceback.format_exception(type(exc), exc, tb))
    return _clean(head + '\n' + body)


def _lost():
    # A call at the recursion limit leaves no room for the hook's own frame:
    # the interpreter drops the hook, and the calls after it go unseen.
    if sys.getprofile() is not _hook:
        _errors[0] += 1
    sys.setprofile(None)


def _main():
    atexit.register(_write)
    sys.argv[:] = [_entry]
    sys.path[0] = _root
    threading.setprofile(_hook)
    sys.setprofile(_hook)
    try:
        runpy.run_path(_entry, run_name='__main__')
        _lost()
    except SystemExit as exc:
        _lost()
        if exc.code not in (None, 0):
            _state['error'] = _program_error(exc)
    except BaseException as exc:
        _lost()
        if _unwound:
            _settle(exc)
        _state['error'] = _program_error(exc)
    finally:
        sys.setprofile(None)


_main()
