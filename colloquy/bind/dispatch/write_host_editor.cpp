// The write host's calls of the editor: each function is looked up on the
// module's `editor` at its call, so a caller may replace it. While it is the
// editor's own, its C++ runs here on core values, its arguments checked as its
// shim checks them (editor/bind/host_values.h) and the GIL released; a
// replaced one gets host values and its answer is read as the host reads it.
#include <array>

#include "colloquy/bind/dispatch/write_host.h"
#include "core/py/gc.h"
#include "core/py/own.h"
#include "core/text.h"
#include "editor/bind/host_values.h"
#include "editor/editor.h"

namespace colloquy::bind::dispatcher {

namespace {

namespace eh = editor::host;

constexpr std::array<const char*, 10> kEditorNames{
    "resolve_target", "take_snapshot", "apply_block",  "create_file",             "delete_file",
    "rollback_steps", "ledger_append", "_ledger_amend", "ledger_mark_rolled_back", "static_diff"};

// The module's syntax gate as defined; a strong reference that lives as long
// as the process.
PyObject*& gate_kept() {
  static PyObject* gate = nullptr;
  return gate;
}

// The refusal map of resolve_target, as the editor's shim makes it.
py::dict refusal_of(const editor::Target& t) {
  py::dict out;
  out["error"] = cp::fs_str(t.error);
  if (!t.candidates.empty()) {
    py::list candidates;
    for (const std::string& c : t.candidates) candidates.append(cp::fs_str(c));
    out["candidates"] = candidates;
  }
  return out;
}

std::optional<std::string> verdict_of(py::handle syntax) {
  if (syntax.is_none()) return std::nullopt;
  return cp::shown_text(syntax);
}

std::optional<std::string> verdict_of(const core::Json& syntax) {
  if (syntax.is_null()) return std::nullopt;
  return syntax.is_string() ? syntax.get<std::string>() : core::dumps(syntax);
}

d::Placed placed_of(const core::Json& result) { return d::Placed{result.at("at"), result.at("replaced")}; }

d::Placed placed_of(py::handle result) {
  return d::Placed{cp::from_python(cp::get_item(result, "at"), true),
                   cp::from_python(cp::get_item(result, "replaced"), true)};
}

}  // namespace

void remember_own_functions(py::module_& m) {
  py::object gate = m.attr("_syntax_gate");
  if (gate_kept() != nullptr || !PyCFunction_Check(gate.ptr())) return;
  py::object owner = py::getattr(gate, "__module__", py::none());
  if (PyUnicode_Check(owner.ptr()) && cp::utf8(owner) == "colloquy") gate_kept() = gate.release().ptr();
}

PyObject* own_gate() { return gate_kept(); }

const py::object& HostWrite::editor() const {
  if (!editor_) editor_ = c_.m.attr("editor");
  return editor_;
}

py::object HostWrite::editor_fn(EditorFn fn, bool& is_own) const {
  const auto i = static_cast<std::size_t>(fn);
  py::object found = editor().attr(kEditorNames[i]);
  is_own = cp::is_own_function(found, "editor", kEditorNames[i]);
  return found;
}

template <class Own, class Replaced>
auto HostWrite::either(EditorFn fn, const Own& own, const Replaced& replaced) const {
  bool is_own = false;
  py::object found = editor_fn(fn, is_own);
  return is_own ? own() : replaced(found);
}

template <class Work>
auto HostWrite::in_ledger(const Work& work) const {
  eh::Ledger place(root_);
  return cp::nogil([&] { return work(place); });
}

bool HostWrite::replaced_write(const py::object& fn, const py::tuple& args,
                               const std::function<void(const py::dict&)>& commit) {
  py::cpp_function before_commit([&commit](const py::dict& result) { commit(result); });
  py::dict tx;
  tx["snapshot"] = snapshot_;
  tx["before_commit"] = before_commit;
  written_ = fn(*args, **tx);
  if (!has_error(written_)) return true;
  answer_ = written_;
  return false;
}

std::optional<core::Json> HostWrite::own_write(const OwnWrite& write, const std::function<void(const core::Json&)>& commit) {
  cp::dict_arg(snapshot_, "snapshot");
  editor::Transaction tx;
  tx.before_commit = [&commit](const core::Json& result) {
    py::gil_scoped_acquire gil;
    commit(result);
  };
  core::Json out = cp::nogil([&] { return write(tx); });
  if (out.contains("error")) {
    answer_ = cp::to_python(out);
    return std::nullopt;
  }
  eh::record_write(snapshot_, tx);
  syntax_ = cp::to_python(out["syntax"]);
  return out;
}

std::optional<d::Target> HostWrite::resolve_target() {
  py::object path = c_.required("path");
  py::object keys = c_.index.attr("imports_by_file").attr("keys")();
  const auto own = [&]() -> std::optional<d::Target> {
    const std::string r = cp::fs_path_arg(root_, "root"), p = cp::fs_path_arg(path, "path_str");
    const std::vector<std::string> known = cp::fs_path_items(keys, "known_paths");
    const editor::Target t = cp::nogil([&] { return editor::resolve_target(r, p, known); });
    if (!t.error.empty()) return end_with(refusal_of(t));
    target_ = cp::fs_str(t.path);
    return d::Target{core::text::fsdecode(t.path), t.path};
  };
  const auto replaced = [&](const py::object& fn) -> std::optional<d::Target> {
    py::object got = fn(root_, path, py::list(keys));
    if (PyDict_Check(got.ptr())) return end_with(got);
    target_ = got;
    return d::Target{cp::shown_text(got), cp::fs_path_arg(got, "path")};
  };
  return either(EditorFn::resolve_target, own, replaced);
}

void HostWrite::take_snapshot() {
  // The index's raw map is read after the editor's function is found.
  snapshot_ = either(
      EditorFn::take_snapshot, [&] { return py::object(eh::take_snapshot(c_.index.attr("raw"), target_)); },
      [&](const py::object& fn) { return fn(c_.index.attr("raw"), target_); });
}

std::optional<d::BlockWritten> HostWrite::apply_block(const BeforeCommit& record) {
  py::object start = c_.optional("start_line"), end = c_.optional("end_line"), anchor = c_.optional("anchor");
  const auto own = [&]() -> std::optional<d::BlockWritten> {
    const std::string r = cp::fs_path_arg(root_, "root"), p = cp::fs_path_arg(target_, "abs_path");
    const editor::BlockEdit edit = eh::block_edit(start, end, content_, mode_, anchor);
    const auto write = [&](editor::Transaction& tx) { return editor::apply_block(r, p, edit, eh::syntax_check, &tx); };
    std::optional<core::Json> out = own_write(write, [&record](const core::Json& result) { record(placed_of(result)); });
    if (!out) return std::nullopt;
    return d::BlockWritten{placed_of(*out), verdict_of((*out)["syntax"])};
  };
  const auto replaced = [&](const py::object& fn) -> std::optional<d::BlockWritten> {
    if (!replaced_write(fn, py::make_tuple(root_, target_, start, end, content_, mode_, anchor),
                        [&record](const py::dict& result) { record(placed_of(result)); }))
      return std::nullopt;
    d::Placed placed = placed_of(written_);
    syntax_ = written_.attr("get")("syntax");
    return d::BlockWritten{std::move(placed), verdict_of(syntax_)};
  };
  return either(EditorFn::apply_block, own, replaced);
}

d::Creation HostWrite::create_file(const BeforeCreate& record) {
  const auto own = [&]() -> d::Creation {
    const std::string r = cp::fs_path_arg(root_, "root"), p = cp::fs_path_arg(target_, "abs_path");
    const std::string content = cp::str_arg(content_, "content");
    const auto write = [&](editor::Transaction& tx) { return editor::create_file(r, p, content, eh::syntax_check, &tx); };
    std::optional<core::Json> out = own_write(write, [&record](const core::Json&) { record(); });
    if (!out) return d::Creation{};
    created_ = (*out)["created"];
    return d::Creation{true, verdict_of((*out)["syntax"])};
  };
  const auto replaced = [&](const py::object& fn) -> d::Creation {
    if (!replaced_write(fn, py::make_tuple(root_, target_, content_), [&record](const py::dict&) { record(); }))
      return d::Creation{};
    syntax_ = written_.attr("get")("syntax");
    return d::Creation{true, verdict_of(syntax_)};
  };
  return either(EditorFn::create_file, own, replaced);
}

core::Json HostWrite::created() {
  if (written_) return cp::from_python(cp::get_item(written_, "created"), true);
  return created_;
}

bool HostWrite::delete_file() {
  const auto own = [&] {
    const std::string r = cp::fs_path_arg(root_, "root"), p = cp::fs_path_arg(target_, "abs_path");
    const core::Json out = cp::nogil([&] { return editor::delete_file(r, p); });
    answer_ = cp::to_python(out);
    return !out.contains("error");
  };
  return either(EditorFn::delete_file, own, [&](const py::object& fn) {
    answer_ = fn(root_, target_);
    return !has_error(answer_);
  });
}

d::Rolled HostWrite::rollback(const d::Steps& steps) {
  const auto own = [&]() -> d::Rolled {
    rolled_ = py::object();
    eh::Snapshots stack(cp::list_arg(snapshots_, "snapshots"));
    const core::Json out = cp::nogil([&] { return editor::rollback_steps(stack, steps.count); });
    if (out.contains("error")) {
      end_with(cp::to_python(out));
      return d::Rolled{out["error"].get<std::string>()};
    }
    raw_ = stack.last()["raw"];
    restored_.clear();
    for (const core::Json& path : out["restored"]) restored_.push_back(path.get<std::string>());
    return d::Rolled{};
  };
  const auto replaced = [&](const py::object& fn) -> d::Rolled {
    rolled_ = fn(snapshots_, cp::to_python(steps.value));
    if (!has_error(rolled_)) return d::Rolled{};
    end_with(rolled_);
    return d::Rolled{cp::shown_text(cp::get_item(rolled_, "error"))};
  };
  return either(EditorFn::rollback_steps, own, replaced);
}

std::vector<std::string> HostWrite::restored() {
  if (!rolled_) return restored_;
  std::vector<std::string> out;
  for (py::handle path : cp::get_item(rolled_, "restored")) out.push_back(cp::shown_text(path));
  return out;
}

core::Json HostWrite::ledger_append(const core::Json& entry) {
  const auto own = [&] {
    return core::Json(in_ledger([&](auto& place) { return editor::ledger_append(place, entry); }));
  };
  return either(EditorFn::ledger_append, own,
                [&](const py::object& fn) { return cp::from_python(fn(root_, cp::to_python(entry)), true); });
}

void HostWrite::ledger_amend(const core::Json& n, const core::Json& fields) {
  const auto own = [&] {
    const std::int64_t step = cp::int_arg(cp::to_python(n), "n");
    in_ledger([&](auto& place) { editor::ledger_amend(place, step, fields); });
  };
  either(EditorFn::ledger_amend, own,
         [&](const py::object& fn) { fn(root_, cp::to_python(n), cp::to_python(fields)); });
}

void HostWrite::ledger_mark_rolled_back(const d::Steps& steps) {
  either(
      EditorFn::ledger_mark_rolled_back,
      [&] { in_ledger([&](auto& place) { editor::ledger_mark_rolled_back(place, steps.count); }); },
      [&](const py::object& fn) { fn(root_, cp::to_python(steps.value)); });
}

std::string HostWrite::ledger_name() { return cp::utf8(editor().attr("LEDGER_NAME")); }

core::Json HostWrite::static_diff() {
  py::object after = new_index_.attr("enriched");
  const auto own = [&] {
    const editor::GraphTables old_tables = eh::graph_tables(before_, "before");
    const editor::GraphTables new_tables = eh::graph_tables(after, "after");
    return cp::nogil([&] { return editor::static_diff(old_tables, new_tables, editor::STATIC_DIFF_CAP); });
  };
  return either(EditorFn::static_diff, own,
                [&](const py::object& fn) { return cp::from_python(fn(before_, after), true); });
}

}  // namespace colloquy::bind::dispatcher
