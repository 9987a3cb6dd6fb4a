/*
 * Decides when a history has grown too large and shrinks it through the host. plan_compaction
 * works on message facts alone and picks a cut at the start of a round; compact_history then
 * drives the host through summary, archive and replacement in a fixed order, and falls back to a
 * drop note when no summary comes. Stubbing old tool results is the milder step, used when there
 * is nothing worth summarizing or when the history is still too large afterwards. The remaining
 * functions build the texts and read summaries and tool calls out of JSON.
 */
#include "colloquy/session/compaction.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "colloquy/settings/provider.h"
#include "core/text.h"

namespace colloquy::session {

const std::string_view COMPACTION_PROMPT =
    "You are compacting the working memory of Orvane, a coding agent, partway through a\n"
    "long task. Below is the EARLIER part of its conversation: the user's messages, the\n"
    "agent's replies, and its tool calls and results (results are clipped). The most recent\n"
    "rounds are not shown -- Orvane keeps those word for word. Write the summary that Orvane\n"
    "will continue from, with no other memory of this part. Use these sections, in this order:\n"
    "\n"
    "1. Primary request and intent\n"
    "2. Key technical concepts\n"
    "3. Files and code touched -- file:line and symbol ids (path::qualified#Kind), NO code\n"
    "   bodies: Orvane re-fetches exact source through its index\n"
    "4. Edits applied, with status (applied / rolled back / failed the syntax gate) -- what\n"
    "   is on disk NOW\n"
    "5. Errors and how they were fixed\n"
    "6. Verified vs assumed -- what a tool result or run confirmed vs what was inferred\n"
    "7. Dead ends -- approaches already tried that failed, so they aren't retried\n"
    "8. Plan checklist -- the latest update_plan state, if there is one\n"
    "9. Pending tasks\n"
    "10. Current work and the next step\n"
    "\n"
    "Rules: be specific (names, ids, lines, values, commands). If a file was edited after a\n"
    "tool result about it, mark that fact STALE. If a PREVIOUS SUMMARY appears, fold it in --\n"
    "it covers even earlier work. Lines marked USER may include system-generated notes.\n"
    "The user's messages for the current task and since the last compaction are listed\n"
    "separately below; they are appended after your summary verbatim, so do not copy them out.\n"
    "But earlier user messages appear only inside PREVIOUS SUMMARY, so carry their\n"
    "constraints and decisions into section 1. Keep the whole summary under about 1,500 words;\n"
    "compress finished work to one line each; keep detail only for what is still in\n"
    "progress or pending.\n";

namespace {

namespace t = core::text;

std::string archive_clause(const std::optional<std::string>& archive) {
  return archive ? " The full text is archived at " + *archive + "." : std::string();
}

}  // namespace

// The lengths are summed before the one division, so rounding happens once: 7 and 6 characters
// give 13 / 4 = 3, not 1 + 1. A start past the end gives 0.
std::int64_t estimate_tokens(const std::vector<MessageFacts>& history, std::size_t from) {
  std::int64_t total = 0;
  for (std::size_t i = from; i < history.size(); ++i) total += history[i].length;
  return total / 4;
}

std::optional<std::size_t> latest_round(const std::vector<MessageFacts>& history) {
  // The test reads i before lowering it, so the body sees size - 1 down to 0 and an empty history
  // is never indexed.
  for (std::size_t i = history.size(); i-- > 0;)
    if (history[i].assistant) return i;
  return std::nullopt;
}

CompactionPlan plan_compaction(const std::vector<MessageFacts>& history) {
  CompactionPlan plan;
  // The bound is inclusive: 512,003 characters still estimate to 128,000 tokens and leave the
  // history alone.
  if (estimate_tokens(history) <= COMPACT_HIGH_TOKENS) return plan;
  // A leading system message stays outside the old part, so no cut ever removes it.
  const std::size_t head = !history.empty() && history.front().system ? 1 : 0;
  std::vector<std::size_t> rounds;
  for (std::size_t i = head; i < history.size(); ++i)
    if (history[i].assistant) rounds.push_back(i);
  // Without an assistant message there is no round to cut at. This return also keeps rounds.back()
  // and the subtraction below valid.
  if (rounds.empty()) return plan;
  // The tail is counted in rounds from the end. With rounds starting at 1, 4, 7, 10 and 13, keep
  // is 3 and the tail starts at 7; if that tail is over the token limit, keep drops to 2 and it
  // starts at 10.
  std::size_t keep = std::min<std::size_t>(COMPACT_TAIL_ROUNDS, rounds.size());
  // The tail never shrinks below the latest round.
  while (keep > 1 && estimate_tokens(history, rounds[rounds.size() - keep]) > COMPACT_TAIL_MAX_TOKENS) --keep;
  const std::size_t cut = rounds[rounds.size() - keep];
  // An old part that holds just the note of an earlier compaction would only have a summary
  // summarized again, so it counts as nothing to cut, like an empty one.
  const bool only_a_note = cut == head + 1 && history[head].note;
  if (cut == head || only_a_note) {
    plan.action = CompactionPlan::Action::stub_only;
    // Everything before the latest round may be stubbed, including earlier rounds that the tail
    // would have kept.
    plan.cutoff = rounds.back();
    return plan;
  }
  plan.action = CompactionPlan::Action::summarize;
  plan.head = head;
  plan.cut = cut;
  return plan;
}

std::string failure_text(std::string_view type_name, std::string_view message) {
  const std::string whole = std::string(type_name) + ": " + std::string(message);
  return std::string(t::cp_slice(whole, 0, 200));
}

std::string summary_note(std::string_view summary, const std::optional<std::string>& archive, std::string_view users) {
  return "[CONVERSATION SUMMARY -- the earlier part of this session was compacted to save context." +
         archive_clause(archive) +
         " Re-fetch any code you need through the index; anything marked STALE must be re-read before you rely on "
         "it.]\n\n" +
         std::string(summary) + std::string(users);
}

std::string drop_note(std::string_view error, const std::optional<std::string>& archive, std::string_view users) {
  return "[CONTEXT DROPPED -- the earlier part of this session could not be summarized (" + std::string(error) +
         "), so it was dropped to keep going." + archive_clause(archive) + " Re-fetch whatever you need.]" +
         std::string(users);
}

std::string drop_line(std::string_view error, std::size_t removed) {
  return "orvane: context compaction failed (" + std::string(error) + "); dropped " + std::to_string(removed) +
         " earlier message(s) and continuing";
}

void compact_history(CompactionHost& host) {
  const CompactionPlan plan = plan_compaction(host.facts());
  if (plan.action == CompactionPlan::Action::none) return;
  if (plan.action == CompactionPlan::Action::stub_only) {
    host.stub_old_results(plan.cutoff);
    return;
  }
  // Asked once, so the opening note and a later failure note depend on the same answer.
  const bool live = host.live_transcript();
  if (live) host.add_to_transcript(kCompactingNote);
  // The same block goes into the summary request and into the note that replaces the old part, so
  // it is built once, before the history changes.
  const std::string users = host.user_messages_block();
  host.set_aside(plan.head, plan.cut);
  CompactionHost::Summary summary = host.summarize(users);
  // After these two branches exactly one of text and error is set: an error discards any text that
  // came with it, and an empty text without an error becomes a failure of its own.
  if (!summary.error.empty()) summary.text.clear();
  else if (summary.text.empty()) summary.error = "empty summary";
  // The archive is asked for on failure too, with an empty summary, so the drop note can also name
  // where the removed messages went.
  const std::optional<std::string> archive = host.archive(summary.text);
  std::string note;
  if (!summary.text.empty()) {
    note = summary_note(summary.text, archive, users);
  } else {
    note = drop_note(summary.error, archive, users);
    host.report(drop_line(summary.error, plan.cut - plan.head));
    if (live) host.add_to_transcript(kDroppedNote);
  }
  // Folding has to come before replace_old, which puts the note where the old part stood.
  if (host.keeps_folded()) host.fold_old();
  host.replace_old(note);
  // The facts are read again because the plan's indices and sizes describe the history before the
  // replacement. A tail with large results can still be over the limit, and then only results
  // before its latest round are stubbed.
  const std::vector<MessageFacts> after = host.facts();
  if (estimate_tokens(after) <= COMPACT_HIGH_TOKENS) return;
  if (const auto cutoff = latest_round(after)) host.stub_old_results(*cutoff);
}

std::string summary_request(std::string_view transcript, std::string_view users) {
  std::string out(COMPACTION_PROMPT);
  out += users;
  out += "\n\nTHE EARLIER CONVERSATION:\n\n";
  out += transcript;
  return out;
}

namespace {

// A record that is not an object, a missing key and a value that is not text all give "", so
// callers need a single emptiness test.
std::string stripped_text(const core::Json& record, const char* key) {
  if (!record.is_object()) return "";
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? std::string(core::text::strip(it->get<std::string>())) : "";
}

}  // namespace

std::string openai_summary(const core::Json& message) {
  // Stripping comes first, so content of nothing but whitespace also falls through to the
  // reasoning text.
  std::string out = stripped_text(message, "content");
  return out.empty() ? stripped_text(message, "reasoning_content") : out;
}

std::string anthropic_summary(const core::Json& blocks) {
  std::string joined;
  for (const core::Json& block : blocks) {
    // A block that is not an object has no key to look up; end() stands in for it, and the
    // is_object test below runs before the iterator is read.
    auto type = block.is_object() ? block.find("type") : block.end();
    if (!block.is_object() || type == block.end() || *type != "text") continue;
    if (auto text = block.find("text"); text != block.end() && text->is_string()) joined += text->get<std::string>();
  }
  // Stripping once after the join keeps whitespace at the seams between blocks: "a " and "b" give
  // "a b".
  return std::string(core::text::strip(joined));
}

std::vector<StubCall> stub_calls(const core::Json& calls) {
  std::vector<StubCall> out;
  for (const core::Json& call : calls) {
    // Returns a pointer into the record, or null for a missing key or a record that is not an
    // object, so the lookups below chain without copying.
    const auto at = [](const core::Json& record, const char* key) -> const core::Json* {
      if (!record.is_object()) return nullptr;
      auto it = record.find(key);
      return it == record.end() ? nullptr : &*it;
    };
    const core::Json* id = at(call, "id");
    const core::Json* fn = at(call, "function");
    const core::Json* name = fn ? at(*fn, "name") : nullptr;
    const core::Json* args = fn ? at(*fn, "arguments") : nullptr;
    // Stays an empty object when the arguments are missing, empty or do not parse, so one
    // malformed call still gets a label and does not stop the rest.
    core::Json input = core::Json::object();
    if (args && args->is_string() && !args->get_ref<const std::string&>().empty()) {
      try {
        input = core::parse_json(args->get<std::string>());
      } catch (const std::exception&) {
        input = core::Json::object();
      }
    }
    // Every call yields an entry, with "n" and "?" standing in for an id or name that is not text.
    out.push_back({id && id->is_string() ? id->get<std::string>() : "n",
                   name && name->is_string() ? name->get<std::string>() : "?", colloquy::settings::key_arg(input)});
  }
  return out;
}

// A name "grep" with key "foo" reads "grep(foo) result dropped"; without a key it is the bare
// name, or "tool" when that is empty too.
std::string stub_text(std::string_view name, std::string_view key) {
  std::string head = key.empty() ? std::string(name.empty() ? std::string_view("tool") : name)
                                 : std::string(name) + "(" + std::string(key) + ")";
  return std::string(STUB_MARK) + " " + head + " result dropped to save context -- re-call if you still need it";
}

void stub_old_results(std::vector<std::int64_t> lengths, const std::vector<std::vector<ResultSlot>>& results,
                      const std::vector<StubCall>& calls, std::int64_t cutoff, const ReplaceResults& replace) {
  // The map holds pointers into calls, which must stay unchanged while this function runs.
  std::unordered_map<std::string, const StubCall*> labels;
  for (const StubCall& call : calls) labels[call.id_key] = &call;  // a later call of one id wins
  const auto stub_for = [&](const std::string& id_key) {
    const auto found = labels.find(id_key);
    return found == labels.end() ? stub_text("tool", "") : stub_text(found->second->name, found->second->key);
  };
  std::int64_t total = std::accumulate(lengths.begin(), lengths.end(), std::int64_t{0});
  // The lengths are characters, so the token goal is scaled by 4 to 256,000.
  const std::int64_t target = 4 * COMPACT_LOW_TOKENS;
  // The sign is tested before the cast, since a negative cutoff would turn into a huge unsigned
  // index. lengths needs an entry for each index below end.
  const std::size_t end = cutoff <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(cutoff), results.size());
  for (std::size_t i = 0; i < end; ++i) {
    // Checked between messages, so the results of one message are stubbed together. From a total
    // of 300,000, cutting a first message from 60,000 to 100 gives 240,100, and the next check
    // stops the loop.
    if (total <= target) return;
    std::vector<std::pair<std::size_t, std::string>> texts;
    for (std::size_t slot = 0; slot < results[i].size(); ++slot)
      if (!results[i][slot].stubbed) texts.emplace_back(slot, stub_for(results[i][slot].id_key));
    // Results stubbed by an earlier pass are left out, so a message with nothing else is not
    // rewritten.
    if (texts.empty()) continue;
    const std::int64_t now = replace(i, texts);
    // Only the change in length is applied, which avoids summing again. lengths is this function's
    // own copy, so the caller's sizes stay as they were.
    total += now - lengths[i];
    lengths[i] = now;
  }
}

}  // namespace colloquy::session
