/*
 * Runs a command as a child under a time limit and turns the outcome into a JSON result.
 * run_command picks the limit with shell_timeout, calls run_killable and maps its return or
 * exception to a completed, timed-out or error object; the restricted shell uses the same runner.
 * Output can lose its front twice: once in the process runner at SHELL_STREAM_CAP bytes, then here
 * to fit a budget counted in serialized characters. Both losses are added up per stream, so that
 * the note or the marker line reports the total.
 */
#include "colloquy/tools/shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/child_env.h"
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
  // A lone sign leaves nothing and is rejected here; so is an underscore at either end, as in "_5"
  // or "5_".
  if (s.empty() || s.front() == '_' || s.back() == '_') return std::nullopt;
  std::int64_t value = 0;
  char last = 0;
  for (char c : s) {
    if (c == '_') {
      if (last == '_') return std::nullopt;
    } else if (c >= '0' && c <= '9') {
      // Growth stops once the value has passed LONGEST_WAIT_S, so it reaches at most 21474836479
      // and cannot overflow however many digits follow. Later characters are still validated, and
      // shell_timeout clamps the result.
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
  // Comes before the signed case: a value above the signed 64-bit range is capped here instead of
  // turning negative in a conversion.
  if (raw.is_number_unsigned()) {
    const auto v = raw.get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(LONGEST_WAIT_S) ? LONGEST_WAIT_S : static_cast<std::int64_t>(v);
  }
  if (raw.is_number_integer()) return raw.get<std::int64_t>();
  if (raw.is_number_float()) {
    // 90.7 becomes 90, and 0.9 becomes 0, which ends as the default limit.
    const double d = std::trunc(raw.get<double>());
    if (!std::isfinite(d)) return 0;
    if (d > static_cast<double>(LONGEST_WAIT_S)) return LONGEST_WAIT_S;
    // A negative number of any size is reduced to -1, since casting a double outside the integer's
    // range is undefined.
    return d < 0 ? -1 : static_cast<std::int64_t>(d);
  }
  // For an integer too large for the native types only the sign matters: negative leads to the
  // default, positive to the longest wait.
  if (core::is_big_int(raw)) return core::big_int_text(raw).front() == '-' ? -1 : LONGEST_WAIT_S;
  if (raw.is_string()) return integer_text(raw.get_ref<const std::string&>()).value_or(0);
  return 0;
}

// Directories are excluded explicitly because X_OK on a directory means permission to search it.
// stat follows links, so a link to a program qualifies.
bool executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The operating system takes these as C strings, which end at the first NUL; the rest of the word
// would be lost silently.
void check_no_nul(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) throw core::ValueError("embedded null byte");
}

// Why `cwd` cannot be a child's working directory (an errno), or 0.
int working_directory_fault(const std::string& cwd) {
  const int fd = ::open(cwd.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // errno is saved before close, which may overwrite it. The check asks for search permission,
  // which entering a directory requires.
  const int fault = ::faccessat(fd, ".", X_OK, 0) == 0 ? 0 : errno;
  ::close(fd);
  return fault;
}

// Bytes at the start of a capture cut at its front that continue a UTF-8
// sequence the cut left incomplete.
std::size_t sequence_start(std::string_view bytes) {
  // At most three bytes are skipped because a UTF-8 character has at most three continuation
  // bytes. A cut in the middle of C3 A9 leaves A9 in front, and the result is 1.
  std::size_t i = 0;
  while (i < bytes.size() && i < 3 && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80) ++i;
  return i;
}

// A captured stream as text; with `marked`, a first line says how many bytes
// of its front were dropped, so the model does not take the rest for all.
std::string stream_text(std::string_view bytes, bool marked, std::size_t dropped, const char* name) {
  std::string text = core::text::normalize_newlines(core::text::decode_utf8(bytes));
  if (!marked) return text;
  return "[... " + std::to_string(dropped) + " bytes of " + name + " dropped: only the last " +
         std::to_string(SHELL_STREAM_CAP >> 20) + " MiB of each stream is kept]\n" + text;
}

}  // namespace

// 30 gives 30 seconds set by the model; -5, 0 or "abc" give 600 and false, so a timeout note names
// the default limit instead of the model's.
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

// The first directory with a match wins, as in an ordinary PATH search.
std::optional<std::string> find_program(std::string_view name, std::string_view search_path) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  for (std::string_view dir : core::text::split(search_path, ":")) {
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = core::paths::join(dir, name);
    if (executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// The name is the outer loop, so a bash in the last directory is preferred to an sh in the first.
std::optional<std::string> pick_posix_shell(std::string_view search_path) {
  for (std::string_view name : {"bash", "sh"})
    if (std::optional<std::string> hit = find_program(name, search_path)) return hit;
  return std::nullopt;
}

std::optional<std::string> host_path() {
  const char* value = std::getenv("PATH");
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> host_posix_shell() { return pick_posix_shell(host_path().value_or("/bin:/usr/bin")); }

// With `shell`, the words {"echo $0", "x"} become {"/bin/sh", "-c", "echo $0", "x"}; the shell
// takes the first word after the command line as $0.
std::vector<std::string> killable_argv(std::vector<std::string> words, bool shell) {
  if (!shell) return words;
  std::vector<std::string> argv = {std::string(DEFAULT_SHELL), "-c"};
  argv.insert(argv.end(), words.begin(), words.end());
  return argv;
}

// The first "=" of an entry ends its name, so "A=B" with value "c" would be read as A holding
// "B=c".
std::string checked_env_name(std::string name) {
  if (name.empty() || name.find('=') != std::string::npos) throw core::ValueError("illegal environment variable name");
  return name;
}

// The first entry wins. "PATH=" gives an empty string, not nullopt, so the lookup in run_killable
// then finds nothing rather than using its fallback directories.
std::optional<std::string> path_of(const std::vector<std::string>& env) {
  for (const std::string& entry : env)
    if (core::text::starts_with(entry, "PATH=")) return entry.substr(5);
  return std::nullopt;
}

std::string os_error_text(const core::OSError& e) {
  return "[Errno " + std::to_string(e.err) + "] " + std::strerror(e.err) + ": " +
         core::text::quoted(core::text::fsdecode(e.filename));
}

// A letter, a quote, a line feed, the byte 0x01 and a two-byte character cost 1 + 2 + 2 + 6 + 1 =
// 12. The cost sits on the lead byte, which lets tail_start add up single bytes.
std::size_t serialized_length(std::string_view raw) {
  std::size_t n = 0;
  for (char c : raw) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"' || c == '\n' || c == '\r' || c == '\t') n += 2;
    else if (b < 0x20) n += 6;
    else if ((b & 0xC0) != 0x80) n += 1;  // a continuation byte adds nothing
  }
  return n;
}

// Walks back from the end while the budget lasts, then forward to a clean start. For "ab", a line
// feed and "cd" with budget 4, it takes d, c and the line feed (1 + 1 + 2), stops before b, then
// moves past the line feed and returns 3, leaving "cd". Text that fits whole returns 0 and keeps
// its first line.
std::size_t tail_start(std::string_view raw, std::size_t budget) {
  constexpr std::size_t kLineSearch = 2048;  // how far a line start is looked for
  std::size_t start = raw.size(), used = 0;
  while (start > 0) {
    const std::size_t cost = serialized_length(raw.substr(start - 1, 1));
    if (used + cost > budget) break;
    used += cost;
    --start;
  }
  if (start == 0) return 0;
  while (start < raw.size() && (static_cast<unsigned char>(raw[start]) & 0xC0) == 0x80) ++start;
  const std::size_t line = raw.substr(start, kLineSearch).find('\n');
  // A line feed that is the very last byte is ignored, since starting after it would leave
  // nothing. With no line feed within reach the text begins in mid-line.
  if (line != std::string_view::npos && start + line + 1 < raw.size()) start += line + 1;
  return start;
}

// With a budget of 44000, lengths of 1000 and 100000 give 1000 and 43000, and two long streams get
// 22000 each. The two shares together stay within the budget; an odd unit goes to the second
// stream.
std::pair<std::size_t, std::size_t> tail_shares(std::size_t out_length, std::size_t err_length, std::size_t budget) {
  const std::size_t half = budget / 2;
  if (out_length < half) return {out_length, std::min(err_length, budget - out_length)};
  if (err_length < half) return {std::min(out_length, budget - err_length), err_length};
  return {half, budget - half};
}

std::string tail_note(const KillableRun& run) {
  if (run.stdout_dropped == 0 && run.stderr_dropped == 0) return "";
  std::string out = "output tail-capped to fit the result: ";
  const auto part = [&](std::size_t dropped, const char* stream) {
    if (dropped == 0) return;
    // The heading ends in a space, so the separator appears only when a first stream has already
    // been named.
    if (out.back() != ' ') out += "; ";
    out += "the first " + std::to_string(dropped) + (dropped == 1 ? " byte of " : " bytes of ") + stream +
           " were dropped";
  };
  part(run.stdout_dropped, "stdout");
  part(run.stderr_dropped, "stderr");
  out += " -- the end (a test summary, the last error) is kept; narrow or filter the command for the rest";
  return out;
}

core::Json completed_result(KillableRun run) {
  core::Json out = core::Json::object();
  out["exit_code"] = run.returncode;
  out["stdout"] = std::move(run.stdout_text);
  out["stderr"] = std::move(run.stderr_text);
  // The texts have been moved out by now; tail_note reads only the two drop counters, which are
  // still intact.
  if (std::string note = tail_note(run); !note.empty()) out["note"] = std::move(note);
  return out;
}

// Validates all input, finds the program, lets core::run_process do the work, then trims and
// decodes the output. Trimming works on raw bytes and comes before decoding, so the dropped counts
// are bytes of what the child wrote.
KillableRun run_killable(const std::vector<std::string>& argv, const std::string& cwd, double timeout,
                         const std::vector<std::string>& env, std::size_t tail_budget) {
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
  // Only `spec.program` receives the path found; argv[0] remains the word the caller gave.
  if (argv[0].find('/') == std::string::npos) {
    std::optional<std::string> found = find_program(argv[0], path_of(env).value_or("/bin:/usr/bin"));
    if (!found) throw core::OSError(ENOENT, argv[0]);
    spec.program = std::move(*found);
  }
  // A limit of zero or less becomes a billionth of a second instead of being passed on as it is.
  spec.timeout_seconds = timeout <= 0 ? 1e-9 : std::min(timeout, static_cast<double>(LONGEST_WAIT_S));
  spec.stream_cap = SHELL_STREAM_CAP;
  spec.keep_tail = true;
  // A program that reads standard input, such as cat without a file, meets end of file at once
  // instead of waiting for the time limit.
  spec.null_stdin = true;
  spec.new_session = true;
  spec.drain_seconds = KILL_DRAIN_S;

  core::ProcessResult r;
  try {
    r = core::run_process(spec);
  } catch (const core::OSError& e) {
    // The start failure may come from the program or the directory, so the directory is probed
    // afterwards. If it has no fault, the original exception goes on.
    if (const int fault = working_directory_fault(cwd)) throw core::OSError(fault, cwd);
    throw;
  }
  if (r.timed_out) throw TimeLimitPassed("the time limit passed");
  KillableRun run;
  run.returncode = r.exit_code;
  std::size_t out_from = 0, err_from = 0;
  if (tail_budget > 0) {
    const std::size_t out_length = serialized_length(r.out), err_length = serialized_length(r.err);
    // Nothing is cut while both streams fit together, even if one of them takes more than half.
    if (out_length + err_length > tail_budget) {
      const auto [out_share, err_share] = tail_shares(out_length, err_length, tail_budget);
      out_from = tail_start(r.out, out_share);
      err_from = tail_start(r.err, err_share);
    }
  }
  // The runner's own cut at SHELL_STREAM_CAP may start inside a character.
  if (r.out_cut) out_from = std::max(out_from, sequence_start(r.out));
  if (r.err_cut) err_from = std::max(err_from, sequence_start(r.err));
  // The runner's loss plus the loss here: 10000000 bytes written with 8388608 kept, then cut at
  // 8344608, gives 1611392 + 8344608 = 9956000 dropped.
  run.stdout_dropped = r.out_bytes - r.out.size() + out_from;
  run.stderr_dropped = r.err_bytes - r.err.size() + err_from;
  // Without a result budget the note is not written, so the text says what
  // the runner's cut dropped.
  const bool mark = tail_budget == 0;
  run.stdout_text = stream_text(std::string_view(r.out).substr(out_from), mark && r.out_cut, run.stdout_dropped, "stdout");
  run.stderr_text = stream_text(std::string_view(r.err).substr(err_from), mark && r.err_cut, run.stderr_dropped, "stderr");
  return run;
}

core::Json run_command(const std::string& root, const std::string& command, const core::Json& timeout,
                       const std::optional<std::string>& posix_shell, const std::vector<std::string>& env) {
  const ShellTimeout limit = shell_timeout(timeout);
  // The command line stays a single argument after "-c", so quoting, pipes and expansion are left
  // to the shell.
  const std::vector<std::string> argv = {posix_shell ? *posix_shell : std::string(DEFAULT_SHELL), "-c", command};
  try {
    return completed_result(run_killable(argv, root, static_cast<double>(limit.seconds), env, SHELL_OUTPUT_MAX_CHARS));
  } catch (const TimeLimitPassed&) {
    return shell_timed_out(limit.seconds, limit.set_by_model);
  } catch (const core::OSError& e) {
    core::Json out = core::Json::object();
    out["error"] = "could not run: " + os_error_text(e);
    return out;
  }
}

std::vector<std::string> command_environment(std::string_view cwd) {
  return core::child_environment(std::vector<std::string_view>(std::begin(HIDDEN_VARIABLES), std::end(HIDDEN_VARIABLES)),
                                 cwd);
}

}  // namespace colloquy::tools
