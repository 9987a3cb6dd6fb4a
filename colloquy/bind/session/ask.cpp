// Shim of the ask turn: the session's fields, the module's upkeep and cache
// functions looked up at each call, and the provider's loop as a method of
// the session.
#include <optional>
#include <span>
#include <string>

#include "colloquy/bind/session/kit.h"
#include "colloquy/session/tree_hosts.h"
#include "colloquy/upkeep/later_write.h"
#include "core/py/gc.h"
#include "core/py/host_tree.h"
#include "core/py/own.h"
#include "core/py/tolerant.h"

namespace colloquy::bind::chat {

namespace {

namespace ss = colloquy::session;
namespace up = colloquy::upkeep;

class SessionTurn final : public ss::TreeAskHost<cp::HostTree> {
 public:
  using TreeAskHost::TreeAskHost;

  py::object answer;

  bool signatures_moved() override { return cp::truthy(m_.attr("_signatures_moved")(self_, root_)); }
  void reindex() override {
    replaced_ = self_.attr("index");
    m_.attr("_reindex_after_write")(self_, replaced_, root_);
  }
  void save_incremental_cache() override {
    py::object maybe_save = m_.attr("_maybe_save_incremental_cache");
    // While the checkpoint's flow is the module's own, the turn asks the
    // provider while its file is written, and waits for it before it ends.
    std::optional<up::WritesMayFinishLater> later;
    if (cp::is_own_function(maybe_save, "colloquy", "_maybe_save_incremental_cache") &&
        cp::is_own_function(m_.attr("save_incremental_cache"), "colloquy", "save_incremental_cache"))
      later.emplace();
    cp::none_on_error([&] { return maybe_save(self_); });
  }
  bool project_signature() override {
    root_text_ = cp::fs_str(cp::fs_path_arg(source_root_, "source_root"));
    sig_ = m_.attr("_project_signature")(root_text_);
    return !sig_.is_none();
  }
  bool cached_orientation() override {
    answer = cp::none_on_error([&] { return m_.attr("_load_orientation_cache")(root_text_, self_.attr("model_id"), sig_); });
    return !answer.is_none();
  }
  void reset(std::span<const ss::FieldReset> fields) override { reset_fields(self_, fields); }
  std::optional<std::string> take_run_notice() override {
    py::object pending = py::getattr(self_, "_pending_run_notice", py::none());
    if (pending.is_none() || !cp::truthy(pending)) return std::nullopt;
    std::string printed = cp::utf8(py::repr(pending));
    set(self_, "_pending_run_notice", py::none());
    return printed;
  }
  void run_provider_loop() override {
    const bool openai = py::object(self_.attr("provider")).equal(py::str("openai"));
    py::object loop = self_.attr(openai ? "_ask_openai" : "_ask_anthropic");
    // The index the sweep replaced goes only now: freeing it takes the host's
    // lock for a long stretch, which the provider's call leaves free, and
    // the checkpoint before it gives the lock up at every file step.
    replaced_ = py::object();
    answer = loop();
  }
  void restore_model() override { self_.attr("restore_model")(); }
  void save_orientation() override {
    cp::none_on_error([&] {
      return m_.attr("_save_orientation_cache")(root_text_, self_.attr("model_id"), sig_, answer,
                                                self_.attr("pending_selection"));
    });
  }
  void log_resume_exchange() override { self_.attr("_log_resume_exchange")(question_, answer); }

 private:
  py::object root_text_, sig_;
  py::object replaced_;  // the index before the sweep's refresh
};

py::object ask(py::module_ m, const py::object& self, const py::object& question, const py::object& active_context) {
  SessionTurn turn(std::move(m), self, question, active_context);
  try {
    ss::run_ask_turn(turn);
  } catch (...) {
    cp::nogil(up::wait_for_later_write);
    throw;
  }
  cp::nogil(up::wait_for_later_write);
  return turn.answer;
}

}  // namespace

void reset_fields(const py::object& self, std::span<const ss::FieldReset> fields) {
  for (const ss::FieldReset& field : fields)
    set(self, std::string(field.name).c_str(),
        field.value == ss::Fresh::lock ? py::module_::import("threading").attr("Lock")()
                                       : cp::to_python(ss::fresh_value(field.value)));
}

void define_ask_turn(py::module_ m, py::object& cls) {
  cp::define_module_method(cls, "ask", m, &ask, "Answers one user message: one turn of the session.",
                           py::arg("question"), py::arg("active_context") = py::none());
}

}  // namespace colloquy::bind::chat
