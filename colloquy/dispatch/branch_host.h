// One tool call as a branch of the dispatcher sees it, over a tree view: the
// index, the input and the session, and what the branch calls on the host
// (the module's functions, the tracer's, the index's methods, a value's own
// methods) by name, looked up where it lives at each call. A binding answers
// the look-ups from a table, a test from fakes.
#pragma once
#include <cstddef>
#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace colloquy::dispatch {

// The host's names a branch reaches, each found at its use.
enum class HostName : std::size_t {
  run_command,           // the module's local shell
  run_restricted_shell,  // the module's restricted shell
  narrate_shell,         // the module's narration of a command
  command_mutates_tree,  // the module's test of a command
  reindex_after_write,   // the module's refresh of the index
  run_entry_traced,      // the tracer's run of a file
  load_execution_ir,     // the tracer's recorded run of a root
  execute_and_observe,   // the tracer's run of a project file
  norm_path,             // the tracer's path form
  execution_ir_name,     // the tracer's name of its record
  backflow,              // the index's query
  apply_observed,        // the index's merge of a run
  get,                   // the first argument's get(key[, fallback])
  strip,                 // the first argument's strip()
  str,                   // the host's str() of the argument
  escalate,              // the session's escalation
  resolve,               // the index's name look-up
  lower,                 // the first argument's lower()
  sorted,                // the host's sorted()
  alias_text,            // the module's aliasing of a text
  reference_topics,      // the module's reference topics
  record_narration,      // the session's narration of a message
  list,                  // the argument as a list (a list itself)
  dict,                  // the argument as a dict (a dict itself)
  tool_aliases_on,       // the module's aliasing switch
  dispatch,              // the module's dispatcher
  record_activity,       // the module's activity record of a call
  note_progress,         // the module's progress record of a call
  items,                 // the first argument's items()
  id,                    // the host's id() of the argument
  restore_index,         // the module's restore of the index after a rollback
  resolve_line_locator,  // the index's symbol at a line locator
  profile,               // the index's profile card
  get_definition,        // the index's definition card
  clip_card,             // the module's clip of a card
  narrate_write_diff,    // the module's narration of a write
  path_join,             // the host's os.path.join
  path_dirname,          // the host's os.path.dirname
  module_file,           // the module's file
  host_page_files,       // the module's host page files
};

template <class Tree>
class BranchHost {
 public:
  using Value = typename Tree::Value;

  BranchHost(Value index, Value input, Value session, Value name = Tree::none())
      : index(std::move(index)), input(std::move(input)), session(std::move(session)), name(std::move(name)) {}
  virtual ~BranchHost() = default;

  // The value the name stands for now; a call of the function it names (a
  // method name's value first), and a call of a host value.
  virtual Value found(HostName name) = 0;
  virtual Value call(HostName name, std::initializer_list<Value> args) = 0;
  virtual Value invoke(const Value& fn, std::initializer_list<Value> args) = 0;
  // The index's method of that name called with args.
  virtual Value index_query(std::string_view method, const std::vector<Value>& args) = 0;
  // The message of the failure in flight when it is the host's RuntimeError;
  // nothing for any other.
  virtual std::optional<std::string> runtime_error(std::exception_ptr error) = 0;
  // Whether the failure in flight is an ordinary error of the host (not an
  // interrupt, not a core error).
  virtual bool ordinary(std::exception_ptr error) = 0;
  // "<Class>: <message>" of an ordinary error of the host or a core error, as
  // the host names it; nothing for one that must go on up (an interrupt).
  virtual std::optional<std::string> failure_text(std::exception_ptr error) = 0;
  // A trace line's one-line JSON text (a value JSON cannot hold as its text).
  virtual std::string line_text(const Value& line) = 0;
  // A text's UTF-8, strictly (a lone surrogate fails as the host's encoder
  // does); a path value's file-system bytes, checked as an argument `what`.
  virtual std::string exact_text(const Value& text) = 0;
  virtual std::string fs_path(const Value& path, const char* what) = 0;
  // Runs C++ work that needs nothing of the host without holding its lock.
  virtual void unlocked(const std::function<void()>& work) { work(); }

  template <class Work>
  auto without_lock(const Work& work) {
    std::optional<decltype(work())> out;
    unlocked([&] { out.emplace(work()); });
    return std::move(*out);
  }

  // input.get(key, fallback), as the host reads an optional key.
  Value optional(const char* key, const Value& fallback) {
    return call(HostName::get, {input, Tree::text(key), fallback});
  }
  // A tool input's entry; a null or empty input has none.
  Value entry(const char* key, const Value& fallback) {
    return Tree::truthy(input) ? optional(key, fallback) : fallback;
  }
  // A session field read defensively: none without a session or the field.
  Value field(const char* name) {
    return Tree::is_none(session) ? Tree::none() : Tree::read_attr(session, name, Tree::none());
  }
  // The session's exec_config when it has the member, else none.
  Value exec_config() {
    if (Tree::is_none(session) || !Tree::has_attr(session, "exec_config")) return Tree::none();
    return Tree::member(session, "exec_config");
  }
  // The index's project root as the host's text, or nothing.
  std::optional<Value> source_root_text() {
    const Value root = Tree::member(index, "source_root");
    if (Tree::is_none(root)) return std::nullopt;
    return call(HostName::str, {root});
  }
  // A value that is missing, null or empty counts as an empty list; another
  // non-list refuses the call (nothing).
  std::optional<Value> list_input(const char* key) {
    const Value value = optional(key, Tree::none());
    if (!Tree::truthy(value)) return Tree::new_list();
    if (!Tree::is_plain_list(value)) return std::nullopt;
    return value;
  }
  // The host's str() of a value, trimmed; null and missing read as "".
  Value trimmed(const Value& value) {
    if (!Tree::is_present(value) || Tree::is_none(value)) return Tree::text("");
    return call(HostName::str, {call(HostName::strip, {call(HostName::str, {value})})});
  }
  static Value error_map(std::string_view message) {
    Value out = Tree::new_map();
    Tree::set(out, "error", Tree::text(message));
    return out;
  }

  Value index, input, session;
  Value name;  // the tool's name as sent
};

}  // namespace colloquy::dispatch
