// The write host's look-ups of the tool input, the session, the index and
// the agent module's own functions (the upkeep's reindex and restore, the
// card clip, the aliasing, the narration), each found at its call.
#include "colloquy/bind/dispatch/write_host.h"

#include "core/py/gc.h"

namespace colloquy::bind::dispatcher {

namespace {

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

// --- the root and the target ---

std::string HostWrite::root() { return cp::fs_path_arg(root_, "root"); }

// A creation's or deletion's path: an absolute one as it is, else joined onto
// the root without normalizing.
d::Target HostWrite::joined_target() {
  py::object path = c_.required("path");
  target_ = py::module_::import("os.path").attr("join")(root_, path);
  return d::Target{cp::shown_text(target_), cp::fs_path_arg(target_, "path")};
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

core::Json HostWrite::scope_card(d::ScopeCard card, const core::Json& scope) {
  py::object clip = c_.m.attr("_clip_card");
  const char* query = card == d::ScopeCard::profile ? "profile" : "get_definition";
  return core_value(clip(c_.index.attr(query)(cp::to_python(scope))));
}

std::string HostWrite::alias_text(std::string_view shown) {
  return cp::name_arg(c_.m.attr("_alias_text")(text(shown)), "_alias_text's text");
}

// --- the narration ---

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
