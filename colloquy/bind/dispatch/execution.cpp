// Shims of the branches that run code: the shell (local or restricted) with
// the refresh after a command that changes the tree, the generated test case
// under the tracer, backflow with recorded values, execute_from and the
// recorded run's facts. The tracer is looked up on the module at each call.
#include <optional>
#include <string>

#include "colloquy/bind/dispatch/call.h"
#include "colloquy/dispatch/dispatcher.h"
#include "colloquy/dispatch/execution.h"
#include "colloquy/dispatch/facts.h"
#include "core/json.h"
#include "core/py/host_tree.h"
#include "core/py/gc.h"

namespace colloquy::bind::dispatcher {

namespace {

// The session's exec_config, or None without a session or the member.
py::object exec_config(const Call& c) {
  if (c.session.is_none() || !py::hasattr(c.session, "exec_config")) return py::none();
  return c.session.attr("exec_config");
}

// The index's project root as text, or nothing.
std::optional<py::str> source_root_text(const Call& c) {
  py::object root = c.index.attr("source_root");
  if (root.is_none()) return std::nullopt;
  return py::str(root);
}

// A tool input's entry; a null or empty input has none.
py::object input_entry(const Call& c, const char* key, py::object fallback) {
  if (!cp::truthy(c.input)) return fallback;
  return c.optional(key, fallback);
}

// The message of the host error in flight when it is a RuntimeError.
std::optional<std::string> runtime_error_text(py::error_already_set& e) {
  // Any other host error gives nothing here, and both callers then rethrow it, so only a
  // RuntimeError turns into an error map.
  if (!e.matches(PyExc_RuntimeError)) return std::nullopt;
  return cp::shown_text(e.value());
}

// The refined map's symbols in the tracer's form, as its _norm_path gives it.
d::SymbolTable repro_symbols(const Call& c) {
  // The inner lambda holds the looked-up norm function, so one attribute look-up serves every path
  // that lambda is applied to.
  return d::map_symbols<cp::HostTree>(c.index.attr("enriched"), [&] {
    return [norm = py::object(c.m.attr("tracer").attr("_norm_path"))](const std::string& path) {
      return cp::utf8(py::str(norm(text(path))));
    };
  });
}

}  // namespace

// Picks one of two runners: a truthy exec_config runs the command under its own root, else a
// truthy on_fly_shell runs it restricted, else the gate refuses. The command is read before the
// gate, so a missing one raises KeyError even where the shell would be refused.
py::object shell(const Call& c) {
  py::object local = field(c.session, "exec_config");
  py::object command = c.required("command");
  py::object timeout = c.optional("timeout");
  py::object root, result;
  if (cp::truthy(local)) {
    root = cp::get_item(local, "root");
    result = c.m.attr("run_command")(root, command, timeout);
  } else if (cp::truthy(field(c.session, "on_fly_shell"))) {
    // The restricted shell takes its root from the session's index, not from the call's. With no
    // such index, or one without a root, the answer is the same refusal as for a closed gate.
    py::object live = field(c.session, "index");
    root = live.is_none() ? py::none() : py::object(live.attr("source_root"));
    if (root.is_none()) return error_map(d::gate_refusal(d::Gate::shell));
    result = c.m.attr("run_restricted_shell")(py::str(root), command, timeout);
  } else {
    return error_map(d::gate_refusal(d::Gate::shell));
  }
  // Narration comes ahead of the exit code test, so failed commands are narrated too.
  c.m.attr("_narrate_shell")(c.session, command, result);
  // The look-up gives a null object for a missing key, hence the test of code before equal. Only
  // an exit code equal to 0 goes on to the refresh; 1, None or no code returns the result as it
  // is.
  py::object code = cp::lookup(result, py::str("exit_code"));
  if (c.session.is_none() || !code || !code.equal(py::int_(0))) return result;
  if (!cp::truthy(c.m.attr("_command_mutates_tree")(command))) return result;
  // The command has already run, so an ordinary error in the refresh must not cost the caller its
  // result. Errors outside Exception, such as KeyboardInterrupt, still propagate. The flag is set
  // only once the reindex has returned.
  try {
    c.m.attr("_reindex_after_write")(c.session, c.index, root);
    c.session.attr("turn_committed_write") = py::bool_(true);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
  }
  return result;
}

py::object execute_generated_testcase(const Call& c) {
  py::object config = exec_config(c);
  // None fails the dict test, so a call without a session is refused here as well as one with an
  // empty config.
  if (!PyDict_Check(config.ptr()) || PyDict_Size(config.ptr()) == 0)
    return error_map(d::gate_refusal(d::Gate::exec));
  py::object code = input_entry(c, "code", py::str(""));
  // Text of blanks alone, such as " \n", strips to nothing and is refused before a file is made.
  if (!PyUnicode_Check(code.ptr()) || !cp::truthy(code.attr("strip")())) return error_map(d::NO_CODE);
  py::object root = config[py::str("root")];
  // The default applies only when the key is absent: a timeout given as None is passed on as None.
  py::object timeout = PyDict_Check(c.input.ptr()) && PyDict_Contains(c.input.ptr(), py::str("timeout").ptr()) == 1
                           ? py::object(c.input[py::str("timeout")])
                           : py::object(py::int_(d::REPRO_TIMEOUT_S));
  Py_ssize_t size = 0;
  // The buffer belongs to the str object, so code must outlive its use. The explicit size keeps
  // embedded NUL characters; a lone surrogate cannot be encoded and raises.
  const char* bytes = PyUnicode_AsUTF8AndSize(code.ptr(), &size);
  if (bytes == nullptr) throw py::error_already_set();
  py::object receipt;
  {
    // The file object has to live through the traced run, which reads it by path; it goes out of
    // scope before the receipt is worked out.
    const d::ReproFile file;
    file.write(std::string_view(bytes, static_cast<std::size_t>(size)));
    try {
      receipt = c.m.attr("tracer").attr("run_entry_traced")(cp::fs_str(file.path()), root, timeout);
    } catch (py::error_already_set& e) {
      const std::optional<std::string> message = runtime_error_text(e);
      if (!message) throw;
      return error_map(std::string(d::COULD_NOT_RUN) + *message);
    }
  }
  // Host objects are read into core values while the GIL is held. The lambda below runs without it
  // and so may touch only got and symbols.
  const d::SymbolTable symbols = repro_symbols(c);
  const core::Json got = cp::from_python(receipt, true);
  return cp::to_python(cp::nogil([&] { return d::repro_receipt(got, symbols); }));
}

// Adds recorded values to the index's answer. Each missing piece (feeds, root, recorded run)
// returns the answer unchanged, so the tool works without any run.
py::object backflow_with_values(const Call& c) {
  py::object answer = c.query("backflow", py::make_tuple(c.required("name_or_id")));
  if (!PyDict_Check(answer.ptr())) return answer;
  // Only absent or None feeds stop here; an empty list goes on.
  py::object feeds = cp::lookup(answer, py::str("feeds"));
  if (!feeds || feeds.is_none()) return answer;
  const std::optional<py::str> root = source_root_text(c);
  if (!root) return answer;
  py::object ir = c.m.attr("tracer").attr("load_execution_ir")(*root);
  if (!cp::truthy(ir)) return answer;
  py::object target = answer[py::str("target")][py::str("id")];
  const core::Json execution = cp::from_python(ir.attr("get")(py::str("execution")), true);
  const core::Json callee = cp::from_python(target, true);
  core::Json values = cp::nogil([&] { return d::real_values(execution, callee); });
  // The key is added to the index's own dict in place, and only when there are values, so its
  // presence means at least one was found.
  if (!values.empty()) answer[py::str("real_values")] = cp::to_python(values);
  return answer;
}

py::object execute_from(const Call& c) {
  if (!cp::truthy(exec_config(c))) return error_map(d::gate_refusal(d::Gate::exec));
  const std::optional<py::str> root = source_root_text(c);
  if (!root) return error_map(d::NO_RUN_ROOT);
  // A missing or falsy path becomes empty text for run_path_input, and any other value goes
  // through str().
  py::object given = input_entry(c, "path", py::none());
  const std::string root_path = cp::fs_path_arg(*root, "source_root");
  const std::string path = d::run_path_input(cp::truthy(given) ? cp::utf8(py::str(given)) : std::string(), root_path);
  if (path.empty()) return error_map(d::NO_RUN_PATH);
  const d::RunTarget target = cp::nogil([&] { return d::run_target(root_path, path); });
  if (!target.refusal.empty()) return error_map(target.refusal);

  py::object tracer = c.m.attr("tracer");
  // A run recorded before this one: what the tracer compares this run with.
  const bool compared = cp::truthy(tracer.attr("load_execution_ir")(*root));
  py::object result;
  try {
    result = tracer.attr("execute_and_observe")(c.index.attr("enriched"), cp::fs_str(target.path), *root,
                                                 py::int_(d::RUN_TIMEOUT_S));
  } catch (py::error_already_set& e) {
    const std::optional<std::string> message = runtime_error_text(e);
    if (!message) throw;
    return error_map(*message);
  }
  py::object merged = result[py::str("merged")];
  c.index.attr("apply_observed")(merged);
  // The session cannot be None here: the gate above passes only when exec_config was read from
  // one.
  c.session.attr("_turn_runtime") = d::turn_runtime<cp::HostTree>(result, merged);

  const core::Json got = cp::from_python(result, true);
  const std::string ir_name = cp::utf8(py::str(tracer.attr("EXECUTION_IR_NAME")));
  return cp::to_python(cp::nogil([&] { return d::run_receipt(got, ir_name, compared); }));
}

// Serves both the module's _execution_facts and check_last_execution. Both arguments become core
// values before the GIL is released.
py::object execution_facts(py::handle artifact, py::handle about) {
  const core::Json record = cp::from_python(artifact, true);
  const core::Json words = cp::from_python(about, true);
  return cp::to_python(cp::nogil([&] { return d::execution_facts(record, words); }));
}

// Reads a stored record without running anything, so no exec gate applies. Only None counts as no
// record: an empty one still goes to the facts, whereas backflow_with_values stops at it.
py::object check_last_execution(const Call& c) {
  const std::optional<py::str> root = source_root_text(c);
  py::object ir = root ? c.m.attr("tracer").attr("load_execution_ir")(*root) : py::none();
  if (ir.is_none()) return error_map(d::NO_RECORDED_RUN);
  return execution_facts(ir, input_entry(c, "about", py::none()));
}

}  // namespace colloquy::bind::dispatcher

namespace colloquy::bind {

// [execution]
void define_recorded_runs(py::module_& m) {
  m.def("_execution_facts", &dispatcher::execution_facts, py::arg("artifact"), py::arg("about") = py::none(),
        "The statements of a recorded execution: which target each ambiguous call site reached, the calls "
        "with no static edge, real example values, the crash and the tracer's own errors.");
}

}  // namespace colloquy::bind
