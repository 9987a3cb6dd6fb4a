/*
 * Keeps generated Python code in a temporary file and turns the records of executed code into JSON
 * receipts. ReproFile creates the file, rewrites its content and removes it when destroyed.
 * repro_receipt and run_receipt split an error text into its first line and the rest, and report
 * both beside values or counts taken from the record. real_values gathers the distinct arguments
 * recorded for one callee, comparing them with host_equal. Required keys throw when absent, while
 * optional ones are left out of the answer. For project runs, run_path_input normalises a path's
 * text and run_target settles whether it names a file that may run.
 */
#include "colloquy/dispatch/execution.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <random>

#include "colloquy/dispatch/facts.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/tempdir.h"
#include "core/text.h"
#include "core/unicode.h"

namespace colloquy::dispatch {

using core::Json;

namespace {

constexpr std::string_view kReproSuffix = "_repro.py";
// Bounds the search for a free name, so a directory where names keep colliding ends in an error
// and not an endless loop.
constexpr int kNameTries = 10000;

// Tuples, sets and big integers can also be stored as JSON objects, so is_object() alone would
// take them for maps.
bool is_map(const Json& v) { return v.is_object() && !core::is_tuple(v) && !core::is_set(v) && !core::is_big_int(v); }

// The reference points into the record and holds only as long as the record does. A value that is
// present but null is returned, not refused.
const Json& required(const Json& record, const char* key) {
  if (!record.is_object()) throw core::TypeError("a map is needed to read " + std::string(key));
  auto it = record.find(key);
  if (it == record.end()) throw core::KeyError(key);
  return *it;
}

// record.get(key), null when missing.
const Json* optional_of(const Json& record, const char* key) {
  // Unlike required, a record that isn't an object reads as a missing key and does not throw.
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

// The text of an optional value: "" for a missing, null or empty one.
std::string text_or_empty(const Json* v) { return v != nullptr && core::truthy(*v) ? plain_text(*v) : std::string(); }

// Whether a value's text holds more than white space (null holds nothing).
bool has_text(const Json& v) { return !core::text::strip(text_or_empty(&v)).empty(); }

// (first line, rest) around the first line feed.
std::pair<std::string, std::string> first_line(const std::string& text) {
  const std::size_t at = text.find('\n');
  if (at == std::string::npos) return {text, ""};
  return {text.substr(0, at), text.substr(at + 1)};
}

// Eight picks from 37 characters between "tmp" and the suffix, such as tmpa1b2c3d4_repro.py. The
// generator is per thread, so concurrent calls share no state and need no lock.
std::string random_name() {
  static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyz0123456789_";
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::string name = "tmp";
  for (int i = 0; i < 8; ++i) name += kChars[pick(gen)];
  return name + std::string(kReproSuffix);
}

// The count behind a receipt's numbers: elements of a sequence, entries of a map or bytes of a
// string. Null and numbers throw, as does a missing key.
std::size_t length_of(const Json& v, const char* key) {
  const Json& list = required(v, key);
  if (const Json* items = core::sequence_items(list)) return items->size();
  if (list.is_array() || is_map(list) || list.is_string()) return list.size();
  throw core::TypeError(std::string("object of the key ") + key + " has no len()");
}

// The extension as the host's os.path.splitext gives it: from the last dot of
// the final name, unless only dots come before it.
std::string_view extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  // A base of ".bashrc" has its last dot at 0 and its first other character at 1, so it has no
  // extension; "a.tar.py" gives ".py".
  if (dot == std::string_view::npos || base.find_first_not_of('.') > dot) return {};
  return base.substr(dot);
}

// stat follows symbolic links, so a link to a regular file counts; a path that can't be read
// counts as no file.
bool regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Booleans count as numbers here, which lets true equal 1 as it does in Python.
bool numeric(const Json& v) { return v.is_number() || v.is_boolean(); }

bool numbers_equal(const Json& a, const Json& b) {
  auto integral = [](const Json& v) { return v.is_boolean() || v.is_number_integer(); };
  if (integral(a) && integral(b)) {
    // 128 bits hold the full signed and unsigned 64-bit ranges, so -1 and 18446744073709551615
    // stay different instead of wrapping to the same bits.
    const auto as_wide = [](const Json& v) -> __int128 {
      if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
      if (v.is_number_unsigned()) return static_cast<__int128>(v.get<std::uint64_t>());
      return static_cast<__int128>(v.get<std::int64_t>());
    };
    return as_wide(a) == as_wide(b);
  }
  // Reached when at least one side is a real, so 1 equals 1.0.
  const auto as_long_double = [](const Json& v) -> long double {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_float()) return v.get<double>();
    if (v.is_number_unsigned()) return static_cast<long double>(v.get<std::uint64_t>());
    return static_cast<long double>(v.get<std::int64_t>());
  };
  return as_long_double(a) == as_long_double(b);
}

}  // namespace

// --- generated repros ------------------------------------------------------------

ReproFile::ReproFile() {
  const std::string dir = core::temp_root();
  for (int i = 0; i < kNameTries; ++i) {
    std::string candidate = core::paths::join(dir, random_name());
    // O_EXCL makes the existence test and the creation one step: a name already taken fails with
    // EEXIST, even if another process took it a moment before. Mode 0600 keeps the file to its
    // owner.
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      // path_ is set only once the file exists. If the constructor throws, the destructor does not
      // run, so no file made by someone else is unlinked.
      path_ = std::move(candidate);
      return;
    }
    // Only a taken name is worth another try; a missing directory or denied permission would fail
    // again with the next name.
    if (errno != EEXIST) throw core::OSError(errno, candidate);
  }
  throw core::OSError(EEXIST, "No usable temporary file name found", dir);
}

// The result of unlink is ignored, so a file that has already gone causes no error here.
ReproFile::~ReproFile() { ::unlink(path_.c_str()); }

void ReproFile::write(std::string_view code) const {
  // Without O_CREAT a file removed since construction is an error and is not made anew. O_TRUNC
  // drops the previous code, so a shorter text leaves no old tail behind.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw core::OSError(errno, path_);
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped; a call
  // interrupted by a signal is repeated.
  while (done < code.size()) {
    const ssize_t n = ::write(fd, code.data() + done, code.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      throw core::OSError(err, path_);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) throw core::OSError(errno, path_);
}

// Splits at the last "::": "pkg/a.py::Cart.add" gives {"pkg/a.py", "Cart.add"}. An id without the
// separator gets an empty path. The pair has the shape of the keys repro_receipt looks up in its
// symbol table.
std::pair<std::string, std::string> symbol_key(std::string_view id) {
  const std::size_t at = id.rfind("::");
  if (at == std::string_view::npos) return {"", std::string(id)};
  return {std::string(id.substr(0, at)), std::string(id.substr(at + 2))};
}

// An error of "ValueError: bad\n  at x" gives ran = "raised -- ValueError: bad" and traceback =
// "at x". observed must be present and a sequence, even when the program raised.
Json repro_receipt(const Json& receipt, const SymbolTable& symbols) {
  const std::string error = text_or_empty(optional_of(receipt, "program_error"));
  const auto [head, rest] = first_line(error);
  Json out = Json::object();
  out["ran"] = error.empty() ? std::string("clean, no exception") : "raised -- " + head;

  Json lines = Json::array();
  const Json& observed = required(receipt, "observed");
  const Json* entries = core::sequence_items(observed);
  if (entries == nullptr) throw core::TypeError("observed is not a list");
  for (const Json& entry : *entries) {
    // Counts lines kept, not entries read, so skipped and repeated entries use up none of the
    // limit.
    if (lines.size() >= REPRO_LINES_MAX) break;
    const Json& path = required(entry, "callee_path");
    const Json& qual = required(entry, "callee_qual");
    // Keeps calls whose callee is in the symbol table; the type test comes first because get would
    // throw on a null path or name.
    if (!path.is_string() || !qual.is_string() ||
        !symbols.count({path.get<std::string>(), qual.get<std::string>()}))
      continue;
    const Json* examples = optional_of(entry, "examples");
    const Json* items = examples != nullptr ? core::sequence_items(*examples) : nullptr;
    // One example stands for the entry: if the first is empty, the entry is skipped and later
    // examples are not tried.
    if (items == nullptr || items->empty() || !core::truthy(items->front())) continue;
    const Json& example = items->front();
    const std::string& q = qual.get_ref<const std::string&>();
    const std::size_t dot = q.rfind('.');
    // Shows the last part of the qualified name: "Cart.add" with qty 2 and a result of 5 reads
    // "add(qty=2) -> 5".
    std::string line = (dot == std::string::npos ? q : q.substr(dot + 1)) + "(";
    bool first = true;
    if (const Json* args = optional_of(example, "args"); args != nullptr && is_map(*args))
      for (const auto& [name, value] : args->items()) {
        if (!first) line += ", ";
        first = false;
        line += name + "=" + plain_text(value);
      }
    const Json* ret = optional_of(example, "ret");
    line += ") -> " + (ret != nullptr ? plain_text(*ret) : std::string("None"));
    bool seen = false;
    for (const Json& l : lines) seen = seen || l.get_ref<const std::string&>() == line;
    if (!seen) lines.push_back(std::move(line));
  }
  if (!lines.empty()) out["observed_values"] = std::move(lines);
  const std::string_view traceback = core::text::strip(rest);
  if (!traceback.empty()) out["traceback"] = std::string(traceback);
  for (const char* key : {"stdout_tail", "stderr_tail"})
    if (const Json* tail = optional_of(receipt, key); tail != nullptr && has_text(*tail))
      out[key] = *tail;
  return out;
}

// --- recorded values --------------------------------------------------------------

bool host_equal(const Json& a, const Json& b) {
  // Must come before the type test, which would call 1 and 1.0 different because their JSON types
  // differ.
  if (numeric(a) && numeric(b)) return numbers_equal(a, b);
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!host_equal(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    // With equal sizes, finding each key of a in b is enough to show that the key sets match; key
    // order plays no part.
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      auto it = b.find(key);
      if (it == b.end() || !host_equal(value, *it)) return false;
    }
    return true;
  }
  return a == b;
}

// Walks buckets, calls, examples and arguments into a map from argument name to its distinct
// values in the order met. Buckets and calls of another shape are passed over, but a malformed
// example of a matching call throws.
Json real_values(const Json& execution, const Json& target) {
  Json gathered = Json::object();
  if (!is_map(execution)) return gathered;
  for (const auto& [bucket, calls] : execution.items()) {
    if (!calls.is_array()) continue;
    for (const Json& call : calls) {
      if (!is_map(call)) continue;
      const Json* callee = optional_of(call, "callee");
      if (callee == nullptr || !host_equal(*callee, target)) continue;
      const Json* examples = optional_of(call, "examples");
      if (examples == nullptr || examples->is_null()) continue;
      const Json* items = core::sequence_items(*examples);
      if (items == nullptr) throw core::TypeError("examples is not a list");
      for (const Json& example : *items) {
        if (!is_map(example)) throw core::TypeError("an example is not a map");
        const Json* args = optional_of(example, "args");
        if (args == nullptr || !core::truthy(*args)) continue;
        if (!is_map(*args)) throw core::TypeError("the args of an example are not a map");
        for (const auto& [name, value] : args->items()) {
          Json& kept = gathered[name];
          // Indexing a new name inserts null, which becomes the empty list here.
          if (kept.is_null()) kept = Json::array();
          if (kept.size() >= REAL_VALUES_MAX) continue;
          bool known = false;
          // Values 1, true, 2 are kept as [1, 2], since host_equal takes true for 1; the first
          // form met stays.
          for (const Json& v : kept) known = known || host_equal(v, value);
          if (!known) kept.push_back(value);
        }
      }
    }
  }
  return gathered;
}

// --- traced project runs -----------------------------------------------------------

std::string run_path_input(std::string_view path, std::string_view root) {
  std::string forward(path);
  for (char& c : forward)
    if (c == '\\') c = '/';
  // A view into forward, which therefore has to outlive its uses below.
  const std::string_view trimmed = core::text::strip(forward);
  // The root itself comes back as "." and is given as an empty path.
  if (const std::optional<std::string> rel = core::paths::relative_inside(trimmed, root)) return *rel == "." ? "" : *rel;
  // A path not found inside the root loses its leading slashes and so reads as relative to the
  // project: "/src/a.py" becomes "src/a.py".
  return std::string(core::text::lstrip_chars(trimmed, "/"));
}

// Gives either a resolved path with no refusal, or an empty path with the refusal's text.
RunTarget run_target(std::string_view root, std::string_view path) {
  const std::string target = core::paths::realpath(core::paths::join(root, path));
  const std::string resolved_root = core::paths::realpath(root);
  // Both sides are resolved first, so ".." and symbolic links can't hide where the target lies.
  // Comparing parts and not raw text keeps /work/app2 from passing as inside /work/app.
  if (!core::paths::within(core::paths::parts(target), core::paths::parts(resolved_root)))
    return {"", std::string(OUTSIDE_PROJECT)};
  // Tests the resolved target, so a link named run.py that leads to notes.txt is refused. Case is
  // ignored, and the refusal quotes the path as it was given.
  if (core::text::lower_full(extension(target)) != ".py" || !regular_file(target))
    return {"", std::string(NOT_RUNNABLE) + std::string(path)};
  return {target, ""};
}

// merged, program_error, changes and stdout_tail must be present, though program_error may be null
// for a run that did not raise; stderr_tail may be missing.
Json run_receipt(const Json& result, std::string_view ir_name, bool compared) {
  const Json& merged = required(result, "merged");
  const std::string error = text_or_empty(&required(result, "program_error"));
  const auto [head, rest] = first_line(error);
  Json out = Json::object();
  out["status"] = error.empty() ? std::string("finished cleanly") : "program raised: " + head;
  const std::size_t collapsed = length_of(merged, "collapsed"), dynamic = length_of(merged, "dynamic"),
                    confirmed = length_of(merged, "confirmed"), external = length_of(merged, "external");
  out["summary"] = std::to_string(collapsed) + " ambiguous call site(s) resolved by this run, " +
                   std::to_string(dynamic) + " runtime-only call(s) observed, " + std::to_string(confirmed) +
                   " static edges exercised, " + std::to_string(external) + " external calls (stdlib/third-party).";
  const Json& changes = required(result, "changes");
  // Empty changes have two meanings, told apart by compared: nothing differs from an earlier run,
  // or there was none to compare with.
  out["changes_since_last_run"] = core::truthy(changes) ? changes : Json(compared ? SAME_AS_LAST_RUN : FIRST_RUN);
  out["saved"] = ir_name;
  out["note"] = RUN_NOTE;
  const std::string_view traceback = core::text::strip(rest);
  if (!traceback.empty()) out["crash_traceback"] = std::string(traceback);
  const Json& stdout_tail = required(result, "stdout_tail");
  if (has_text(stdout_tail)) out["stdout_tail"] = stdout_tail;
  if (const Json* stderr_tail = optional_of(result, "stderr_tail"); stderr_tail != nullptr && has_text(*stderr_tail))
    out["stderr_tail"] = *stderr_tail;
  return out;
}

}  // namespace colloquy::dispatch
