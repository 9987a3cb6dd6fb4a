// Shims of context compaction: the size check at the top of every round,
// with each message's length kept between checks, and the stubbing of old
// tool results.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "colloquy/bind/session/history.h"
#include "colloquy/session/compaction.h"
#include "colloquy/session/summary.h"
#include "colloquy/settings/provider.h"

namespace colloquy::bind::chat {

namespace {

namespace cs = colloquy::session;
namespace se = colloquy::settings;


// Each message's measured length, kept by the message's identity with a
// shallow print of its fields (the message's items, and the items of the
// maps in its lists), so that a message whose content was replaced or whose
// blocks were changed in place (a folded interjection, the moved cache
// marker, a stub) is measured again. The print holds its objects, so an id
// is never reused while its entry lives.
struct SizeCache {
  struct Entry {
    py::object message;
    std::vector<py::object> print;
    std::int64_t length = 0;
  };
  std::unordered_map<PyObject*, Entry> entries;

  static std::vector<py::object> print_of(py::handle msg) {
    std::vector<py::object> out;
    if (!PyDict_Check(msg.ptr())) return out;
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(msg.ptr(), &pos, &key, &value)) {
      out.push_back(py::reinterpret_borrow<py::object>(key));
      out.push_back(py::reinterpret_borrow<py::object>(value));
      if (!PyList_Check(value)) continue;
      out.push_back(py::int_(PyList_GET_SIZE(value)));
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value); ++i) {
        PyObject* item = PyList_GET_ITEM(value, i);
        out.push_back(py::reinterpret_borrow<py::object>(item));
        if (!PyDict_Check(item)) continue;
        PyObject *k = nullptr, *v = nullptr;
        Py_ssize_t at = 0;
        while (PyDict_Next(item, &at, &k, &v)) {
          out.push_back(py::reinterpret_borrow<py::object>(k));
          out.push_back(py::reinterpret_borrow<py::object>(v));
        }
      }
    }
    return out;
  }

  static bool same(const std::vector<py::object>& a, const std::vector<py::object>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].ptr() == b[i].ptr()) continue;
      // Sizes are fresh int objects: compare them by value.
      if (PyLong_CheckExact(a[i].ptr()) && PyLong_CheckExact(b[i].ptr()) &&
          PyObject_RichCompareBool(a[i].ptr(), b[i].ptr(), Py_EQ) == 1)
        continue;
      return false;
    }
    return true;
  }

  Entry measure(py::handle msg) {
    Entry e{py::reinterpret_borrow<py::object>(msg), print_of(msg), 0};
    e.length = static_cast<std::int64_t>(plain_json(msg).size());
    return e;
  }

  // The lengths of every message of the history; entries of messages that
  // left it are dropped.
  std::vector<std::int64_t> lengths(const py::list& messages) {
    std::unordered_map<PyObject*, Entry> next;
    std::vector<std::int64_t> out;
    out.reserve(messages.size());
    for (py::handle msg : messages) {
      auto kept = next.find(msg.ptr());
      if (kept == next.end()) {
        auto old = entries.find(msg.ptr());
        if (old != entries.end() && same(old->second.print, print_of(msg)))
          kept = next.emplace(msg.ptr(), std::move(old->second)).first;
        else
          kept = next.emplace(msg.ptr(), measure(msg)).first;
      }
      out.push_back(kept->second.length);
    }
    entries = std::move(next);
    return out;
  }

  std::int64_t refresh(py::handle msg) {
    Entry e = measure(msg);
    const std::int64_t length = e.length;
    entries.insert_or_assign(msg.ptr(), std::move(e));
    return length;
  }
};

SizeCache& size_cache(const py::object& self) {
  static constexpr const char* kField = "_message_sizes";
  if (py::hasattr(self, kField)) {
    py::object held = self.attr(kField);
    if (PyCapsule_CheckExact(held.ptr()) && PyCapsule_IsValid(held.ptr(), kField))
      return *static_cast<SizeCache*>(PyCapsule_GetPointer(held.ptr(), kField));
  }
  py::capsule held(new SizeCache(), kField, [](PyObject* o) {
    delete static_cast<SizeCache*>(PyCapsule_GetPointer(o, "_message_sizes"));
  });
  set(self, kField, held);
  return *static_cast<SizeCache*>(PyCapsule_GetPointer(held.ptr(), kField));
}

std::vector<cs::MessageFacts> history_facts(const py::object& self, const py::list& messages) {
  const std::vector<std::int64_t> lengths = size_cache(self).lengths(messages);
  std::vector<cs::MessageFacts> facts(lengths.size());
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    py::handle msg = messages[i];
    facts[i].length = lengths[i];
    if (!PyDict_Check(msg.ptr())) continue;
    py::object role = cp::lookup(msg, py::str("role"));
    facts[i].assistant = is_text(role, "assistant");
    facts[i].system = is_text(role, "system");
    py::object content = cp::lookup(msg, py::str("content"));
    facts[i].note = begins_with(content, cs::kSummaryNoteHead) || begins_with(content, cs::kDropNoteHead);
  }
  return facts;
}

py::list history_of(const py::object& self) { return cp::list_arg(self.attr("messages"), "messages"); }

std::string error_text(const py::error_already_set& e) {
  const std::string type = cp::utf8(py::reinterpret_borrow<py::object>(e.type()).attr("__name__"));
  return cs::failure_text(type, cp::utf8(py::str(e.value())));
}

void write_stderr_line(const std::string& line) {
  py::object err = py::module_::import("sys").attr("stderr");
  err.attr("write")(text(line + "\n"));
  if (py::hasattr(err, "flush")) err.attr("flush")();
}

void add_to_transcript(const py::object& self, std::string_view note) {
  set(self, "transcript", text(cp::name_arg(self.attr("transcript"), "transcript") + std::string(note)));
}

void compact_history(const py::object& self) {
  py::list messages = history_of(self);
  const cs::CompactionPlan plan = cs::plan_compaction(history_facts(self, messages));
  if (plan.action == cs::CompactionPlan::Action::none) return;
  if (plan.action == cs::CompactionPlan::Action::stub_only) {
    self.attr("_stub_old_results")(plan.cutoff);
    return;
  }
  const bool live = cp::truthy(colloquy_module().attr("LIVE_TRANSCRIPT"));
  if (live) add_to_transcript(self, cs::kCompactingNote);
  const std::string users = cp::name_arg(self.attr("_user_messages_block")(), "user block");
  py::list old;
  for (std::size_t i = plan.head; i < plan.cut; ++i) old.append(messages[i]);
  std::string summary, error;
  try {
    py::object rendered = self.attr("_render_for_summary")(old);
    summary = cp::name_arg(self.attr("_summarize")(rendered, text(users)), "summary");
    if (summary.empty()) error = "empty summary";
  } catch (py::error_already_set& e) {
    // Only errors of the Exception family are a failed summary; an
    // interrupt or an exit request passes.
    if (!ordinary_error(e)) throw;
    summary.clear();
    error = error_text(e);
  }
  py::object archived = self.attr("_archive_compacted")(old, text(summary));
  std::optional<std::string> archive;
  if (!archived.is_none()) archive = name_text(archived);
  std::string note;
  if (!summary.empty()) {
    note = cs::summary_note(summary, archive, users);
  } else {
    note = cs::drop_note(error, archive, users);
    write_stderr_line(cs::drop_line(error, old.size()));
    if (live) add_to_transcript(self, cs::kDroppedNote);
  }
  if (cp::truthy(self.attr("keep_folded"))) self.attr("folded_messages").attr("extend")(old);
  py::dict record;
  record["role"] = "user";
  record["content"] = text(note);
  py::list replacement;
  replacement.append(record);
  if (PyList_SetSlice(messages.ptr(), static_cast<Py_ssize_t>(plan.head), static_cast<Py_ssize_t>(plan.cut),
                      replacement.ptr()) != 0)
    throw py::error_already_set();
  set(self, "_log_mark", py::int_(py::len(self.attr("user_log"))));
  const std::vector<cs::MessageFacts> after = history_facts(self, messages);
  if (cs::estimate_tokens(after) <= cs::COMPACT_HIGH_TOKENS) return;
  if (const auto cutoff = cs::latest_round(after)) self.attr("_stub_old_results")(*cutoff);
}

void stub_old_results(const py::object& self, const py::object& cutoff_arg) {
  const std::int64_t cutoff = cp::int_arg(cutoff_arg, "cutoff");
  py::list messages = history_of(self);
  SizeCache& sizes = size_cache(self);
  std::vector<std::int64_t> lengths = sizes.lengths(messages);
  py::object key_arg = colloquy_module().attr("_key_arg");
  std::vector<cs::StubCall> calls;
  for (py::handle msg : messages) {
    if (!PyDict_Check(msg.ptr()) || !is_text(cp::lookup(msg, py::str("role")), "assistant")) continue;
    py::object content = cp::lookup(msg, py::str("content"));
    if (content && PyList_Check(content.ptr())) {
      for (py::handle block : content) {
        if (!is_text(field(block, "type"), "tool_use")) continue;
        py::object name = field(block, "name");
        py::object input = field(block, "input");
        calls.push_back({id_key(field(block, "id")), name ? name_text(name) : "?",
                         cp::utf8(key_arg(input ? input : py::none()))});
      }
    }
    py::object entries = cp::lookup(msg, py::str("tool_calls"));
    if (!entries) continue;
    for (py::handle entry : entries) {
      py::object fn = field(entry, "function");
      if (!fn || !cp::truthy(fn)) fn = py::dict();
      py::object name = field(fn, "name");
      py::object args = field(fn, "arguments");
      core::Json input = core::Json::object();
      if (!args || !cp::truthy(args)) {
        // Missing or empty arguments read as "{}".
      } else if (PyUnicode_Check(args.ptr())) {
        try {
          input = core::parse_json(cp::utf8(args));
        } catch (const std::exception&) {
          input = core::Json::object();
        }
      }
      calls.push_back({id_key(field(entry, "id")), name ? name_text(name) : "?", se::key_arg(input)});
    }
  }
  const std::size_t end =
      cutoff <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(cutoff), messages.size());
  std::vector<std::vector<cs::ResultSlot>> results(end);
  std::vector<std::vector<py::object>> targets(end);
  for (std::size_t i = 0; i < end; ++i) {
    py::handle msg = messages[i];
    if (!PyDict_Check(msg.ptr())) continue;
    py::object role = cp::lookup(msg, py::str("role"));
    py::object content = cp::lookup(msg, py::str("content"));
    if (is_text(role, "tool")) {
      results[i].push_back({id_key(cp::lookup(msg, py::str("tool_call_id"))), begins_with(content, cs::STUB_MARK)});
      targets[i].push_back(py::reinterpret_borrow<py::object>(msg));
    } else if (is_text(role, "user") && content && PyList_Check(content.ptr())) {
      for (py::handle block : content) {
        if (!PyDict_Check(block.ptr()) || !is_text(cp::lookup(block, py::str("type")), "tool_result")) continue;
        results[i].push_back({id_key(cp::lookup(block, py::str("tool_use_id"))),
                              begins_with(cp::lookup(block, py::str("content")), cs::STUB_MARK)});
        targets[i].push_back(py::reinterpret_borrow<py::object>(block));
      }
    }
  }
  cs::stub_old_results(lengths, results, calls, cutoff,
                       [&](std::size_t i, const std::vector<std::pair<std::size_t, std::string>>& texts) {
                         for (const auto& [slot, stub] : texts) cp::set_item(targets[i][slot], py::str("content"), text(stub));
                         return sizes.refresh(messages[i]);
                       });
}


}  // namespace

void define_compaction(py::object& cls) {
  method(cls, "_compact_history", &compact_history,
         "Compacts the history when its size estimate is past the high-water mark.");
  method(cls, "_stub_old_results", &stub_old_results, "Blanks old tool-result payloads until the history is small.");
}

}  // namespace colloquy::bind::chat

namespace colloquy::bind {

void define_compaction_limits(py::module_& m) {
  namespace cs = colloquy::session;
  using chat::text;
  m.attr("COMPACT_HIGH_TOKENS") = cs::COMPACT_HIGH_TOKENS;
  m.attr("COMPACT_TAIL_ROUNDS") = cs::COMPACT_TAIL_ROUNDS;
  m.attr("COMPACT_TAIL_MAX_TOKENS") = cs::COMPACT_TAIL_MAX_TOKENS;
  m.attr("COMPACT_LOW_TOKENS") = cs::COMPACT_LOW_TOKENS;
  m.attr("SUMMARY_RESULT_CHARS") = cs::SUMMARY_RESULT_CHARS;
  m.attr("SUMMARY_INPUT_MAX_CHARS") = cs::SUMMARY_INPUT_MAX_CHARS;
  m.attr("SUMMARY_MAX_TOKENS") = cs::SUMMARY_MAX_TOKENS;
  m.attr("USER_LOG_MAX_CHARS") = cs::USER_LOG_MAX_CHARS;
  m.attr("_STUB_MARK") = text(cs::STUB_MARK);
  m.attr("COMPACTION_PROMPT") = text(cs::COMPACTION_PROMPT);
}

}  // namespace colloquy::bind
