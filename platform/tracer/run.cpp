/*
 * Runs a project file in a child interpreter and turns what the recorder leaves into a Trace. The
 * recorder's source goes in on the command line; the calls come back through a file in a scratch
 * directory, apart from the program's own output, of which only the tails are kept. run_traced
 * checks the paths, waits for the child, then parses the file with read_record. A run that cannot
 * start, passes its limit or leaves no readable record raises RuntimeError.
 */
#include "platform/tracer/run.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/child_env.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/quote.h"
#include "core/tempdir.h"
#include "core/text.h"

namespace tracer {

namespace {

// The recorder's source, embedded at build time.
constexpr const char kRecorder[] =
#include "recorder_source.inc"
    ;

// Variables a child never sees: the provider keys and the cache key.
const std::vector<std::string_view> kHiddenVariables = {"ANTHROPIC_API_KEY", "NONANTHROPIC_API_KEY", "ORVANE_TOKEN",
                                                        "ORVANE_CACHE_KEY"};

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Takes a [path, qualified name] array; at() throws when an element is missing.
CodeKey code_key(const core::Json& pair) { return {pair.at(0).get<std::string>(), pair.at(1).get<std::string>()}; }

// A missing or mistyped field throws, so a half-read trace is never returned; run_traced turns the
// exception into its "damaged record" message.
Trace read_record(const std::string& text) {
  const core::Json record = core::parse_json(text);
  Trace trace;
  for (const core::Json& row : record.at("calls")) {
    ObservedCall call;
    if (row.contains("caller")) call.caller = code_key(row.at("caller"));
    call.callee = code_key(row.at("callee"));
    call.external = row.at("external").get<bool>();
    call.count = row.at("count").get<std::int64_t>();
    call.examples = row.at("examples");
    trace.calls.push_back(std::move(call));
  }
  trace.program_error = record.at("program_error").get<std::string>();
  trace.hook_errors = record.at("hook_errors").get<std::int64_t>();
  return trace;
}

// The last line of a stream with text on it, for a message.
std::string last_line(const std::string& text) {
  const std::vector<std::string_view> lines = core::text::splitlines(text);
  // Searches from the end past blank lines; for a Python traceback this finds the line that names
  // the exception.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (!core::text::strip(*it).empty()) return std::string(core::text::strip(*it));
  return "";
}

}  // namespace

double limit_or_default(std::optional<double> seconds) {
  // Zero, negative numbers, NaN and infinity all get the default; a small positive value such as
  // 0.5 is kept.
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return kDefaultLimit;
  return *seconds;
}

std::string limit_text(double seconds) {
  // Whole numbers lose their fraction, so 60.0 reads "60". The bound keeps the cast within long
  // long, beyond which it would be undefined.
  if (seconds == std::floor(seconds) && std::fabs(seconds) < 1e15) return std::to_string(static_cast<long long>(seconds));
  return core::float_repr(seconds);
}

std::string tail_text(const std::string& bytes, bool cut, std::size_t n) {
  std::string_view view(bytes);
  // Continuation bytes at the front belong to a character the cut split.
  if (cut)
    while (!view.empty() && (static_cast<unsigned char>(view.front()) & 0xC0) == 0x80) view.remove_prefix(1);
  const std::string text = core::text::decode_utf8(view);
  // The length is counted in characters: with n at 2000, a text of 2005 loses its first 5.
  const std::size_t len = core::text::cp_len(text);
  if (len <= n) return text;
  return std::string(core::text::cp_slice(text, len - n));
}

void hide_keys() { core::scrub_initial_environment(kHiddenVariables); }

Trace run_traced(const RunRequest& request) {
  const std::string root = core::paths::realpath(request.root);
  // Joining with the root first means a relative entry is looked up there and not in this
  // process's current directory.
  const std::string entry = core::paths::realpath(core::paths::join(root, request.entry));
  if (!is_dir(root)) throw core::RuntimeError("cannot run: the root " + core::text::quoted(request.root) + " is not a directory");
  if (!is_file(entry)) throw core::RuntimeError("cannot run " + core::text::quoted(request.entry) + ": not a file");

  // Must stay in scope until the record has been read, since the file lies in this directory.
  core::TempDir scratch("tracer-");
  const std::string record_path = core::paths::join(scratch.path(), "record.json");
  core::ProcessSpec spec;
  // Python places what follows the -c source in sys.argv from index 1: the record path, the root,
  // the entry.
  spec.argv = {request.interpreter, "-c", kRecorder, record_path, root, entry};
  spec.cwd = root;
  spec.env = core::child_environment(kHiddenVariables, root);
  spec.timeout_seconds = request.limit;
  spec.null_stdin = true;
  // Four bytes per character at most, and one more character's worth for a
  // sequence the cut splits.
  spec.stream_cap = 4 * (kTailChars + 1);
  spec.keep_tail = true;

  core::ProcessResult result;
  try {
    result = core::run_process(spec);
  } catch (const core::OSError& e) {
    throw core::RuntimeError("cannot start the interpreter " + core::text::quoted(request.interpreter) + ": " +
                             e.what());
  }
  // Tested before the record is looked for, so a stopped run is reported as such and yields no
  // partial trace.
  if (result.timed_out)
    throw core::RuntimeError("the traced run passed its limit of " + limit_text(request.limit) +
                             " seconds and was stopped");

  std::string text;
  try {
    // The exit status does not decide success: a run that left its record counts, and the
    // program's own failure travels in program_error.
    text = core::read_bytes(record_path);
  } catch (const core::OSError&) {
    std::string message = "the traced run ended (exit status " + std::to_string(result.exit_code) +
                          ") without leaving its record";
    const std::string line = last_line(tail_text(result.err, result.err_cut));
    if (!line.empty()) message += " -- " + line;
    throw core::RuntimeError(message);
  }
  Trace trace;
  try {
    trace = read_record(text);
  } catch (const std::exception&) {
    throw core::RuntimeError("the traced run left a damaged record");
  }
  trace.stdout_tail = tail_text(result.out, result.out_cut);
  trace.stderr_tail = tail_text(result.err, result.err_cut);
  return trace;
}

}  // namespace tracer
