// Shims of the summary a compaction asks for: the old part rendered as
// text, the user's own messages, the request, and the archive on disk.
#include <ctime>
#include <optional>
#include <span>
#include <string>

#include "colloquy/bind/session/kit.h"
#include "colloquy/session/archive.h"
#include "colloquy/session/compaction.h"
#include "colloquy/session/requests.h"
#include "colloquy/session/summary.h"
#include "colloquy/session/tree_hosts.h"
#include "core/py/gc.h"
#include "core/py/host_tree.h"
#include "core/py/record_reads.h"

namespace colloquy::bind::chat {

namespace {

namespace cs = colloquy::session;

// How each role's records are read for the summary transcript.
using cp::Read;
// Produces the summary that replaces old history and archives what was removed. The field tables
// say how records are read: render_for_summary applies them to the old messages, and summarize
// applies others to the model's reply. summarize puts the transcript and the user's messages into
// one request and adds its usage to the session's totals. archive_compacted then writes the
// removed records and the summary into the directory that session_dir provides.
constexpr cp::FieldRead kFunction[] = {{"name", Read::shown}, {"arguments", Read::shown_if}};
// The function table is nested here, so kFunction has to be declared first.
constexpr cp::FieldRead kCall[] = {{"id", Read::id}, {"function", Read::filled, kFunction}};
constexpr cp::FieldRead kBlock[] = {
    {"type", Read::text}, {"text", Read::str}, {"id", Read::id}, {"name", Read::shown}, {"input", Read::json}};
constexpr cp::FieldRead kPart[] = {
    {"type", Read::text}, {"content", Read::result}, {"tool_use_id", Read::id}, {"text", Read::str}};
// The content is read twice because it may be a plain text or a list: once as text, and once as
// items under the name "blocks".
constexpr cp::FieldRead kAssistant[] = {{"role", Read::text},
                                        {"content", Read::text},
                                        {"content", Read::items, kBlock, "blocks"},
                                        {"tool_calls", Read::each, kCall}};
constexpr cp::FieldRead kTool[] = {{"role", Read::text}, {"content", Read::result}, {"tool_call_id", Read::id}};
constexpr cp::FieldRead kUser[] = {{"role", Read::text}, {"content", Read::text}, {"content", Read::maps, kPart, "parts"}};
constexpr cp::FieldRead kOther[] = {{"role", Read::text}};

// Picks the table by role. A role outside the three named ones falls to kOther, which reads the
// role and nothing else of the record.
std::span<const cp::FieldRead> record_table(py::handle role) {
  if (is_text(role, "assistant")) return kAssistant;
  if (is_text(role, "tool")) return kTool;
  if (is_text(role, "user")) return kUser;
  return kOther;
}

py::str render_for_summary(const py::object&, const py::object& msgs) {
  core::Json records = core::Json::array();
  for (py::handle rec : msgs) {
    // The type is checked first because the next line reads the record's role as a dict field.
    if (!PyDict_Check(rec.ptr())) cp::wrong_type(rec, "a history record", "dict");
    records.push_back(cp::read_fields(rec, record_table(cp::field_of(rec, "role"))));
  }
  return text(cs::render_for_summary(cs::render_items(std::move(records))));
}

py::str user_messages_block(const py::object& self) { return text(cs::session_user_block<cp::HostTree>(self)); }

// How the summary's reply is read.
constexpr cp::FieldRead kReply[] = {{"content", Read::str}, {"reasoning_content", Read::str}};
constexpr cp::FieldRead kTextBlock[] = {{"type", Read::text}, {"text", Read::str}};
// This is a single entry and not a table, because read_value is given the content itself and not
// the record around it.
constexpr cp::FieldRead kBlocks = {"content", Read::each, kTextBlock};

// Sends one user message in the client's own request form. summary_call picks the form, and
// request.openai decides which endpoint is called and how the reply is read.
py::str summarize(const py::object& self, const py::object& transcript, const py::object& users) {
  py::list messages;
  messages.append(message("user", text(cs::summary_request(cp::name_arg(transcript, "transcript"),
                                                           cp::name_arg(users, "users")))));
  py::object client = self.attr("client");
  const cs::SummaryCall<cp::HostTree> request = cs::summary_call<cp::HostTree>(colloquy_module(), self, messages);
  if (request.openai) {
    py::object response = client.attr("chat").attr("completions").attr("create")(**request.args);
    // The usage may be missing from this reply form, and then nothing is tallied. It is counted
    // before the reply is read, so a reply that fails to parse has still been added to the totals.
    if (py::object usage = cp::present_field(response, "usage")) self.attr("_tally_usage")(usage);
    py::object reply = cp::present_field(py::list(response.attr("choices"))[0], "message");
    return text(cs::openai_summary(cp::read_fields(reply, kReply)));
  }
  py::object response = client.attr("messages").attr("create")(**request.args);
  // Here the usage is read directly, so a response without that attribute raises an error.
  self.attr("_tally_usage")(response.attr("usage"));
  return text(cs::anthropic_summary(cp::read_value(response.attr("content"), kBlocks)));
}

py::object archive_compacted(const py::object& self, const py::object& old, const py::object& summary_arg) {
  py::object dir = self.attr("_session_dir")();
  if (dir.is_none()) return py::none();
  const std::string folder = cp::fs_path_arg(dir, "session directory");
  const std::string summary = cp::name_arg(summary_arg, "summary");
  // The records are turned into JSON while the GIL is held; the write below works on C++ strings
  // and the time alone.
  const std::string archive = plain_json(old);
  const std::time_t now = std::time(nullptr);
  const std::optional<std::string> path =
      cp::nogil([&] { return cs::write_compaction_archive(folder, archive, summary, now); });
  // An archive that was not written gives None instead of an error, so the caller can tell from
  // the result whether a path exists.
  if (!path) return py::none();
  return cp::fs_str(*path);
}

// Returns the session's own resume_dir object once the directory exists. The project's directory
// is ensured first and the session directory after it.
py::object session_dir(const py::object& self) {
  py::object dir = self.attr("resume_dir");
  // With resume off this returns before anything is created on disk.
  if (dir.is_none()) return py::none();
  try {
    colloquy_module().attr("memory").attr("ensure_orvane_dir")(self.attr("index").attr("source_root"));
  } catch (py::error_already_set& e) {
    // An OSError, for example a PermissionError from a read-only disk, is treated like resume
    // being off. Other errors go on to the caller.
    if (!e.matches(PyExc_OSError)) throw;
    return py::none();
  }
  const std::string path = cp::fs_path_arg(dir, "resume_dir");
  if (!cp::nogil([&] { return cs::make_session_dir(path); })) return py::none();
  return dir;
}


}  // namespace

void define_summary(py::object& cls) {
  define_method(cls, "_user_messages_block", &user_messages_block,
         "The user's messages of the current task and since the last compaction, verbatim.");
  define_method(cls, "_render_for_summary", &render_for_summary, "Part of the history as plain text for the summarizer.");
  define_method(cls, "_summarize", &summarize, "One tool-less request for the summary of the old part.");
  define_method(cls, "_archive_compacted", &archive_compacted, "Keeps the removed messages and the summary on disk.");
  define_method(cls, "_session_dir", &session_dir, "The resume directory, made to exist; None when resume is off.");
}

}  // namespace colloquy::bind::chat
