// The write host's look-ups of the tool input, the session, the index and
// the agent module's own functions (the upkeep's reindex and restore, the
// card clip, the aliasing, the narration), each found at its call.
#include "colloquy/bind/dispatch/write_host.h"

#include "core/py/gc.h"

namespace colloquy::bind::dispatcher {

namespace {

// What the gate reads of a write's input.
d::Aim aim_of(const py::object& tool_input) {
  const auto get = [&](const char* key) { return py::object(tool_input.attr("get")(py::str(key))); };
  d::Aim aim;
  if (py::object anchor = get("anchor"); cp::truthy(anchor)) aim.anchor = cp::shown_text(anchor);
  if (py::object start = get("start_line"); !start.is_none()) aim.start_line = cp::shown_text(start);
  if (py::object end = get("end_line"); !end.is_none()) aim.end_line = cp::shown_text(end);
  aim.mode = cp::shown_text(tool_input.attr("get")(py::str("mode"), py::str("replace")));
  return aim;
}

// The first-touch table, made on the session when it has none.
py::object originals_of(const py::object& session) {
  py::object table = field(session, "edited_originals");
  if (table.is_none()) {
    table = py::dict();
    session.attr("edited_originals") = table;
  }
  return table;
}

std::optional<d::HostFailure> described(py::error_already_set& e) {
  if (!ordinary_error(e)) return std::nullopt;
  return d::HostFailure{exception_text(e), e.matches(PyExc_OSError)};
}

core::Json core_value(py::handle v) { return cp::from_python(v, true); }

}  // namespace

std::optional<d::HostFailure> HostWrite::failure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (py::error_already_set& e) {
    return described(e);
  } catch (const std::exception&) {
    // A core error, as the host would see it.
    cp::set_error_from_current_exception();
    py::error_already_set e;
    return described(e);
  } catch (...) {
  }
  return std::nullopt;
}

void HostWrite::unlocked(const std::function<void()>& work) { cp::nogil(work); }

// --- the tool input ---

void HostWrite::require_content() { content_ = c_.required("content"); }

std::string HostWrite::content_text() {
  if (!content_) require_content();
  return cp::str_arg(content_, "content");
}

core::Json HostWrite::mode() {
  mode_ = c_.optional("mode", py::str("replace"));
  if (PyUnicode_Check(mode_.ptr())) return cp::utf8(mode_);
  // A mode the editor refuses (it takes text only) may be no JSON value.
  try {
    return core_value(mode_);
  } catch (const std::exception&) {
    return cp::shown_text(mode_);
  }
}

d::Steps HostWrite::steps() {
  py::object steps = c_.optional("steps");
  if (!cp::truthy(steps)) steps = py::int_(1);
  const std::int64_t count = cp::int_arg(steps, "steps");
  return d::Steps{count, core_value(steps)};
}

d::Aim HostWrite::aim() { return aim_of(c_.input); }

std::string HostWrite::block_text() { return cp::shown_text(c_.input.attr("get")(py::str("content"), py::str(""))); }

// --- the root and the target ---

std::string HostWrite::root() { return cp::fs_path_arg(root_, "root"); }

// A creation's or deletion's path: an absolute one as it is, else joined onto
// the root without normalizing.
d::Target HostWrite::joined_target() {
  py::object path = c_.required("path");
  target_ = py::module_::import("os.path").attr("join")(root_, path);
  return d::Target{cp::shown_text(target_), cp::fs_path_arg(target_, "path")};
}

// --- the snapshot stack ---

void HostWrite::push_snapshot(const std::optional<std::string>& undo_shift) {
  if (undo_shift) snapshot_["undo_shift"] = text(*undo_shift);
  cp::append(snapshots_, snapshot_);
}

core::Json HostWrite::text_before() { return core_value(cp::get_item(snapshot_, "text_before")); }

std::size_t HostWrite::snapshot_count() { return py::len(snapshots_); }

std::vector<std::optional<d::UndoShift>> HostWrite::undo_shifts(std::size_t count) {
  const std::size_t depth = py::len(snapshots_);
  std::vector<std::optional<d::UndoShift>> out;
  for (std::size_t i = 0; i < count; ++i) {
    py::object snap = cp::get_item(snapshots_, py::int_(depth - 1 - i));
    py::object undo = cp::lookup(snap, py::str("undo_shift"));
    if (!undo) {
      out.emplace_back();
      continue;
    }
    out.push_back(d::UndoShift{cp::shown_text(cp::lookup(snap, py::str("path"))), cp::utf8(py::str(undo))});
  }
  return out;
}

// --- the gate ---

std::optional<d::Answer> HostWrite::gate(const std::optional<std::string>& verdict, const d::Target& target) {
  py::object gate = c_.m.attr("_syntax_gate");
  if (gate.ptr() == own_gate()) {
    std::optional<core::Json> receipt = d::syntax_gate(*this, verdict, target.text);
    if (!receipt) return std::nullopt;
    return d::Answer::made(std::move(*receipt));
  }
  py::object got = gate(c_.session, c_.index, root_, snapshots_, syntax_, target_, c_.input, before_);
  if (got.is_none()) return std::nullopt;
  answer_ = got;
  return d::Answer::host();
}

// --- the map ---

void HostWrite::reindex() { new_index_ = c_.m.attr("_reindex_after_write")(c_.session, c_.index, root_); }

void HostWrite::restore_index() {
  py::object restore = c_.m.attr("_restore_index");
  py::object raw = rolled_ ? cp::get_item(rolled_, "raw") : raw_;
  restore(c_.session, c_.index.attr("source_root"), raw);
}

core::Json HostWrite::locate_line(const std::string& locator) {
  return core_value(c_.index.attr("_resolve_line_locator")(text(locator)));
}

std::vector<std::string> HostWrite::caller_ids(d::CallerTable table, const core::Json& id, std::size_t cap) {
  const char* name = table == d::CallerTable::callers_of ? "callers_of" : "dispatch_callers_of";
  py::object ids = cp::lookup(c_.index.attr(name), cp::to_python(id));
  std::vector<std::string> out;
  if (!ids || ids.is_none()) return out;
  for (py::handle each : ids) {
    if (out.size() == cap) break;
    out.push_back(cp::shown_text(each));
  }
  return out;
}

std::optional<core::Json> HostWrite::now_spans(const core::Json& id) {
  py::object node = cp::lookup(new_index_.attr("nodes"), cp::to_python(id));
  if (!node) return std::nullopt;
  py::object start = cp::get_item(node, "start_line");
  py::object end = cp::lookup(node, py::str("end_line"));
  core::Json spans = core::Json::array();
  spans.push_back(core_value(start));
  spans.push_back(core_value(end ? end : start));
  return spans;
}

core::Json HostWrite::scope_card(d::ScopeCard card, const core::Json& scope) {
  py::object clip = c_.m.attr("_clip_card");
  const char* query = card == d::ScopeCard::profile ? "profile" : "get_definition";
  return core_value(clip(c_.index.attr(query)(cp::to_python(scope))));
}

std::string HostWrite::alias_text(std::string_view shown) {
  return cp::name_arg(c_.m.attr("_alias_text")(text(shown)), "_alias_text's text");
}

// --- the session ---

void HostWrite::first_touch(const core::Json& text_before) {
  py::object table = originals_of(c_.session);
  if (!cp::contains(table, target_)) cp::set_item(table, target_, cp::to_python(text_before));
}

void HostWrite::note_touched_scope(const core::Json& id) {
  py::object scopes = field(c_.session, "_touched_scopes");
  py::object key = cp::to_python(id);
  if (PyList_Check(scopes.ptr()) && !cp::contains(scopes, key)) cp::append(scopes, key);
}

bool HostWrite::scope_cards_pending() {
  return !c_.session.is_none() && !cp::truthy(py::getattr(c_.session, "_scope_card_shown", py::bool_(true)));
}

void HostWrite::mark_scope_cards_shown() { c_.session.attr("_scope_card_shown") = py::bool_(true); }

bool HostWrite::exec_enabled() { return cp::truthy(field(c_.session, "exec_config")); }

void HostWrite::mark_committed() { c_.session.attr("turn_committed_write") = py::bool_(true); }

void HostWrite::reset_revert_count() {
  if (!c_.session.is_none()) c_.session.attr("_consecutive_reverts") = py::int_(0);
}

std::int64_t HostWrite::raise_revert_count() {
  if (c_.session.is_none()) return 1;
  const std::int64_t n =
      cp::int_arg(py::getattr(c_.session, "_consecutive_reverts", py::int_(0)), "_consecutive_reverts") + 1;
  c_.session.attr("_consecutive_reverts") = py::int_(n);
  return n;
}

void HostWrite::narrate(std::string_view before, std::string_view after) {
  py::object narrate = c_.m.attr("_narrate_write_diff");
  narrate(c_.session, target_, text(before), text(after));
}

// --- the host page files ---

std::vector<std::string> HostWrite::host_page_files() {
  return cp::name_items(c_.m.attr("HOST_PAGE_FILES"), "HOST_PAGE_FILES");
}

std::string HostWrite::module_dir() {
  py::object dir = py::module_::import("os.path").attr("dirname")(c_.m.attr("__file__"));
  return cp::fs_path_arg(dir, "module");
}

}  // namespace colloquy::bind::dispatcher
