#include "colloquy/tools/shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "core/paths.h"
#include "core/process.h"
#include "core/quote.h"
#include "core/text.h"

namespace colloquy::tools {

namespace {

std::int64_t clamped(std::int64_t seconds) { return seconds > LONGEST_WAIT_S ? LONGEST_WAIT_S : seconds; }

// A base-10 integer text as the host's int() reads it (ASCII digits):
// surrounding white space, one sign, single underscores between digits.
// nullopt when it is none; a value past LONGEST_WAIT_S saturates there.
std::optional<std::int64_t> integer_text(std::string_view raw) {
  std::string_view s = core::text::strip(raw);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() == '_' || s.back() == '_') return std::nullopt;
  std::int64_t value = 0;
  char last = 0;
  for (char c : s) {
    if (c == '_') {
      if (last == '_') return std::nullopt;
    } else if (c >= '0' && c <= '9') {
      value = value > LONGEST_WAIT_S ? value : value * 10 + (c - '0');
    } else {
      return std::nullopt;
    }
    last = c;
  }
  return negative ? -value : value;
}

// The candidate of the time-limit rule: 0 for what does not convert.
std::int64_t timeout_candidate(const core::Json& raw) {
  if (!core::truthy(raw)) return 0;
  if (raw.is_boolean()) return 1;
  if (raw.is_number_unsigned()) {
    const auto v = raw.get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(LONGEST_WAIT_S) ? LONGEST_WAIT_S : static_cast<std::int64_t>(v);
  }
  if (raw.is_number_integer()) return raw.get<std::int64_t>();
  if (raw.is_number_float()) {
    const double d = std::trunc(raw.get<double>());
    if (!std::isfinite(d)) return 0;
    if (d > static_cast<double>(LONGEST_WAIT_S)) return LONGEST_WAIT_S;
    return d < 0 ? -1 : static_cast<std::int64_t>(d);
  }
  if (core::is_big_int(raw)) return core::big_int_text(raw).front() == '-' ? -1 : LONGEST_WAIT_S;
  if (raw.is_string()) return integer_text(raw.get_ref<const std::string&>()).value_or(0);
  return 0;
}

bool executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

void check_no_nul(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) throw core::ValueError("embedded null byte");
}

// Why `cwd` cannot be a child's working directory (an errno), or 0.
int working_directory_fault(const std::string& cwd) {
  const int fd = ::open(cwd.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int fault = ::faccessat(fd, ".", X_OK, 0) == 0 ? 0 : errno;
  ::close(fd);
  return fault;
}

// Bytes at the end of a cut capture that start a UTF-8 sequence the cut
// left incomplete.
std::size_t split_sequence_tail(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
    const unsigned char c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

// A captured stream as text; one cut at the cap ends in a line saying how
// much was dropped, so the model does not take the rest for missing.
std::string stream_text(std::string bytes, bool cut, std::size_t dropped, const char* name) {
  if (!cut) return core::text::normalize_newlines(core::text::decode_utf8(bytes));
  const std::size_t split = split_sequence_tail(bytes);
  bytes.resize(bytes.size() - split);
  std::string text = core::text::normalize_newlines(core::text::decode_utf8(bytes));
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += "[... " + std::to_string(dropped + split) + " more bytes of " + name + " dropped: only the first " +
          std::to_string(SHELL_STREAM_CAP >> 20) + " MiB of each stream is kept]\n";
  return text;
}

}  // namespace

ShellTimeout shell_timeout(const core::Json& raw) {
  const std::int64_t candidate = timeout_candidate(raw);
  if (candidate > 0) return {clamped(candidate), true};
  return {SHELL_DEFAULT_TIMEOUT_S, false};
}

core::Json shell_timed_out(std::int64_t timeout, bool set_by_model) {
  core::Json out = core::Json::object();
  out["timed_out"] = true;
  out["timeout_s"] = timeout;
  out["note"] = "killed after " + std::to_string(timeout) + "s (" +
                (set_by_model ? "the timeout you set" : "the default limit") +
                ") -- narrow the command, or re-run it with a larger `timeout` if it genuinely needs longer "
                "(a full test suite, a build)";
  return out;
}

std::optional<std::string> find_program(std::string_view name, std::string_view search_path) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  for (std::string_view dir : core::text::split(search_path, ":")) {
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = core::paths::join(dir, name);
    if (executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> pick_posix_shell(std::string_view search_path) {
  for (std::string_view name : {"bash", "sh"})
    if (std::optional<std::string> hit = find_program(name, search_path)) return hit;
  return std::nullopt;
}

std::optional<std::string> path_of(const std::vector<std::string>& env) {
  for (const std::string& entry : env)
    if (core::text::starts_with(entry, "PATH=")) return entry.substr(5);
  return std::nullopt;
}

std::string os_error_text(const core::OSError& e) {
  return "[Errno " + std::to_string(e.err) + "] " + std::strerror(e.err) + ": " +
         core::text::quoted(core::text::fsdecode(e.filename));
}

KillableRun run_killable(const std::vector<std::string>& argv, const std::string& cwd, double timeout,
                         const std::vector<std::string>& env) {
  if (argv.empty()) throw core::ValueError("empty argument list");
  for (const std::string& word : argv) check_no_nul(word);
  check_no_nul(cwd);
  for (const std::string& entry : env) check_no_nul(entry);
  // An empty directory is no directory: the child never runs in the caller's.
  if (cwd.empty()) throw core::OSError(ENOENT, "");

  core::ProcessSpec spec;
  spec.argv = argv;
  spec.cwd = cwd;
  spec.env = env;
  if (argv[0].find('/') == std::string::npos) {
    std::optional<std::string> found = find_program(argv[0], path_of(env).value_or("/bin:/usr/bin"));
    if (!found) throw core::OSError(ENOENT, argv[0]);
    spec.program = std::move(*found);
  }
  spec.timeout_seconds = timeout <= 0 ? 1e-9 : std::min(timeout, static_cast<double>(LONGEST_WAIT_S));
  spec.stream_cap = SHELL_STREAM_CAP;
  spec.null_stdin = true;
  spec.new_session = true;
  spec.drain_seconds = KILL_DRAIN_S;

  core::ProcessResult r;
  try {
    r = core::run_process(spec);
  } catch (const core::OSError& e) {
    if (const int fault = working_directory_fault(cwd)) throw core::OSError(fault, cwd);
    throw;
  }
  if (r.timed_out) throw TimeLimitPassed("the time limit passed");
  KillableRun run;
  run.returncode = r.exit_code;
  run.stdout_text = stream_text(std::move(r.out), r.out_cut, r.out_dropped, "stdout");
  run.stderr_text = stream_text(std::move(r.err), r.err_cut, r.err_dropped, "stderr");
  return run;
}

core::Json run_command(const std::string& root, const std::string& command, const core::Json& timeout,
                       const std::optional<std::string>& posix_shell, const std::vector<std::string>& env) {
  const ShellTimeout limit = shell_timeout(timeout);
  const std::vector<std::string> argv = {posix_shell ? *posix_shell : std::string(DEFAULT_SHELL), "-c", command};
  core::Json out = core::Json::object();
  try {
    KillableRun run = run_killable(argv, root, static_cast<double>(limit.seconds), env);
    out["exit_code"] = run.returncode;
    out["stdout"] = std::move(run.stdout_text);
    out["stderr"] = std::move(run.stderr_text);
  } catch (const TimeLimitPassed&) {
    return shell_timed_out(limit.seconds, limit.set_by_model);
  } catch (const core::OSError& e) {
    out["error"] = "could not run: " + os_error_text(e);
  }
  return out;
}

std::vector<std::string> command_environment() {
  return core::environment_without(std::vector<std::string_view>(std::begin(HIDDEN_VARIABLES), std::end(HIDDEN_VARIABLES)));
}

}  // namespace colloquy::tools
