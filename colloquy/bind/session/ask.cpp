// Shim of the ask turn: the session's fields, the module's upkeep and cache
// functions looked up at each call, and the provider's loop as a method of
// the session.
#include <optional>
#include <span>
#include <string>

#include "colloquy/bind/session/kit.h"
#include "colloquy/session/turn_loop.h"
#include "core/py/tolerant.h"

namespace colloquy::bind::chat {

namespace {

namespace ss = colloquy::session;

class SessionTurn final : public ss::AskHost {
 public:
  SessionTurn(py::module_ m, const py::object& self, const py::object& question, const py::object& active_context)
      : m_(std::move(m)), self_(self), question_(question), active_(active_context) {}

  py::object answer;

  bool edit_session() override {
    py::object edit = self_.attr("edit_config");
    if (edit.is_none() || !cp::truthy(edit)) return false;
    root_ = edit["root"];
    return true;
  }
  bool signatures_moved() override { return cp::truthy(m_.attr("_signatures_moved")(self_, root_)); }
  void reindex() override { m_.attr("_reindex_after_write")(self_, self_.attr("index"), root_); }
  void save_incremental_cache() override {
    cp::none_on_error([&] { return m_.attr("_maybe_save_incremental_cache")(self_); });
  }
  bool kickoff_question() override {
    source_root_ = self_.attr("index").attr("source_root");
    return question_.equal(py::object(m_.attr("CHAT_KICKOFF"))) && (active_.is_none() || !cp::truthy(active_)) &&
           !source_root_.is_none();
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
  void set_committed_write(bool external_edit) override {
    set(self_, "turn_committed_write", py::bool_(external_edit));
  }
  std::optional<std::string> take_run_notice() override {
    py::object pending = py::getattr(self_, "_pending_run_notice", py::none());
    if (pending.is_none() || !cp::truthy(pending)) return std::nullopt;
    std::string printed = cp::utf8(py::repr(pending));
    set(self_, "_pending_run_notice", py::none());
    return printed;
  }
  std::optional<std::string> take_resume_context() override {
    py::object context = py::getattr(self_, "_resume_context", py::none());
    if (context.is_none() || !cp::truthy(context)) return std::nullopt;
    std::string resume = cp::name_arg(context, "_resume_context");
    set(self_, "_resume_context", py::none());
    return resume;
  }
  void record_question(const std::optional<std::string>& prefix) override {
    py::object content = question_;
    if (prefix) content = cp::str_of(*prefix + cp::name_arg(question_, "question"));
    py::list user_log = self_.attr("user_log");
    set(self_, "_run_start", py::int_(py::len(user_log)));
    user_log.append(question_);
    self_.attr("messages").attr("append")(message("user", content));
  }
  void set_answering(bool answering) override { set(self_, "answering", py::bool_(answering)); }
  void run_provider_loop() override {
    const bool openai = py::object(self_.attr("provider")).equal(py::str("openai"));
    answer = self_.attr(openai ? "_ask_openai" : "_ask_anthropic")();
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
  py::module_ m_;
  const py::object& self_;
  const py::object& question_;
  const py::object& active_;
  py::object root_, source_root_, root_text_, sig_;
};

py::object ask(py::module_ m, const py::object& self, const py::object& question, const py::object& active_context) {
  SessionTurn turn(std::move(m), self, question, active_context);
  ss::run_ask_turn(turn);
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
  define_method(cls, "ask",
         [m](const py::object& self, const py::object& question, const py::object& active_context) {
           return ask(m, self, question, active_context);
         },
         "Answers one user message: one turn of the session.", py::arg("question"),
         py::arg("active_context") = py::none());
}

}  // namespace colloquy::bind::chat
