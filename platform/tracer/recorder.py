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
_OUT, _PROJECT, _ANON, _START = 0, 1, 2, 3

_infos = {}            # code object -> (kind, path, qualname, resume offset)
_calls = {}            # (caller code or None, callee code) -> [count, examples, seen, tries]
_pending = {}          # frame of a sampled call -> (example, start)
_unwound = []          # examples whose call raised, waiting for the exception
_starters = {}         # id(thread) -> code of the project frame that started it
_errors = [0]
_RESUME = opcode.opmap['RESUME']
_RETURNS = (opcode.opmap['RETURN_VALUE'], opcode.opmap['YIELD_VALUE'])
_CACHE = opcode.opmap['CACHE']
_CALLS = (opcode.opmap['CALL'], opcode.opmap['CALL_FUNCTION_EX'])
_start_code = threading.Thread.start.__code__
_perf = time.perf_counter


def _learn(code):
    name = code.co_name
    path = code.co_filename
    if code is _start_code:
        info = (_START, path, code.co_qualname, 0)
    else:
        real = os.path.realpath(path) if not path.startswith('<') else path
        if real.startswith(_prefix):
            # Lambdas, comprehensions and class bodies are no scope of the
            # map: never a callee, and their calls belong to the enclosing one.
            body = not code.co_flags & 0x01
            anon = name != '<module>' and (name.startswith('<') or body)
            resume = 0
            raw = code.co_code
            for i in range(0, len(raw), 2):
                if raw[i] == _RESUME:
                    resume = i
                    break
            info = (_ANON if anon else _PROJECT, real, code.co_qualname, resume)
        elif path.startswith('<'):
            info = (-1, path, code.co_qualname, 0)   # frozen or generated code: never recorded
        else:
            info = (_OUT, real, code.co_qualname, 0)
    _infos[code] = info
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
        info = _infos.get(code) or _learn(code)
        if info[0] == _PROJECT:
            return code
        frame = frame.f_back
    return _starters.get(id(threading.current_thread()))


def _note(key, frame, code):
    entry = _calls.get(key)
    if entry is None:
        entry = _calls[key] = [0, [], set(), 0]
    entry[0] += 1
    if len(entry[1]) < _EXAMPLES and entry[3] < _TRIES:
        entry[3] += 1
        args = _args(frame, code)
        mark = json.dumps(args, sort_keys=False, default=str)
        if mark not in entry[2]:
            entry[2].add(mark)
            example = {'args': args}
            entry[1].append(example)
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


def _hook(frame, event, arg):
    try:
        if _unwound:
            exc = sys.exc_info()[1]
            if exc is not None:
                _settle(exc)
        if event == 'call':
            code = frame.f_code
            info = _infos.get(code) or _learn(code)
            kind = info[0]
            if kind == _PROJECT:
                if frame.f_lasti > info[3]:
                    return   # a generator resumed, not a new call
                _note((_nearest(frame.f_back), code), frame, code)
            elif kind == _OUT or kind == _START:
                back = frame.f_back
                if back is None:
                    return
                bcode = back.f_code
                binfo = _infos.get(bcode) or _learn(bcode)
                if binfo[0] != _PROJECT and binfo[0] != _ANON:
                    return
                # Only a call the project code makes (not a collector's
                # callback that happened to interrupt it) is an outside call.
                if not _calling(back):
                    return
                caller = bcode if binfo[0] == _PROJECT else _nearest(back)
                if kind == _START:
                    _starters[id(frame.f_locals.get('self'))] = caller
                _note((caller, code), frame, code)
        elif event == 'return':
            if _pending:
                got = _pending.pop(frame, None)
                if got is not None:
                    example, start = got
                    example['ms'] = round((_perf() - start) * 1000.0, 3)
                    code = frame.f_code
                    if frame.f_lasti < 0 or code.co_code[frame.f_lasti] in _RETURNS:
                        example['ret'] = _value(arg)
                    else:
                        example['raised'] = 'an exception'
                        _unwound.append((example, frame))
    except Exception:
        _errors[0] += 1


_state = {'error': ''}


def _write():
    sys.setprofile(None)
    threading.setprofile(None)
    calls = []
    for (caller, callee), (count, examples, _seen, _tries) in _calls.items():
        cinfo = _infos[callee]
        if cinfo[0] == _ANON:
            continue
        row = {
            'callee': [cinfo[1], cinfo[2]],
            'external': cinfo[0] != _PROJECT,
            'count': count,
            'examples': examples,
        }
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
