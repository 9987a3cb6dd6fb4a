// The execution tools' own work: the generated repro's file and receipt, the
// recorded argument values of a function, the project file a traced run
// starts from and the receipt of that run.
#pragma once
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/json.h"
#include "core/paths.h"

namespace colloquy::dispatch {

inline constexpr std::string_view NO_CODE = "pass `code`: a short, self-contained Python repro to run.";
inline constexpr std::string_view COULD_NOT_RUN = "couldn't run it: ";
inline constexpr std::string_view NO_RUN_ROOT = "no project root available to run in";
inline constexpr std::string_view NO_RUN_PATH = "pass `path`: the project-relative .py file to run under the tracer";
inline constexpr std::string_view OUTSIDE_PROJECT = "that path is outside the project";
inline constexpr std::string_view NOT_RUNNABLE = "not a runnable .py file: ";
inline constexpr std::string_view NO_RECORDED_RUN =
    "no recorded execution yet -- run a .py file to record one (click its run button on the graph, or call "
    "execute_from)";
inline constexpr std::string_view RUN_NOTE = "call check_last_execution for the per-call resolution facts + observed values";
inline constexpr std::string_view FIRST_RUN = "first recorded run (nothing to compare)";
inline constexpr std::string_view SAME_AS_LAST_RUN =
    "no change since the last recorded run: every call site both runs reached went to the same targets";
inline constexpr std::size_t REPRO_LINES_MAX = 10;
inline constexpr std::size_t REAL_VALUES_MAX = 5;
inline constexpr int REPRO_TIMEOUT_S = 60;
inline constexpr int RUN_TIMEOUT_S = 120;

// --- generated repros ------------------------------------------------------------

// A new owner-only file in the system temporary directory whose name ends in
// "_repro.py", created exclusively; removed when the owner goes (a removal
// that fails is ignored). Creation failures raise OSError.
class ReproFile {
 public:
  ReproFile();
  ~ReproFile();
  ReproFile(const ReproFile&) = delete;
  ReproFile& operator=(const ReproFile&) = delete;
  const std::string& path() const { return path_; }
  // Replaces the content with `code` as written.
  void write(std::string_view code) const;

 private:
  std::string path_;
};

// The file part (before the last "::") and the qualified name (after it) of
// a symbol id; an id without "::" is all name.
std::pair<std::string, std::string> symbol_key(std::string_view id);

// (normalised absolute file path, qualified name) of every map symbol.
using SymbolTable = std::set<std::pair<std::string, std::string>>;

// The table of a refined map's symbols (`symbols`, its ids), each file joined
// to the map's `root` and put in the tracer's form by norm_of(), the function
// make_norm() gives once the map has symbols. Over any tree view.
template <class Tree, class MakeNorm>
SymbolTable map_symbols(const typename Tree::Value& enriched, const MakeNorm& make_norm) {
  using Value = typename Tree::Value;
  SymbolTable table;
  const Value symbols = Tree::find(enriched, "symbols");
  if (!Tree::is_present(symbols) || Tree::is_none(symbols)) return table;
  const Value root_value = Tree::find(enriched, "root");
  const bool rooted = Tree::is_present(root_value) && !Tree::is_none(root_value);
  const std::string root = rooted ? Tree::shown(root_value) : std::string();
  const auto norm_of = make_norm();
  Tree::each(symbols, [&](const Value& id) {
    auto [file, qual] = symbol_key(Tree::shown(id));
    table.emplace(norm_of(core::paths::join(root, file)), std::move(qual));
  });
  return table;
}

// What the session keeps of a run this turn: the merged map's collapsed,
// dynamic and confirmed (shared), and the run's program_error or none.
template <class Tree>
typename Tree::Value turn_runtime(const typename Tree::Value& result, const typename Tree::Value& merged) {
  typename Tree::Value record = Tree::new_map();
  for (const char* key : {"collapsed", "dynamic", "confirmed"}) Tree::set(record, key, Tree::item(merged, key));
  Tree::set(record, "program_error", Tree::get_or_none(result, "program_error"));
  return record;
}

// The ReproReceipt of a tracer receipt: ran, observed_values, traceback,
// stdout_tail, stderr_tail. A receipt without observed, or an observed entry
// without callee_path or callee_qual, raises KeyError.
core::Json repro_receipt(const core::Json& receipt, const SymbolTable& symbols);

// --- recorded values --------------------------------------------------------------

// Equality as the host's == sees JSON values (True == 1 == 1.0; maps equal
// whatever their order).
bool host_equal(const core::Json& a, const core::Json& b);

// The argument values the recorded calls to `target` received: each name, in
// the order first met, to its first REAL_VALUES_MAX distinct values; an
// empty map when the run never called it. An example that is not a map
// raises TypeError.
core::Json real_values(const core::Json& execution, const core::Json& target);

// --- traced project runs -----------------------------------------------------------

// The path input as the run reads it: backslashes as "/", trimmed; an
// absolute path inside `root` taken relative to it, any other leading "/"
// removed.
std::string run_path_input(std::string_view path, std::string_view root = {});

// The resolved file a run starts from, or the refusal; `path` is the input
// as run_path_input gives it.
struct RunTarget {
  std::string path;
  std::string refusal;  // empty: path holds the file
};
RunTarget run_target(std::string_view root, std::string_view path);

// The RunReceipt of execute_and_observe's result: status, summary,
// changes_since_last_run, saved (ir_name), note, crash_traceback,
// stdout_tail, stderr_tail. A required key missing raises KeyError. No
// changes after a recorded run (`compared`) says the runs agree, not that
// this one is the first.
core::Json run_receipt(const core::Json& result, std::string_view ir_name, bool compared = false);

}  // namespace colloquy::dispatch
