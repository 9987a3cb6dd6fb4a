// The write host's failures, its look-ups of the tool input and the module's
// syntax gate, each found at its call.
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

}  // namespace colloquy::bind::dispatcher
