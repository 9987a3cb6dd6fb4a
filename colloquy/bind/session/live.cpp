// Shims of the pieces both tool loops call: usage accounting, narration,
// the transcript line, the plan nudge and the interjection queue.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "colloquy/bind/session/kit.h"
#include "colloquy/session/interjections.h"
#include "colloquy/session/loop.h"
#include "colloquy/session/message_walks.h"
#include "colloquy/session/module_values.h"
#include "colloquy/session/narration_log.h"
#include "colloquy/session/usage.h"
#include "colloquy/session/usage_tally.h"
#include "core/py/host_tree.h"
#include "core/py/module_values.h"
#include "core/text.h"

namespace colloquy::bind::chat {

namespace {

namespace ss = colloquy::session;

using cp::count_of;

std::int64_t count_field(py::handle record, const char* name) { return count_of(cp::field_of(record, name)); }

// Read straight from the host record: it is tallied after every request.
// A details record counts when it holds a field: a non-empty map, or an
// attribute object with attributes.
bool has_fields(py::handle record) {
  if (record.is_none()) return false;
  if (PyDict_Check(record.ptr())) return PyDict_Size(record.ptr()) > 0;
  if (py::hasattr(record, "__dict__")) return cp::truthy(record.attr("__dict__"));
  return cp::truthy(record);
}

ss::UsageRecord usage_record(py::handle u) {
  ss::UsageRecord r;
  r.input_tokens = count_field(u, "input_tokens");
  r.prompt_tokens = count_field(u, "prompt_tokens");
  r.output_tokens = count_field(u, "output_tokens");
  r.completion_tokens = count_field(u, "completion_tokens");
  r.cache_read_input_tokens = count_field(u, "cache_read_input_tokens");
  r.prompt_cache_hit_tokens = count_field(u, "prompt_cache_hit_tokens");
  r.cache_creation_input_tokens = count_field(u, "cache_creation_input_tokens");
  if (py::object prompt = cp::field_of(u, "prompt_tokens_details"); has_fields(prompt)) {
    r.prompt_cached_tokens = count_field(prompt, "cached_tokens");
    r.prompt_cache_write_tokens = count_field(prompt, "cache_write_tokens");
  }
  py::object details = cp::field_of(u, "completion_tokens_details");
  if (!has_fields(details)) details = cp::field_of(u, "output_tokens_details");
  if (has_fields(details)) {
    r.has_completion_details = true;
    r.reasoning_tokens = count_field(details, "reasoning_tokens");
    r.thinking_tokens = count_field(details, "thinking_tokens");
  }
  return r;
}

// The tally and the turn's output count are replaced whole, so a polling
// host sees all of one request's counts or none of them.
void tally_usage(const py::object& self, const py::object& u) {
  if (u.is_none()) return;
  const ss::UsageDelta delta = ss::usage_delta(usage_record(u));
  set(self, "usage", ss::usage_tallied<cp::HostTree>(py::dict(self.attr("usage")), delta));
  set(self, "turn_output_tokens", py::int_(count_of(self.attr("turn_output_tokens")) + delta[1]));
}

// One bubble: the text rendered as a final answer is, then one append.
void record_narration(py::module_ m, const py::object& self, const py::object& raw) {
  const std::string stripped = cp::stripped_or_empty(raw);
  if (stripped.empty()) return;
  py::object html = self.attr("index").attr("linkify")(m.attr("md_to_html")(cp::str_of(stripped)));
  const std::int64_t seq = count_of(self.attr("_narration_seq")) + 1;
  set(self, "_narration_seq", py::int_(seq));
  py::dict bubble;
  bubble["seq"] = seq;
  bubble["html"] = html;
  self.attr("live_narration").attr("append")(bubble);
}

py::str transcript_tool_line(const py::object&, const py::object& tc) {
  py::object name = cp::field_of(tc, "name");
  py::object arguments = cp::field_of(tc, "arguments");
  std::optional<std::string> args_text;
  if (!cp::truthy(arguments)) args_text = std::string();
  else if (PyUnicode_Check(arguments.ptr())) args_text = cp::utf8(arguments);
  return cp::str_of(ss::transcript_tool_line(cp::truthy(name) ? cp::shown_text(name) : std::string(), args_text));
}

py::object plan_nudge_message(py::module_ m, const py::object& self, const py::object& executed) {
  if (!cp::truthy(m.attr("PLAN_NUDGE_ENABLED"))) return py::none();
  if (cp::truthy(self.attr("_plan_nudged")) || cp::truthy(self.attr("plan"))) return py::none();
  py::object tools = m.attr("PLAN_NUDGE_TOOLS");
  bool wrote = false;
  for (py::handle call : executed) wrote = wrote || cp::contains(tools, cp::field_of(call, "name"));
  if (!wrote) return py::none();
  set(self, "_plan_nudged", py::bool_(true));
  return message("user", m.attr("PLAN_NUDGE"));
}

// Runs f with the session's interjection lock held.
template <typename F>
void under_lock(const py::object& self, F&& f) {
  cp::with_lock(self.attr("_interject_lock"), std::forward<F>(f));
}

void add_interjection(const py::object& self, const py::object& raw, const py::object& selection) {
  const std::string stripped = cp::stripped_or_empty(raw);
  if (stripped.empty()) return;
  py::dict item;
  item["text"] = cp::str_of(stripped);
  item["selection"] = selection;
  under_lock(self, [&] { self.attr("pending_interjections").attr("append")(item); });
}

// The names a selection refers to: none for an empty one, each element of a
// list, else the one value; each in its text form.
std::vector<std::string> selection_names(py::handle selection) {
  std::vector<std::string> names;
  if (!cp::truthy(selection)) return names;
  if (!PyList_Check(selection.ptr())) return {cp::shown_text(selection)};
  for (py::handle name : selection) names.push_back(cp::shown_text(name));
  return names;
}

class PendingQueue final : public ss::InterjectionQueue {
 public:
  explicit PendingQueue(const py::object& self) : self_(self) {}

  std::optional<std::size_t> take() override {
    under_lock(self_, [&] {
      py::object pending = self_.attr("pending_interjections");
      if (!cp::truthy(pending)) return;
      taken_ = py::list(pending);
      set(self_, "pending_interjections", py::list());
    });
    if (!taken_) return std::nullopt;
    log_ = self_.attr("user_log");
    return taken_->size();
  }

  ss::DrainedInterjection log_item(std::size_t i) override {
    py::handle item = (*taken_)[i];
    py::object said = cp::field_of(item, "text");
    log_.attr("append")(said);
    return {cp::shown_text(said), selection_names(cp::field_of(item, "selection"))};
  }

 private:
  const py::object& self_;
  std::optional<py::list> taken_;
  py::object log_;
};

py::object drain_interjections(const py::object& self) {
  PendingQueue queue(self);
  const std::optional<std::string> said = ss::drain_interjections(queue);
  if (!said) return py::none();
  return message("user", cp::str_of(*said));
}

void append_interjection(const py::object& self, const py::object& interject) {
  py::object messages = self.attr("messages");
  ss::fold_interjection<cp::HostTree>(messages, interject);
}

}  // namespace

void define_loop_constants(py::module_& m) { cp::set_module_values(m, ss::loop_values()); }

void define_loop_pieces(py::module_ m, py::object& cls) {
  define_method(cls, "_tally_usage", &tally_usage, "Adds one response's token usage to the session's totals.",
         py::arg("u"));
  define_method(
      cls, "_record_narration", [m](const py::object& self, const py::object& t) { record_narration(m, self, t); },
      "Posts one narration bubble, rendered as a final answer is; a blank text posts none.", py::arg("text"));
  define_method(cls, "_transcript_tool_line", &transcript_tool_line, "The live transcript's line for one tool call.",
         py::arg("tc"));
  define_method(
      cls, "_plan_nudge_message",
      [m](const py::object& self, const py::object& executed) { return plan_nudge_message(m, self, executed); },
      "The one-shot plan nudge after a round that changed code without a plan, else None.", py::arg("executed"));
  define_method(cls, "add_interjection", &add_interjection, "Queues a message the user sent while a turn runs.",
         py::arg("text"), py::arg("selection") = py::none());
  define_method(cls, "_drain_interjections", &drain_interjections,
         "The queued interjections as one user message (None when there are none), each logged once.");
  define_method(cls, "_append_interjection", &append_interjection,
         "Folds an interjection message into the newest user message, else appends it.", py::arg("interject"));
}

}  // namespace colloquy::bind::chat
