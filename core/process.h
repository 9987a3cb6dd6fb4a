// Child processes: one program run to its end (or its time limit) with its
// standard output and standard error captured apart.
#pragma once
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// The longest wait a limit may ask for (about 68 years); a larger one is
// clamped to it, so the deadline arithmetic stays far from overflow.
inline constexpr double kLongestWaitSeconds = 2147483647;

struct ProcessSpec {
  // argv[0] is the program's path, started as given (no search path).
  std::vector<std::string> argv;
  // Working directory; empty keeps the caller's.
  std::string cwd;
  // "NAME=value" entries; nullopt passes the caller's environment.
  std::optional<std::vector<std::string>> env;
  // Wall-clock limit in seconds; zero or less waits without a limit, more
  // than kLongestWaitSeconds waits that long.
  double timeout_seconds = 0;
  // Bytes kept of each captured stream; the rest is read and dropped, so a
  // child that prints without bound neither blocks nor grows the caller.
  std::size_t stream_cap = std::numeric_limits<std::size_t>::max();
  // Standard input from /dev/null instead of the caller's.
  bool null_stdin = false;
  // Keep the LAST stream_cap bytes of each stream instead of the first.
  bool keep_tail = false;
  // A session of its own (setsid), which is also a process group of its own.
  bool new_session = false;
  // After the limit killed the group: at most this many more seconds of
  // reading both streams to their end (what arrives is dropped) and waiting
  // for the child; zero closes the streams at once.
  double drain_seconds = 0;
  // The file executed; empty executes argv[0]. argv[0] is passed as given.
  std::string program;
};

struct ProcessResult {
  // The exit status, or minus the signal number that ended the child.
  int exit_code = -1;
  // The limit passed: the child's whole process group was killed (SIGKILL).
  bool timed_out = false;
  std::string out, err;
  bool out_cut = false, err_cut = false;
  // Every byte the child wrote to each stream, kept or not.
  std::size_t out_bytes = 0, err_bytes = 0;
};

// Runs spec.argv in a process group of its own, with default signal
// dispositions, an empty signal mask and no descriptor of the caller's but
// the standard three. The child's parent is a keeper (orvane-keeper, beside
// the shared library) that adopts whatever the child leaves behind. Returns
// once both streams closed and the child exited, or after the limit passed
// and the group was killed; either way every process the child started,
// also one in a session of its own or a double fork, has been killed and
// reaped by then. A child that cannot start (missing program or working
// directory, no permission) raises OSError with the errno and the program's
// path.
ProcessResult run_process(const ProcessSpec& spec);

// The caller's environment as "NAME=value" entries, in its order, without the
// variables named.
std::vector<std::string> environment_without(const std::vector<std::string_view>& names);

// Blanks the values of the variables named in the environment block the
// process started with, which other processes of the same user can read as
// /proc/<pid>/environ; getenv and the host's own copy keep them. Call it
// before any child runs.
void scrub_initial_environment(const std::vector<std::string_view>& names);

}  // namespace core
