// Shim of the ask turn: the outside-edit sweep, the orientation cache, the
// question with its prefixes, the per-turn reset and the provider's loop.
#include <optional>
#include <string>

#include "colloquy/bind/session/kit.h"
#include "colloquy/session/turn.h"

namespace colloquy::bind::chat {

namespace {

namespace cs = colloquy::session;

// A cache or checkpoint call of the turn: an ordinary error is no failure of
// the turn (a load that fails is a miss).
template <typename F>
py::object tolerant(F&& call) {
  try {
    return call();
  } catch (py::error_already_set& e) {
    if (!ordinary_error(e)) throw;
    return py::none();
  }
}

// The live fields a cache hit clears, each a new value.
void clear_live_view(const py::object& self) {
  set(self, "pending_selection", py::list());
  set(self, "latest_reasoning", py::str(""));
  set(self, "plan", py::list());
  set(self, "transcript", py::str(""));
  set(self, "live_activity", py::list());
  set(self, "live_narration", py::list());
  set(self, "progress", py::int_(0));
}

void reset_turn_fields(const py::object& self, bool external_edit) {
  set(self, "pending_selection", py::list());
  set(self, "_turn_runtime", py::none());
  set(self, "latest_reasoning", py::str(""));
  set(self, "plan", py::list());
  set(self, "_plan_nudged", py::bool_(false));
  set(self, "transcript", py::str(""));
  set(self, "live_activity", py::list());
  set(self, "_activity_seq", py::int_(0));
  set(self, "progress", py::int_(0));
  set(self, "live_narration", py::list());
  set(self, "_narration_seq", py::int_(0));
  set(self, "turn_output_tokens", py::int_(0));
  set(self, "turn_live_estimate", py::int_(0));
  set(self, "edited_originals", py::dict());
  set(self, "_commit_rechecks", py::int_(0));
  set(self, "_scope_card_shown", py::bool_(false));
  set(self, "_commit_cards_shown", py::bool_(false));
  set(self, "_touched_scopes", py::list());
  set(self, "turn_committed_write", py::bool_(external_edit));
}

py::object ask(py::module_ m, const py::object& self, const py::object& question, const py::object& active_context) {
  bool external_edit = false;
  py::object edit = self.attr("edit_config");
  const bool edit_session = !edit.is_none() && cp::truthy(edit);
  if (edit_session) {
    py::object edit_root = edit["root"];
    if (cp::truthy(m.attr("_signatures_moved")(self, edit_root))) {
      m.attr("_reindex_after_write")(self, self.attr("index"), edit_root);
      external_edit = true;
    }
  }
  tolerant([&] { return m.attr("_maybe_save_incremental_cache")(self); });

  py::object root = self.attr("index").attr("source_root");
  const bool kickoff = question.equal(py::object(m.attr("CHAT_KICKOFF"))) &&
                       (active_context.is_none() || !cp::truthy(active_context)) && !root.is_none() && edit_session;
  py::object sig = py::none();
  py::object root_text = py::none();
  if (kickoff) {
    root_text = cp::fs_str(cp::fs_path_arg(root, "source_root"));
    sig = m.attr("_project_signature")(root_text);
    if (!sig.is_none()) {
      py::object cached = tolerant([&] { return m.attr("_load_orientation_cache")(root_text, self.attr("model_id"), sig); });
      if (!cached.is_none()) {
        clear_live_view(self);
        return cached;
      }
    }
  }

  std::optional<std::string> notice, resume;
  py::object pending = py::getattr(self, "_pending_run_notice", py::none());
  if (!pending.is_none() && cp::truthy(pending)) {
    notice = cp::utf8(py::repr(pending));
    set(self, "_pending_run_notice", py::none());
  }
  py::object context = py::getattr(self, "_resume_context", py::none());
  if (!context.is_none() && cp::truthy(context)) {
    resume = cp::name_arg(context, "_resume_context");
    set(self, "_resume_context", py::none());
  }
  py::object content = question;
  if (notice || resume) content = cp::str_of(cs::question_prefix(resume, notice) + cp::name_arg(question, "question"));

  py::list user_log = self.attr("user_log");
  set(self, "_run_start", py::int_(py::len(user_log)));
  user_log.append(question);
  self.attr("messages").attr("append")(message("user", content));
  reset_turn_fields(self, external_edit);

  set(self, "answering", py::bool_(true));
  py::object answer;
  try {
    const bool openai = py::object(self.attr("provider")).equal(py::str("openai"));
    answer = self.attr(openai ? "_ask_openai" : "_ask_anthropic")();
  } catch (...) {
    set(self, "answering", py::bool_(false));
    self.attr("restore_model")();
    throw;
  }
  set(self, "answering", py::bool_(false));
  self.attr("restore_model")();

  if (kickoff && !sig.is_none())
    tolerant([&] {
      return m.attr("_save_orientation_cache")(root_text, self.attr("model_id"), sig, answer,
                                               self.attr("pending_selection"));
    });
  self.attr("_log_resume_exchange")(question, answer);
  return answer;
}

}  // namespace

void define_ask_turn(py::module_ m, py::object& cls) {
  method(cls, "ask",
         [m](const py::object& self, const py::object& question, const py::object& active_context) {
           return ask(m, self, question, active_context);
         },
         "Answers one user message: one turn of the session.", py::arg("question"),
         py::arg("active_context") = py::none());
}

}  // namespace colloquy::bind::chat
