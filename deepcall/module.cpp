// deepcall: the on_deep_call decorator. Runs the decorated function on a
// fresh daemon thread with a 512 MiB stack and waits for it, inline when the
// caller already is a big-stack worker. Threads, the thread-local flag, the
// lock and the stack-size setting are the host's own (threading), so the
// worker is an ordinary host thread that runs Python code.
#include <pybind11/pybind11.h>

#include "core/py/bridge.h"
#include "deepcall/runner.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

struct Wrapper {
  py::object fn;
  py::object globals;  // this module's namespace: _local and size_lock are read at each call
};

py::object call_fn(const py::object& fn, const py::args& args, const py::kwargs& kwargs) {
  PyObject* r = PyObject_Call(fn.ptr(), args.ptr(), kwargs.ptr());
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

// The pending exception as an object with its traceback attached, cleared.
py::object take_exception() {
#if PY_VERSION_HEX >= 0x030C0000
  return py::reinterpret_steal<py::object>(PyErr_GetRaisedException());
#else
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb) PyException_SetTraceback(value, tb);
  Py_XDECREF(type);
  Py_XDECREF(tb);
  return py::reinterpret_steal<py::object>(value);
#endif
}

// Raises that very exception object, keeping the traceback it already has.
[[noreturn]] void raise_exception(const py::object& exc) {
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(exc.inc_ref().ptr());
#else
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr()));
  Py_INCREF(type);
  PyErr_Restore(type, exc.inc_ref().ptr(), PyException_GetTraceback(exc.ptr()));
#endif
  throw py::error_already_set();
}

bool on_big_stack(const py::object& local) {
  if (deepcall::on_worker()) return true;
  return py::bool_(py::getattr(local, "big", py::bool_(false)));
}

// Starts the worker with the big stack, or gives a null object when the host
// refuses the stack size (the call then runs inline). The stack size is
// process-wide: change it, start the worker and restore it under the lock;
// the job and the wait run outside it.
py::object start_worker(const Wrapper& w, const py::cpp_function& body) {
  py::module_ threading = py::module_::import("threading");
  py::object lock = w.globals["_size_lock"];
  py::object thread;
  lock.attr("acquire")();
  try {
    py::object previous;
    try {
      previous = threading.attr("stack_size")(deepcall::kStackBytes);
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_RuntimeError)) throw;
      lock.attr("release")();
      return py::object();
    }
    try {
      py::object name = py::str("orvane-deepcall:{}").format(w.fn.attr("__name__"));
      thread = threading.attr("Thread")("target"_a = body, "name"_a = name, "daemon"_a = true);
      thread.attr("start")();
    } catch (...) {
      threading.attr("stack_size")(previous);
      throw;
    }
    threading.attr("stack_size")(previous);
  } catch (...) {
    lock.attr("release")();
    throw;
  }
  lock.attr("release")();
  return thread;
}

// Waits in slices so the host's signal handlers run while a long job goes on;
// join releases the GIL, so the worker runs meanwhile.
void wait_for(const py::object& thread) {
  py::float_ slice(0.5);
  while (py::bool_(thread.attr("is_alive")())) {
    thread.attr("join")(slice);
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
}

py::object call(const Wrapper& w, const py::args& args, const py::kwargs& kwargs) {
  py::object local = w.globals["_local"];
  if (on_big_stack(local)) return call_fn(w.fn, args, kwargs);

  // The box is written by the worker only, and read here once it has ended.
  py::dict box;
  py::cpp_function body([fn = w.fn, args, kwargs, box, local]() {
    // Outside the capture: a failure here ends the thread with nothing stored.
    local.attr("big") = py::bool_(true);
    deepcall::mark_worker();
    PyObject* r = PyObject_Call(fn.ptr(), args.ptr(), kwargs.ptr());
    if (r) {
      box["value"] = py::reinterpret_steal<py::object>(r);
    } else {
      box["error"] = take_exception();  // every kind, SystemExit and KeyboardInterrupt included
    }
  });
  const py::object thread = start_worker(w, body);
  if (!thread) return call_fn(w.fn, args, kwargs);
  wait_for(thread);
  if (box.contains("error")) raise_exception(box["error"]);
  return box.contains("value") ? py::object(box["value"]) : py::object(py::none());
}

int wrapper_traverse(PyObject* self, visitproc visit, void* arg) {
  auto& w = py::cast<Wrapper&>(py::handle(self));
  Py_VISIT(w.fn.ptr());
  Py_VISIT(w.globals.ptr());
  PyObject** dict = _PyObject_GetDictPtr(self);
  if (dict) Py_VISIT(*dict);
  Py_VISIT(Py_TYPE(self));
  return 0;
}

int wrapper_clear(PyObject* self) {
  auto& w = py::cast<Wrapper&>(py::handle(self));
  w.fn = py::none();
  w.globals = py::none();
  PyObject** dict = _PyObject_GetDictPtr(self);
  if (dict) Py_CLEAR(*dict);
  return 0;
}

}  // namespace

PYBIND11_MODULE(deepcall, m) {
  core::py::register_errors();
  m.doc() = "Runs deep tree walks on a worker thread with a very large stack.";

  m.attr("STACK_BYTES") = py::int_(deepcall::kStackBytes);
  m.attr("RECURSION_LIMIT") = py::int_(deepcall::kRecursionLimit);
  // Only ever raised, never lowered: a host that asked for more keeps it.
  py::module_ sys = py::module_::import("sys");
  if (sys.attr("getrecursionlimit")().cast<long>() < deepcall::kRecursionLimit)
    sys.attr("setrecursionlimit")(deepcall::kRecursionLimit);
  py::module_ threading = py::module_::import("threading");
  m.attr("_local") = threading.attr("local")();
  m.attr("_size_lock") = threading.attr("Lock")();

  py::class_<Wrapper>(m, "_DeepCallWrapper", py::dynamic_attr(),
                      py::custom_type_setup([](PyHeapTypeObject* heap_type) {
                        auto* type = &heap_type->ht_type;
                        type->tp_flags |= Py_TPFLAGS_HAVE_GC;
                        type->tp_traverse = wrapper_traverse;
                        type->tp_clear = wrapper_clear;
                      }))
      .def("__call__", &call)
      // Bound like the function it wraps when it is a class attribute.
      .def("__get__", [](py::object self, py::object obj, py::object) -> py::object {
        if (obj.is_none()) return self;
        PyObject* bound = PyMethod_New(self.ptr(), obj.ptr());
        if (!bound) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(bound);
      }, "obj"_a, "type"_a = py::none());

  py::object globals = m.attr("__dict__");
  m.def("on_deep_call", [globals](py::object fn) -> py::object {
    if (!PyCallable_Check(fn.ptr())) throw py::type_error("on_deep_call() needs a callable");
    py::object wrapper = py::cast(Wrapper{fn, globals});
    // The host's own function wrapping: name, qualified name, doc, module,
    // attributes and __wrapped__.
    py::module_::import("functools").attr("update_wrapper")(wrapper, fn);
    return wrapper;
  }, "fn"_a, "Runs fn on a big-stack worker thread at each call (inline when already on one).");
}
