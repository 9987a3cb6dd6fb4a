/*
 * Turns a session's old history into plain text for a summary request, and its recent user
 * messages into a numbered block. render_items consumes JSON records and flattens them, in order,
 * into RenderItems; render_for_summary writes one entry per item, ties results to calls by id, and
 * cuts an overlong transcript in the middle. user_messages_block works on the user log alone.
 * Limits are counted in characters, and t::cp_offset converts a count to a byte position before
 * each substr.
 */
#include "colloquy/session/summary.h"

#include <algorithm>
#include <unordered_map>

#include "core/text.h"

namespace colloquy::session {

namespace {

namespace t = core::text;

constexpr std::string_view kMiddleOmitted =
    "\n\n...[middle of the transcript omitted -- too long for one summary request]...\n\n";

// The first n characters of text, then " ...[<rest> more chars]" when it is longer.
std::string cut_with_count(std::string_view text, std::size_t n) {
  const std::size_t length = t::cp_len(text);
  if (length <= n) return std::string(text);
  // Cutting at a character's byte offset keeps a multi-byte character whole. The suffix comes on
  // top of n: 3500 characters cut to 3000 end in " ...[500 more chars]".
  std::string out(text.substr(0, t::cp_offset(text, n)));
  out += " ...[" + std::to_string(length - n) + " more chars]";
  return out;
}

}  // namespace

std::string clip_result(std::string_view text) { return cut_with_count(text, SUMMARY_RESULT_CHARS); }

std::string user_line(std::string_view text) {
  if (t::starts_with(text, kSummaryNoteHead) || t::starts_with(text, kDropNoteHead))
    return "PREVIOUS SUMMARY (covers even earlier work):\n" + std::string(text);
  return "USER: " + std::string(text);
}

namespace {

// The records' texts are moved out of them, never copied: the old part of a
// history is long.
core::Json& field(core::Json& record, const char* key) {
  // Every absent field shares this one null, so callers must not write through the returned
  // reference. Lookups can be chained, since a field of the null is the null again.
  static core::Json none;
  if (!record.is_object()) return none;
  auto it = record.find(key);
  return it == record.end() ? none : *it;
}

// Empties the string it reads, so each text can be taken only once from a record; is() just
// compares and may run before it.
std::string text_or(core::Json& v, std::string_view fallback) {
  return v.is_string() ? std::move(v.get_ref<std::string&>()) : std::string(fallback);
}

bool is(const core::Json& v, std::string_view want) { return v.is_string() && v.get_ref<const std::string&>() == want; }

void assistant_items(core::Json& rec, std::vector<RenderItem>& items) {
  using Kind = RenderItem::Kind;
  if (field(rec, "content").is_string()) items.push_back({Kind::agent_text, text_or(field(rec, "content"), ""), "", ""});
  if (field(rec, "blocks").is_array())
    for (core::Json& block : field(rec, "blocks")) {
      if (is(field(block, "type"), "text")) items.push_back({Kind::agent_text, text_or(field(block, "text"), ""), "", ""});
      else if (is(field(block, "type"), "tool_use"))
        items.push_back({Kind::tool_call, text_or(field(block, "input"), ""), text_or(field(block, "id"), ""),
                         text_or(field(block, "name"), "None")});
    }
  // A null list gives no iterations, so messages without calls need no check here.
  for (core::Json& call : field(rec, "tool_calls")) {
    // With a null function, both lookups below fall back: the name becomes "None" and the
    // arguments stay empty.
    core::Json& fn = field(call, "function");
    items.push_back({Kind::tool_call, text_or(field(fn, "arguments"), ""), text_or(field(call, "id"), ""),
                     text_or(field(fn, "name"), "None")});
  }
}

void user_items(core::Json& rec, std::vector<RenderItem>& items) {
  using Kind = RenderItem::Kind;
  if (field(rec, "content").is_string()) {
    items.push_back({Kind::user_text, text_or(field(rec, "content"), ""), "", ""});
    // Plain string content wins; parts are read only when content is not a string.
    return;
  }
  for (core::Json& part : field(rec, "parts")) {
    if (!part.is_object()) continue;
    if (is(field(part, "type"), "tool_result"))
      items.push_back({Kind::tool_result, text_or(field(part, "content"), ""), text_or(field(part, "tool_use_id"), ""), ""});
    else if (is(field(part, "type"), "text"))
      items.push_back({Kind::user_text, text_or(field(part, "text"), ""), "", ""});
  }
}

}  // namespace

// Takes the records by value because their texts are moved out; a caller that passes an rvalue
// avoids copying the history.
std::vector<RenderItem> render_items(core::Json records) {
  std::vector<RenderItem> items;
  for (core::Json& rec : records) {
    if (!rec.is_object()) continue;
    // A missing or null role becomes "", which matches no branch, so the record adds nothing, as
    // with any role not named below.
    const std::string role = text_or(field(rec, "role"), "");
    if (role == "assistant") assistant_items(rec, items);
    else if (role == "user") user_items(rec, items);
    else if (role == "tool")
      items.push_back({RenderItem::Kind::tool_result, text_or(field(rec, "content"), ""),
                       text_or(field(rec, "tool_call_id"), ""), ""});
  }
  return items;
}

std::string render_for_summary(const std::vector<RenderItem>& items) {
  // Call names seen so far, by id. A result finds its name only if its call came earlier;
  // otherwise the name is left empty. A repeated id takes the latest call's name, and calls
  // without an id share the key "".
  std::unordered_map<std::string, std::string> names;
  std::vector<std::string> entries;
  for (const RenderItem& item : items) {
    switch (item.kind) {
      case RenderItem::Kind::agent_text: {
        // Blank agent text adds no entry, whereas user text is kept even when empty.
        const std::string_view stripped = t::strip(item.text);
        if (!stripped.empty()) entries.push_back("ORVANE: " + std::string(stripped));
        break;
      }
      case RenderItem::Kind::tool_call:
        names[item.id_key] = item.name;
        entries.push_back("TOOL CALL " + item.name + "(" + item.text + ")");
        break;
      case RenderItem::Kind::tool_result: {
        const auto found = names.find(item.id_key);
        entries.push_back("TOOL RESULT " + (found == names.end() ? std::string() : found->second) + ": " +
                          clip_result(item.text));
        break;
      }
      case RenderItem::Kind::user_text:
        entries.push_back(user_line(item.text));
        break;
    }
  }
  std::string joined = t::join(entries, "\n\n");
  const std::size_t length = t::cp_len(joined);
  if (length <= SUMMARY_INPUT_MAX_CHARS) return joined;
  // The end of the transcript gets two thirds of the room. With 500000 characters, the first
  // 133333 and the last 266667 stay and 100000 go. The pieces cannot overlap, because together
  // they equal the limit and the text is longer; the marker is added on top.
  const std::size_t first = SUMMARY_INPUT_MAX_CHARS / 3;
  const std::size_t last = SUMMARY_INPUT_MAX_CHARS - first;
  std::string out(joined.substr(0, t::cp_offset(joined, first)));
  out += kMiddleOmitted;
  out += joined.substr(t::cp_offset(joined, length - last));
  return out;
}

std::string user_messages_block(const std::vector<std::string>& log, std::int64_t run_start, std::int64_t log_mark) {
  // The earlier of the two marks wins, and a negative one counts as 0: run_start 5 and log_mark 3
  // start at index 3.
  const std::int64_t start = std::max<std::int64_t>(0, std::min(run_start, log_mark));
  if (start >= static_cast<std::int64_t>(log.size())) return "";
  std::vector<std::string> lines;
  std::size_t total = 0;
  std::int64_t omitted = 0;
  // Walks from newest to oldest so that the length limit drops the earliest messages.
  for (std::int64_t i = static_cast<std::int64_t>(log.size()) - 1; i >= start; --i) {
    const std::string text = cut_with_count(log[static_cast<std::size_t>(i)], kUserLineMaxChars);
    const std::size_t length = t::cp_len(text);
    // The newest message is kept whatever its length. With three messages of 8000 characters, the
    // third would bring the total to 24000, over 20000, so two stay. Stopping at i = 5 with start
    // = 3 omits indices 3 to 5, which is 3 messages.
    if (!lines.empty() && total + length > USER_LOG_MAX_CHARS) {
      omitted = i + 1 - start;
      break;
    }
    // Numbers are 1-based positions in the whole log, so they do not restart at the block's first
    // line. They are not counted in total.
    lines.push_back(std::to_string(i + 1) + ". " + text);
    total += length;
  }
  std::reverse(lines.begin(), lines.end());
  std::string out = "\n\nUSER MESSAGES, verbatim";
  if (omitted > 0) out += " (" + std::to_string(omitted) + " earliest omitted for length)";
  out += " -- the current task and everything since the last compaction (earlier ones are folded into the summary):\n";
  out += t::join(lines, "\n");
  return out;
}

}  // namespace colloquy::session
