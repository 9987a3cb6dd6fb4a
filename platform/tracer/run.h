// One traced run: the entry file run by a child interpreter under the
// recorder, in its own process group, and what the recorder saw.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace tracer {

// Characters kept of the end of each output stream.
inline constexpr std::size_t kTailChars = 2000;
// The limit, in seconds, of a run given none that is a positive number.
inline constexpr double kDefaultLimit = 60;
// The interpreter the children run on.
inline constexpr const char* kInterpreter = "/usr/bin/python3";

// A file and qualified name as the interpreter reports them (the path with
// its links resolved).
struct CodeKey {
  std::string path, qualname;
};

// Calls of one callee from one calling scope.
struct ObservedCall {
  std::optional<CodeKey> caller;  // none: no project frame on the stack
  CodeKey callee;
  bool external = false;          // the callee lies outside the root
  std::int64_t count = 0;
  core::Json examples = core::Json::array();
};

struct Trace {
  std::vector<ObservedCall> calls;  // in the order first seen
  std::string program_error;
  std::int64_t hook_errors = 0;
  std::string stdout_tail, stderr_tail;
};

struct RunRequest {
  std::string interpreter = kInterpreter;
  std::string entry, root;
  double limit = kDefaultLimit;
};

// A positive, finite number of seconds as given; anything else the default.
double limit_or_default(std::optional<double> seconds);

// The limit as the host prints the number (2 -> "2", 2.5 -> "2.5").
std::string limit_text(double seconds);

// Blanks the key variables in the environment block the process started
// with, which a traced program could read through /proc; call it before any run.
void hide_keys();

// Runs request.entry as __main__ in a child of request.interpreter whose
// working directory and first sys.path entry are the root (links resolved),
// with /dev/null as stdin and without the provider key variables. A run that
// cannot start, passes its limit (the whole group is killed) or leaves no
// record raises RuntimeError.
Trace run_traced(const RunRequest& request);

// The last n characters of captured bytes decoded as UTF-8; a sequence cut
// at the front by the capture is dropped rather than shown as U+FFFD.
std::string tail_text(const std::string& bytes, bool cut, std::size_t n = kTailChars);

}  // namespace tracer
