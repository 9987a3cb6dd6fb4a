// The host of the layer's flows over the host's tree (the dispatcher, its
// branches and wrapper: colloquy/dispatch/dispatch_call.h, tool_call.h; the
// write host's calls): each name a flow calls is found where the host keeps
// it (the module, its tracer and editor, the index, the value itself, the
// builtins, os.path) at each call, and called by the host's vector call.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "colloquy/bind/dispatch/call.h"
#include "colloquy/dispatch/dispatch_call.h"
#include "colloquy/dispatch/run_tools.h"
#include "colloquy/dispatch/tool_call.h"
#include "core/py/gc.h"
#include "core/py/host_tree.h"
#include "core/py/json_text.h"

namespace colloquy::bind::dispatcher {

namespace {

// Any kind other than "str" and "list" gives a dict. A value already of the wanted type comes back
// as the same object with a new reference, not as a copy, so a later change to the result also
// shows in the argument.
py::object converted(std::string_view kind, const py::object& v) {
  if (kind == "str") return py::str(v);
  if (kind == "list") return py::list(v);
  return py::dict(v);
}

class HostBranch final : public d::BranchHost<cp::HostTree> {
 public:
  explicit HostBranch(const Call& c) : BranchHost(c.index, c.input, c.session, c.name), m_(c.m) {}

  py::object found(d::HostName name) override { return owner(name.owner).attr(name.name); }
  // Three routes, tested in this order. A conversion uses the first argument alone. With
  // Owner::first the first argument is the receiver, so {d, k} with the name "get" runs d.get(k).
  // Any other owner is looked up through found() and gets all the arguments. The first two routes
  // read args.begin(), so they need at least one argument.
  py::object call(d::HostName name, std::initializer_list<py::object> args) override {
    if (name.owner == d::Owner::convert) return converted(name.name, *args.begin());
    if (name.owner != d::Owner::first) return invoke(found(name), args);
    // A method: the arguments are made before it is found, as the host's call has it.
    return invoke(args.begin()->attr(name.name), args.begin() + 1, args.end());
  }
  py::object invoke(const py::object& fn, std::initializer_list<py::object> args) override {
    return invoke(fn, args.begin(), args.end());
  }
  // Keywords need the tuple and dict form, because the vector call below passes no keyword names.
  py::object invoke_with(const py::object& fn, std::initializer_list<py::object> args,
                         std::initializer_list<std::pair<const char*, py::object>> keywords) override {
    py::tuple values(args.size());
    std::size_t i = 0;
    for (const py::object& a : args) values[i++] = a;
    py::dict named;
    for (const auto& [key, value] : keywords) named[key] = value;
    return fn(*values, **named);
  }
  // The parameter type makes the binding raise TypeError for a non-dict before f runs. The host
  // may keep the callable, so whatever f captures by reference must outlive it.
  py::object callback(std::function<void(const py::object&)> f) override {
    return py::cpp_function([f = std::move(f)](const py::dict& result) { f(result); });
  }
  py::object index_query(std::string_view method, const std::vector<py::object>& args) override {
    return invoke(index.attr(text(method)), args.data(), args.data() + args.size());
  }
  // Rethrowing is the way to see the type behind the pointer, which must not be null. Subclasses
  // such as RecursionError match too; anything else gives nullopt.
  std::optional<std::string> runtime_error(std::exception_ptr error) override {
    try {
      std::rethrow_exception(error);
    } catch (py::error_already_set& e) {
      if (e.matches(PyExc_RuntimeError)) return cp::shown_text(e.value());
    } catch (...) {
    }
    return std::nullopt;
  }
  // False for KeyboardInterrupt and SystemExit, which do not derive from Exception, and for every
  // C++ exception that is not a host error.
  bool ordinary(std::exception_ptr error) override {
    try {
      std::rethrow_exception(error);
    } catch (py::error_already_set& e) {
      return e.matches(PyExc_Exception);
    } catch (...) {
    }
    return false;
  }
  // The host-error handler must stay ahead of the std::exception one, since error_already_set
  // derives from it.
  std::optional<std::string> failure_text(std::exception_ptr error) override {
    try {
      std::rethrow_exception(error);
    } catch (py::error_already_set& e) {
      if (e.matches(PyExc_Exception)) return exception_text(e);
    } catch (const std::exception&) {
      // A core error that reached the wrapper untranslated: as the host sees it.
      cp::set_error_from_current_exception();
      // Takes the error just set out of the interpreter, so none stays pending after the text is
      // made.
      py::error_already_set e;
      if (e.matches(PyExc_Exception)) return exception_text(e);
    } catch (...) {
    }
    return std::nullopt;
  }
  std::string line_text(const py::object& line) override {
    return cp::dumps_host(line, core::DumpOptions::spaced(false), cp::NonJson::as_text);
  }
  // The size is passed along so that embedded NULs survive, and the bytes are copied because the
  // buffer belongs to the str. A non-str or a lone surrogate raises the host's own error.
  std::string exact_text(const py::object& text) override {
    Py_ssize_t size = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (bytes == nullptr) throw py::error_already_set();
    return std::string(bytes, static_cast<std::size_t>(size));
  }
  std::string fs_path(const py::object& path, const char* what) override { return cp::fs_path_arg(path, what); }
  void unlocked(const std::function<void()>& work) override { cp::nogil(work); }

 private:
  py::object owner(d::Owner owner) {
    switch (owner) {
      case d::Owner::tracer: return m_.attr("tracer");
      case d::Owner::editor:
        // The module's `editor`, read once per call.
        if (!editor_) editor_ = m_.attr("editor");
        return editor_;
      case d::Owner::index: return index;
      case d::Owner::builtins: return py::module_::import("builtins");
      case d::Owner::os_path: return py::module_::import("os.path");
      // Every other owner falls through to the module itself.
      default: break;
    }
    return m_;
  }
  // fn(*args) by the host's vector call: no argument tuple is made.
  static py::object invoke(const py::object& fn, const py::object* begin, const py::object* end) {
    const auto n = static_cast<std::size_t>(end - begin);
    std::array<PyObject*, 8> near{};
    // Up to 8 arguments use the stack array and leave this vector empty; a ninth moves all nine
    // here.
    std::vector<PyObject*> far(n > near.size() ? n : 0);
    PyObject** argv = n > near.size() ? far.data() : near.data();
    // Borrowed pointers: the caller's objects keep the arguments alive until the call returns.
    for (std::size_t i = 0; i < n; ++i) argv[i] = begin[i].ptr();
    PyObject* out = PyObject_Vectorcall(fn.ptr(), argv, n, nullptr);
    // Null means the host has an error pending, which the exception takes over; otherwise the
    // result is a new reference, hence the steal below.
    if (out == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(out);
  }

  py::module_ m_;
  // Null until the first lookup. An editor that is None is still a non-null handle, so it is kept
  // and not read again.
  py::object editor_;
};

}  // namespace

std::unique_ptr<d::BranchHost<cp::HostTree>> branch_host(const Call& c) { return std::make_unique<HostBranch>(c); }

// The host lives on the stack for this one call, so the editor it holds is never shared with the
// next.
py::object dispatch_call(const Call& c, const std::function<py::object(d::Branch)>& served) {
  HostBranch host(c);
  return d::dispatch_call<cp::HostTree>(host, served);
}

void trace_tool(const py::object& name, const py::object& tool_input, const py::object& result,
                const py::object& session) {
  // The module is an empty handle and the index is None, so this flow must not look up names on
  // the module, tracer, editor or index.
  HostBranch host(Call{py::module_(), py::none(), name, tool_input, session});
  d::trace_tool<cp::HostTree>(host, result);
}

py::object run_index_tool(py::module_ m, const py::object& index, const py::object& name, const py::object& tool_input,
                          const py::object& session) {
  HostBranch host(Call{std::move(m), index, name, tool_input, session});
  // The flow decides when the coercion runs. Its result is not used here, so it can affect the
  // call only by changing tool_input in place or by throwing.
  return d::tool_call<cp::HostTree>(host, [&tool_input] { coerce(tool_input); });
}

}  // namespace colloquy::bind::dispatcher

namespace colloquy::bind {

// [execution]
void define_recorded_runs(py::module_& m) {
  m.def(
      "_execution_facts",
      [m](const py::object& artifact, const py::object& about) {
        dispatcher::HostBranch host(dispatcher::Call{m, py::none(), py::none(), py::none(), py::none()});
        return colloquy::dispatch::recorded_facts<core::py::HostTree>(host, artifact, about);
      },
      py::arg("artifact"), py::arg("about") = py::none(),
      "The statements of a recorded execution: which target each ambiguous call site reached, the calls "
      "with no static edge, real example values, the crash and the tracer's own errors.");
}

}  // namespace colloquy::bind
