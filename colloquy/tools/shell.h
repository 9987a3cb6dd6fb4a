// The local shell: one command line run as a child in a session of its own,
// under a time limit that kills the child's whole process group; and the
// pieces the restricted shell reuses (the POSIX-shell probe, the killable
// runner, the time-limit rule and the timed-out result).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/json.h"

namespace colloquy::tools {

// Seconds a command may run when the model sets no usable limit.
inline constexpr std::int64_t SHELL_DEFAULT_TIMEOUT_S = 600;
// A larger limit is clamped to this (about 68 years): the runner's deadline
// arithmetic stays far from overflow.
inline constexpr std::int64_t LONGEST_WAIT_S = 2147483647;
// Seconds of draining after the kill.
inline constexpr double KILL_DRAIN_S = 2;
// Bytes kept of each captured stream (its end); the rest is read and
// dropped and counted.
inline constexpr std::size_t SHELL_STREAM_CAP = std::size_t{8} << 20;
// The output a shell result carries, both streams together, in characters
// as the serialized result writes them (an escaped character counts its
// escape), so that the result stays within the tool-result cap with room for
// its keys and note. A longer output keeps its end: a test summary or the
// last error prints last.
inline constexpr std::size_t SHELL_OUTPUT_MAX_CHARS = 44000;
// Variables the local shell's child never sees: the provider keys and the
// cache key, so a model-written command cannot print them.
inline constexpr std::string_view HIDDEN_VARIABLES[] = {"ORVANE_TOKEN", "NONANTHROPIC_API_KEY",
                                                         "ANTHROPIC_API_KEY", "ORVANE_CACHE_KEY"};
// The default shell, used when no POSIX shell was found.
inline constexpr std::string_view DEFAULT_SHELL = "/bin/sh";

// The limit passed; the child's group was killed and drained.
struct TimeLimitPassed : core::Error {
  using core::Error::Error;
};

struct ShellTimeout {
  std::int64_t seconds = SHELL_DEFAULT_TIMEOUT_S;
  bool set_by_model = false;
};

// The model's raw `timeout` value -> (seconds, set by the model). Integers
// as they are, numbers truncated toward zero, true as 1, base-10 integer texts
// (white space, a sign, single underscores between digits); anything else, or
// a result not above zero, gives the default.
ShellTimeout shell_timeout(const core::Json& raw);

// {"timed_out": true, "timeout_s": timeout, "note": ...}
core::Json shell_timed_out(std::int64_t timeout, bool set_by_model);

// The first "bash", else "sh", found as an executable file in an absolute
// directory of `search_path` (a relative entry would name a project file);
// nullopt when neither is there.
std::optional<std::string> pick_posix_shell(std::string_view search_path);

// The path of `name` looked up in the absolute entries of `search_path`, or
// nullopt. A name holding "/" is not looked up.
std::optional<std::string> find_program(std::string_view name, std::string_view search_path);

// The host process's PATH now, or nullopt when it is unset; and the POSIX
// shell found on it ("/bin:/usr/bin" searched when it is unset).
std::optional<std::string> host_path();
std::optional<std::string> host_posix_shell();

// The runner's argument vector of the caller's words: the words as they are,
// or with `shell` one command line for the default shell (further words
// become its arguments).
std::vector<std::string> killable_argv(std::vector<std::string> words, bool shell);
// A child's environment variable name as given; ValueError "illegal
// environment variable name" for an empty one or one holding "=".
std::string checked_env_name(std::string name);

// PATH of an environment given as "NAME=value" entries, or nullopt.
std::optional<std::string> path_of(const std::vector<std::string>& env);

struct KillableRun {
  int returncode = 0;
  std::string stdout_text, stderr_text;
  // Bytes of each stream dropped from its front.
  std::size_t stdout_dropped = 0, stderr_dropped = 0;
};

// The characters `raw` takes once written as a quoted string: an escape for
// a backslash, a quote, a line end, a tab or another control byte; one per
// character otherwise.
std::size_t serialized_length(std::string_view raw);

// Where the end of `raw` that takes at most `budget` serialized characters
// begins: at a character boundary, and at the start of a line when one
// begins shortly after.
std::size_t tail_start(std::string_view raw, std::size_t budget);

// The budgets of two streams that together take more than `budget`: each
// keeps what it needs up to half, and what one leaves goes to the other.
std::pair<std::size_t, std::size_t> tail_shares(std::size_t out_length, std::size_t err_length, std::size_t budget);

// The note of a run whose streams lost their front; "" when neither did.
std::string tail_note(const KillableRun& run);

// Runs argv (argv[0] looked up on the PATH of `env` when it holds no "/")
// in `cwd` with /dev/null as standard input, in a session of its own, both
// streams drained under one deadline of `timeout` seconds (clamped to
// LONGEST_WAIT_S; zero or less expires at once). The outputs are decoded as
// UTF-8 with U+FFFD and their line ends normalised. Throws TimeLimitPassed
// after the group was killed and drained, OSError when the child cannot
// start (naming the working directory when that is what failed), ValueError
// for a NUL byte in a word, the directory or the environment. Each stream
// keeps its last SHELL_STREAM_CAP bytes; with a `tail_budget`, both keep
// their ends within that many serialized characters together.
KillableRun run_killable(const std::vector<std::string>& argv, const std::string& cwd, double timeout,
                         const std::vector<std::string>& env, std::size_t tail_budget = 0);

// The completed ShellResult of a run: exit_code, stdout, stderr, and the
// tail note when a stream lost its front.
core::Json completed_result(KillableRun run);

// The host's text of an operating-system error: "[Errno N] text: 'name'".
std::string os_error_text(const core::OSError& e);

// The local shell: `command` through `posix_shell -c` (the default shell when
// there is none) in `root` as given, with `env` (the caller's environment
// without HIDDEN_VARIABLES). A completed, timed-out or error ShellResult.
core::Json run_command(const std::string& root, const std::string& command, const core::Json& timeout,
                       const std::optional<std::string>& posix_shell, const std::vector<std::string>& env);

// The caller's environment without HIDDEN_VARIABLES, for a command run in
// `cwd`: the engine's own module folder is not on its PYTHONPATH.
std::vector<std::string> command_environment(std::string_view cwd);

}  // namespace colloquy::tools
