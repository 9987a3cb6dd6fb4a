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

// Where a name lives: the agent module, its tracer, its editor, the index,
// the first argument (a method of it), the builtins, os.path; or the argument
// made a str, list or dict as a binding's conversion makes it (the value
// itself when it is one).
enum class Owner { module, tracer, editor, index, first, builtins, os_path, convert };

// A name a branch reaches, found at its use: where it lives and what it is
// called there.
struct HostName {
  Owner owner;
  const char* name;
};

namespace on_host {
// The agent module's functions and values.
inline constexpr HostName run_command{Owner::module, "run_command"};
inline constexpr HostName run_restricted_shell{Owner::module, "run_restricted_shell"};
inline constexpr HostName narrate_shell{Owner::module, "_narrate_shell"};
inline constexpr HostName command_mutates_tree{Owner::module, "_command_mutates_tree"};
inline constexpr HostName reindex_after_write{Owner::module, "_reindex_after_write"};
inline constexpr HostName alias_text{Owner::module, "_alias_text"};
inline constexpr HostName reference_topics{Owner::module, "REFERENCE_TOPICS"};
inline constexpr HostName tool_aliases_on{Owner::module, "TOOL_ALIASES_ON"};
inline constexpr HostName dispatch{Owner::module, "_run_index_tool"};
inline constexpr HostName record_activity{Owner::module, "_record_activity"};
inline constexpr HostName note_progress{Owner::module, "_note_progress"};
inline constexpr HostName restore_index{Owner::module, "_restore_index"};
inline constexpr HostName clip_card{Owner::module, "_clip_card"};
inline constexpr HostName narrate_write_diff{Owner::module, "_narrate_write_diff"};
inline constexpr HostName module_file{Owner::module, "__file__"};
inline constexpr HostName host_page_files{Owner::module, "HOST_PAGE_FILES"};
// The tracer's.
inline constexpr HostName run_entry_traced{Owner::tracer, "run_entry_traced"};
inline constexpr HostName load_execution_ir{Owner::tracer, "load_execution_ir"};
inline constexpr HostName execute_and_observe{Owner::tracer, "execute_and_observe"};
inline constexpr HostName norm_path{Owner::tracer, "_norm_path"};
inline constexpr HostName execution_ir_name{Owner::tracer, "EXECUTION_IR_NAME"};
// The index's methods.
inline constexpr HostName backflow{Owner::index, "backflow"};
inline constexpr HostName apply_observed{Owner::index, "apply_observed"};
inline constexpr HostName resolve{Owner::index, "_resolve"};
inline constexpr HostName resolve_line_locator{Owner::index, "_resolve_line_locator"};
inline constexpr HostName profile{Owner::index, "profile"};
inline constexpr HostName get_definition{Owner::index, "get_definition"};
// Methods of the first argument.
inline constexpr HostName get{Owner::first, "get"};
inline constexpr HostName strip{Owner::first, "strip"};
inline constexpr HostName escalate{Owner::first, "escalate"};
inline constexpr HostName lower{Owner::first, "lower"};
inline constexpr HostName record_narration{Owner::first, "_record_narration"};
inline constexpr HostName items{Owner::first, "items"};
inline constexpr HostName keys{Owner::first, "keys"};
// The host's builtins.
inline constexpr HostName sorted{Owner::builtins, "sorted"};
inline constexpr HostName id{Owner::builtins, "id"};
// os.path's.
inline constexpr HostName path_join{Owner::os_path, "join"};
inline constexpr HostName path_dirname{Owner::os_path, "dirname"};
// The editor's functions and values.
inline constexpr HostName resolve_target{Owner::editor, "resolve_target"};
inline constexpr HostName take_snapshot{Owner::editor, "take_snapshot"};
inline constexpr HostName apply_block{Owner::editor, "apply_block"};
inline constexpr HostName create_file{Owner::editor, "create_file"};
inline constexpr HostName delete_file{Owner::editor, "delete_file"};
inline constexpr HostName rollback_steps{Owner::editor, "rollback_steps"};
inline constexpr HostName ledger_append{Owner::editor, "ledger_append"};
inline constexpr HostName ledger_amend{Owner::editor, "_ledger_amend"};
inline constexpr HostName ledger_mark_rolled_back{Owner::editor, "ledger_mark_rolled_back"};
inline constexpr HostName static_diff{Owner::editor, "static_diff"};
inline constexpr HostName ledger_name{Owner::editor, "LEDGER_NAME"};
// Conversions of the argument.
inline constexpr HostName str{Owner::convert, "str"};
inline constexpr HostName list{Owner::convert, "list"};
inline constexpr HostName dict{Owner::convert, "dict"};
}  // namespace on_host

// A result map that holds "error".
template <class Tree>
bool has_error(const typename Tree::Value& result) {
  return Tree::is_map(result) && Tree::has(result, "error");
}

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
  // fn(*args, **keywords).
  virtual Value invoke_with(const Value& fn, std::initializer_list<Value> args,
                            std::initializer_list<std::pair<const char*, Value>> keywords) = 0;
  // A host function that runs f on its one argument, a map.
  virtual Value callback(std::function<void(const Value&)> f) = 0;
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
    return call(on_host::get, {input, Tree::text(key), fallback});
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
    return call(on_host::str, {root});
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
    return call(on_host::str, {call(on_host::strip, {call(on_host::str, {value})})});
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
