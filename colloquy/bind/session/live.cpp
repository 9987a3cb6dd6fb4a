// Shims of the pieces both tool loops call: usage accounting, narration,
// the transcript line, the plan nudge and the interjection queue.
#include <functional>
#include <optional>
#include <string>

#include "colloquy/bind/session/kit.h"
#include "colloquy/session/loop.h"
#include "colloquy/session/message_walks.h"
#include "colloquy/session/module_values.h"
#include "colloquy/session/session_fields.h"
#include "core/py/host_tree.h"
#include "core/py/module_values.h"

namespace colloquy::bind::chat {

namespace {

namespace ss = colloquy::session;

using Tree = cp::HostTree;

// Bridges a session object to the shared turn code for token totals, narration bubbles, transcript
// lines, the plan nudge and messages sent mid-turn. Interjections pass through a locked queue:
// add_interjection puts an item in pending_interjections, drain_interjections turns the waiting
// items into one user message, and append_interjection folds that message into the history. The
// queue is shared with whatever thread adds to it, so adding and draining both go through
// under_lock. define_loop_pieces binds the functions as methods, which the loops look up on the
// session by name.
void tally_usage(const py::object& self, const py::object& u) {
  py::object session = self;
  // py::dict hands back the same object when usage is already a dict, and builds a new one for
  // another mapping.
  ss::tally_usage<Tree>(session, u, [&] { return py::dict(self.attr("usage")); });
}

// One bubble: the text rendered as a final answer is, then one append.
void record_narration(py::module_ m, const py::object& self, const py::object& raw) {
  const std::string stripped = cp::stripped_or_empty(raw);
  // A text such as "  \n" strips to nothing and returns here, before the index or the converter is
  // touched.
  if (stripped.empty()) return;
  py::object session = self;
  // The Markdown becomes HTML first, and linkify then works on that HTML.
  ss::post_narration<Tree>(session, stripped, [&](const std::string& said) {
    return self.attr("index").attr("linkify")(m.attr("md_to_html")(cp::str_of(said)));
  });
}

py::str transcript_tool_line(const py::object&, const py::object& tc) {
  return cp::str_of(ss::transcript_line_of<Tree>(tc));
}

py::object plan_nudge_message(py::module_ m, const py::object& self, const py::object& executed) {
  py::object session = self;
  return ss::plan_nudge_message<Tree>(m, session, executed);
}

// Runs f with the session's interjection lock held.
template <typename F>
void under_lock(const py::object& self, F&& f) {
  // The lock is read from the session at each call, so adders and the drain meet on the same
  // object.
  cp::with_lock(self.attr("_interject_lock"), std::forward<F>(f));
}

void add_interjection(const py::object& self, const py::object& raw, const py::object& selection) {
  const std::string stripped = cp::stripped_or_empty(raw);
  if (stripped.empty()) return;
  // The item is built before the lock is taken, which leaves just the append inside it.
  py::dict item;
  item["text"] = cp::str_of(stripped);
  item["selection"] = selection;
  under_lock(self, [&] { self.attr("pending_interjections").attr("append")(item); });
}

class PendingQueue final : public ss::TreeInterjectionQueue<Tree> {
 public:
  using TreeInterjectionQueue::TreeInterjectionQueue;

  // The chat:: prefix is needed: inside the class the plain name would find this member, not the
  // free function that takes the lock.
  void under_lock(const std::function<void()>& f) override { chat::under_lock(self_, f); }
};

py::object drain_interjections(const py::object& self) {
  PendingQueue queue(self);
  const std::optional<std::string> said = ss::drain_interjections(queue);
  // With no value the caller gets None, which fold_interjections in the turn host tests before it
  // appends.
  if (!said) return py::none();
  return message("user", cp::str_of(*said));
}

void append_interjection(const py::object& self, const py::object& interject) {
  py::object messages = self.attr("messages");
  ss::fold_interjection<Tree>(messages, interject);
}

}  // namespace

void define_loop_constants(py::module_& m) { cp::set_module_values(m, ss::loop_values()); }

void define_loop_pieces(py::module_ m, py::object& cls) {
  define_method(cls, "_tally_usage", &tally_usage, "Adds one response's token usage to the session's totals.",
         py::arg("u"));
  cp::define_module_method(cls, "_record_narration", m, &record_narration,
      "Posts one narration bubble, rendered as a final answer is; a blank text posts none.", py::arg("text"));
  define_method(cls, "_transcript_tool_line", &transcript_tool_line, "The live transcript's line for one tool call.",
         py::arg("tc"));
  cp::define_module_method(cls, "_plan_nudge_message", m, &plan_nudge_message,
      "The one-shot plan nudge after a round that changed code without a plan, else None.", py::arg("executed"));
  define_method(cls, "add_interjection", &add_interjection, "Queues a message the user sent while a turn runs.",
         py::arg("text"), py::arg("selection") = py::none());
  define_method(cls, "_drain_interjections", &drain_interjections,
         "The queued interjections as one user message (None when there are none), each logged once.");
  define_method(cls, "_append_interjection", &append_interjection,
         "Folds an interjection message into the newest user message, else appends it.", py::arg("interject"));
}

}  // namespace colloquy::bind::chat
