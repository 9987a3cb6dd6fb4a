// Shims of the local and restricted shells: their pieces and tables, the killable
// runner and the shell command classification.
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "colloquy/bind/bindings.h"
#include "colloquy/tools/commands.h"
#include "colloquy/tools/restricted.h"
#include "colloquy/tools/shell.h"
#include "core/child_env.h"
#include "core/process.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/gc.h"
#include "core/py/host_values.h"
#include "core/text.h"

namespace colloquy::bind {

namespace {

namespace t = colloquy::tools;
namespace cp = core::py;

py::str text(std::string_view v) { return cp::str_of(v); }

// The model's raw `timeout` as a JSON value; a value of no JSON type is
// truthy and converts to no number, as an integer conversion of it would fail.
core::Json raw_timeout(py::handle raw) {
  try {
    return cp::from_python(raw, true);
  } catch (const core::Error&) {
    return core::Json::array({nullptr});
  }
}

std::optional<std::string> host_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

py::dict shell_result(const core::Json& result) { return cp::to_python(result); }

// _run_killable's argument vector: a list of words, or with `shell` one
// command line for the default shell (further words become its arguments).
std::vector<std::string> killable_argv(py::handle args, bool shell) {
  std::vector<std::string> words;
  if (PyUnicode_Check(args.ptr()))
    words.push_back(cp::name_arg(args, "args"));
  else
    words = cp::name_list_arg(args, "args");
  if (!shell) return words;
  std::vector<std::string> argv = {std::string(t::DEFAULT_SHELL), "-c"};
  argv.insert(argv.end(), words.begin(), words.end());
  return argv;
}

std::vector<std::string> killable_env(py::handle env, const std::string& cwd) {
  if (env.is_none()) return core::child_environment({}, cwd);
  std::vector<std::string> out;
  for (auto item : cp::dict_arg(env, "env")) {
    const std::string name = cp::name_arg(item.first, "env key");
    if (name.empty() || name.find('=') != std::string::npos) throw core::ValueError("illegal environment variable name");
    out.push_back(name + "=" + cp::name_arg(item.second, "env value"));
  }
  return out;
}

py::object run_killable(const py::object& args, const py::object& cwd, const py::object& timeout, const py::object& env,
                        bool shell) {
  const std::vector<std::string> argv = killable_argv(args, shell);
  const std::string dir = cp::fs_path_arg(cwd, "cwd");
  const double seconds = py::float_(timeout).cast<double>();
  const std::vector<std::string> environment = killable_env(env, dir);
  py::module_ subprocess = py::module_::import("subprocess");
  std::optional<t::KillableRun> run;
  try {
    run = cp::nogil([&] { return t::run_killable(argv, dir, seconds, environment); });
  } catch (const t::TimeLimitPassed&) {
    PyErr_SetObject(subprocess.attr("TimeoutExpired").ptr(), py::make_tuple(args, timeout).ptr());
    throw py::error_already_set();
  }
  return subprocess.attr("CompletedProcess")(args, run->returncode, text(run->stdout_text), text(run->stderr_text));
}

void bind_tables(py::module_& m) {
  m.attr("RESTRICTED_SHELL_ALLOWED_BINS") = cp::to_python(t::allowed_bin_set());
  m.attr("_SHELL_METACHAR_RE") = cp::compile_pattern(std::string(t::SHELL_METACHAR_PATTERN));
  m.attr("RESTRICTED_SHELL_DENIED_TOKENS") = cp::to_python(t::denied_token_map());
  py::dict flags = cp::to_python(t::denied_flag_map());
  // One entry object for the three greps.
  flags["egrep"] = flags["grep"];
  flags["fgrep"] = flags["grep"];
  m.attr("RESTRICTED_SHELL_DENIED_GETOPT_FLAGS") = flags;
}

}  // namespace

void define_shell_limits(py::module_& m) { m.attr("SHELL_DEFAULT_TIMEOUT_S") = t::SHELL_DEFAULT_TIMEOUT_S; }

void define_shells(py::module_& m) {
  m.def(
      "_pick_posix_shell",
      []() -> py::object {
        const std::string search = host_variable("PATH").value_or("/bin:/usr/bin");
        const std::optional<std::string> hit = t::pick_posix_shell(search);
        return hit ? py::object(cp::fs_str(*hit)) : py::none();
      },
      "The path of bash, else sh, on the executable search path (absolute entries), or None.");
  m.attr("POSIX_SHELL") = m.attr("_pick_posix_shell")();

  m.def(
      "_shell_timeout",
      [](const py::object& raw) {
        const t::ShellTimeout limit = t::shell_timeout(raw_timeout(raw));
        return py::make_tuple(limit.seconds, limit.set_by_model);
      },
      py::arg("raw"), "(seconds, set_by_model) of the model's raw timeout value; the default when it gives none.");
  m.def(
      "_shell_timed_out",
      [](const py::object& timeout, const py::object& set_by_model) {
        return shell_result(t::shell_timed_out(cp::int_arg(timeout, "timeout"), cp::truthy(set_by_model)));
      },
      py::arg("timeout"), py::arg("set_by_model"), "The timed-out shell result for a limit.");
  m.def("_run_killable", &run_killable, py::arg("args"), py::arg("cwd"), py::arg("timeout"), py::arg("env") = py::none(),
        py::arg("shell") = false,
        "Runs a child in a session of its own with a time limit that kills its whole group; a CompletedProcess, "
        "or TimeoutExpired, or OSError when it cannot start.");
  m.def(
      "run_command",
      [](const py::object& root, const py::object& command, const py::object& timeout) {
        const std::string dir = cp::fs_path_arg(root, "root");
        const std::string line = cp::str_arg(command, "command");
        const core::Json raw = raw_timeout(timeout);
        const py::object shell = py::module_::import("colloquy").attr("POSIX_SHELL");
        const std::optional<std::string> posix = cp::opt_fs_path_arg(shell, "POSIX_SHELL");
        const std::vector<std::string> env = t::command_environment(dir);
        return shell_result(cp::nogil([&] { return t::run_command(dir, line, raw, posix, env); }));
      },
      py::arg("root"), py::arg("command"), py::arg("timeout") = py::none(),
      "Runs one command line through the POSIX shell in root under a time limit.");

  bind_tables(m);
  m.def(
      "split_shell_words",
      [](const py::object& s) {
        py::list out;
        for (const std::string& word : t::split_shell_words(cp::str_arg(s, "s"))) out.append(text(word));
        return out;
      },
      py::arg("s"), "POSIX shell word splitting of one command line, without expansion or comments.");
  m.def(
      "_flag_matches_denied_getopt",
      [](const py::object& tok, const py::object& short_letters, const py::object& long_names) {
        return t::flag_matches_denied_getopt(cp::str_arg(tok, "tok"), cp::str_items(short_letters, "short"),
                                             cp::str_items(long_names, "long"));
      },
      py::arg("tok"), py::arg("short"), py::arg("long"), "Whether a flag token selects a denied option.");
  m.def(
      "run_restricted_shell",
      [](const py::object& root, const py::object& command, const py::object& timeout) {
        const std::string dir = cp::fs_path_arg(root, "root");
        const std::optional<std::string> line = cp::opt_str_arg(command, "command");
        const core::Json raw = raw_timeout(timeout);
        const std::optional<std::string> host_path = host_variable("PATH");
        return shell_result(cp::nogil([&] { return t::run_restricted_shell(dir, line, raw, host_path); }));
      },
      py::arg("root"), py::arg("command"), py::arg("timeout") = py::none(),
      "Runs one read-only command on files inside root, without a shell.");

  m.attr("_TREE_MUTATING_RE") = cp::compile_pattern(std::string(t::TREE_MUTATING_PATTERN),
                                                    cp::re_flag("IGNORECASE"));
  m.attr("_DESTRUCTIVE_RE") = cp::compile_pattern(std::string(t::DESTRUCTIVE_PATTERN),
                                                  cp::re_flag("IGNORECASE"));
  m.def(
      "_command_mutates_tree",
      [](const py::object& command) -> bool {
        if (!cp::truthy(command)) return false;
        return t::command_mutates_tree(cp::str_arg(command, "command"));
      },
      py::arg("command"), "Whether a command line adds, removes or moves files or redirects into one.");
  m.def(
      "_looks_destructive",
      [](const py::object& command) -> py::object {
        const std::optional<std::string> line = cp::opt_str_arg(command, "command");
        const std::optional<std::string> hit = t::looks_destructive(line.value_or(""));
        return hit ? py::object(text(*hit)) : py::none();
      },
      py::arg("command"), "The first destructive-looking piece of a command line, or None.");
}

}  // namespace colloquy::bind
