// Shims of the local and restricted shells: their pieces and tables, the killable
// runner and the shell command classification.
#include <optional>
#include <string>
#include <vector>

#include "colloquy/bind/bindings.h"
#include "colloquy/tools/commands.h"
#include "colloquy/tools/module_values.h"
#include "colloquy/tools/restricted.h"
#include "colloquy/tools/shell.h"
#include "core/child_env.h"
#include "core/py/args.h"
#include "core/py/gc.h"
#include "core/py/module_values.h"
#include "core/py/typed_functions.h"

namespace colloquy::bind {

namespace {

namespace t = colloquy::tools;
namespace cp = core::py;

// The model's raw `timeout` as a JSON value; a value of no JSON type is
// truthy and converts to no number, as an integer conversion of it would fail.
core::Json timeout_arg(py::handle raw, const char*) {
  try {
    return cp::from_python(raw, true);
  } catch (const core::Error&) {
    // An array with one element is non-empty, so it counts as truthy, and it is no number. A bare
    // null here would lose the first of those two traits.
    return core::Json::array({nullptr});
  }
}

// _run_killable's words: a list of them, or one str.
std::vector<std::string> words_arg(py::handle args, const char* what) {
  // The str test comes first because a str is a sequence too. A str stays one word here;
  // killable_argv gets it together with `shell` and builds the argument vector from both.
  if (PyUnicode_Check(args.ptr())) return {cp::name_arg(args, what)};
  return cp::name_list_arg(args, what);
}

std::string path_arg(py::handle path, const char* what) { return cp::fs_path_arg(path, what); }

std::vector<std::string> killable_env(py::handle env, const std::string& cwd) {
  // None and a dict differ in kind: None takes the environment core::child_environment builds for
  // cwd, while a dict is the whole list. {"A": "1"} gives exactly "A=1", and an empty dict gives
  // an empty list.
  if (env.is_none()) return core::child_environment({}, cwd);
  std::vector<std::string> out;
  for (auto item : cp::dict_arg(env, "env")) {
    // The name is checked before it is joined to the value, since a "=" inside a name could not be
    // told from the separator afterwards.
    const std::string name = t::checked_env_name(cp::name_arg(item.first, "env key"));
    out.push_back(name + "=" + cp::name_arg(item.second, "env value"));
  }
  return out;
}

// Turns the Python arguments into C++ values first, because the child is run and waited for
// without the GIL, where Python objects must not be touched. The caller's own `args` and `timeout`
// objects are kept for the result or the exception, so they come back as they were given.
py::object run_killable(const py::object& args, const py::object& cwd, const py::object& timeout, const py::object& env,
                        bool shell) {
  const std::vector<std::string> argv = t::killable_argv(words_arg(args, "args"), shell);
  const std::string dir = cp::fs_path_arg(cwd, "cwd");
  const double seconds = py::float_(timeout).cast<double>();
  const std::vector<std::string> environment = killable_env(env, dir);
  // Imported ahead of the run, so a failing import raises before a child has been started.
  py::module_ subprocess = py::module_::import("subprocess");
  std::optional<t::KillableRun> run;
  try {
    run = cp::nogil([&] { return t::run_killable(argv, dir, seconds, environment); });
  } catch (const t::TimeLimitPassed&) {
    // The catch lies outside the nogil call, so the GIL is held again here. A tuple as the
    // exception value makes Python call the class with its items, as TimeoutExpired(args,
    // timeout).
    PyErr_SetObject(subprocess.attr("TimeoutExpired").ptr(), py::make_tuple(args, timeout).ptr());
    throw py::error_already_set();
  }
  // `run` holds a value at this point: the lambda either assigned it or left by an exception.
  return subprocess.attr("CompletedProcess")(args, run->returncode, cp::str_of(run->stdout_text),
                                             cp::str_of(run->stderr_text));
}

}  // namespace

// Binds the shell functions and tables on the module. Order matters in two places: the shell probe
// is bound before it is called, and the denied-flag table is complete before it is stored.
void define_shells(py::module_& m) {
  using cp::def_typed_fn;
  def_typed_fn<>(m, "_pick_posix_shell", [] {
    const std::optional<std::string> hit = t::host_posix_shell();
    return hit ? py::object(cp::fs_str(*hit)) : py::none();
  }, "The path of bash, else sh, on the executable search path (absolute entries), or None.");
  // The probe runs once, at setup, through the attribute just bound. run_command reads POSIX_SHELL
  // from the module at each call, so a value set later takes effect without a new probe.
  m.attr("POSIX_SHELL") = m.attr("_pick_posix_shell")();

  def_typed_fn<timeout_arg>(m, "_shell_timeout", [](const core::Json& raw) {
    const t::ShellTimeout limit = t::shell_timeout(raw);
    return std::pair(limit.seconds, limit.set_by_model);
  }, "(seconds, set_by_model) of the model's raw timeout value; the default when it gives none.", py::arg("raw"));
  // These two check their arguments from the last one back.
  m.def(
      "_shell_timed_out",
      [](const py::object& timeout, const py::object& set_by_model) {
        // Kept as a statement of its own: C++ does not fix the order in which call arguments are
        // evaluated, so folding it into the next line would lose the checking order.
        const bool by_model = cp::truthy(set_by_model);
        return cp::to_python(t::shell_timed_out(cp::int_arg(timeout, "timeout"), by_model));
      },
      py::arg("timeout"), py::arg("set_by_model"), "The timed-out shell result for a limit.");
  m.def("_run_killable", &run_killable, py::arg("args"), py::arg("cwd"), py::arg("timeout"), py::arg("env") = py::none(),
        py::arg("shell") = false,
        "Runs a child in a session of its own with a time limit that kills its whole group; a CompletedProcess, "
        "or TimeoutExpired, or OSError when it cannot start.");
  def_typed_fn<path_arg, cp::str_arg, timeout_arg>(
      m, "run_command",
      [](const std::string& dir, const std::string& line, const core::Json& raw) {
        // Read while the GIL is still held, like the environment below. The lambda passed to nogil
        // then works on C++ values alone.
        const py::object shell = py::module_::import("colloquy").attr("POSIX_SHELL");
        const std::optional<std::string> posix = cp::opt_fs_path_arg(shell, "POSIX_SHELL");
        const std::vector<std::string> env = t::command_environment(dir);
        return cp::nogil([&] { return t::run_command(dir, line, raw, posix, env); });
      },
      "Runs one command line through the POSIX shell in root under a time limit.", py::arg("root"), py::arg("command"),
      py::arg("timeout") = py::none());

  cp::set_module_values(m, t::restricted_shell_values());
  py::dict flags = cp::to_python(t::denied_flag_map());
  // One entry object for the three greps.
  flags["egrep"] = flags["grep"];
  // The three keys hold one object, so a change made through one name shows under the others. The
  // map must have a "grep" entry, as the lookup raises KeyError and stops setup otherwise.
  flags["fgrep"] = flags["grep"];
  m.attr("RESTRICTED_SHELL_DENIED_GETOPT_FLAGS") = flags;
  cp::set_module_patterns(m, t::shell_patterns());
  def_typed_fn<cp::str_arg>(m, "split_shell_words", &t::split_shell_words,
                            "POSIX shell word splitting of one command line, without expansion or comments.",
                            py::arg("s"));
  m.def(
      "_flag_matches_denied_getopt",
      [](const py::object& tok, const py::object& short_letters, const py::object& long_names) {
        // The long names are read first, then the short letters, then the token. With several bad
        // arguments, the error is therefore about the last one.
        const std::vector<std::string> longs = cp::str_items(long_names, "long");
        const std::vector<std::string> shorts = cp::str_items(short_letters, "short");
        return t::flag_matches_denied_getopt(cp::str_arg(tok, "tok"), shorts, longs);
      },
      py::arg("tok"), py::arg("short"), py::arg("long"), "Whether a flag token selects a denied option.");
  def_typed_fn<path_arg, cp::opt_str_arg, timeout_arg>(
      m, "run_restricted_shell",
      [](const std::string& dir, const std::optional<std::string>& line, const core::Json& raw) {
        // Fetched before the GIL is released. A command of None reaches the run as an empty
        // optional, which stays distinct from an empty line.
        const std::optional<std::string> host_path = t::host_path();
        return cp::nogil([&] { return t::run_restricted_shell(dir, line, raw, host_path); });
      },
      "Runs one read-only command on files inside root, without a shell.", py::arg("root"), py::arg("command"),
      py::arg("timeout") = py::none());

  m.def(
      "_command_mutates_tree",
      [](const py::object& command) -> bool {
        // Falsy values answer False before the type check: None, "" and 0 raise nothing here,
        // while a truthy value of another type goes on to str_arg.
        if (!cp::truthy(command)) return false;
        return t::command_mutates_tree(cp::str_arg(command, "command"));
      },
      py::arg("command"), "Whether a command line adds, removes or moves files or redirects into one.");
  def_typed_fn<cp::opt_str_arg>(
      m, "_looks_destructive",
      [](const std::optional<std::string>& line) { return t::looks_destructive(line.value_or("")); },
      "The first destructive-looking piece of a command line, or None.", py::arg("command"));
}

}  // namespace colloquy::bind
