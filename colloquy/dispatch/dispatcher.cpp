/*
 * Holds the fixed tables that turn a tool name into a branch and gate, and a branch into an index
 * query with its arguments, along with the texts for calls that cannot be served. dispatch_call
 * asks route_of first, takes gate_refusal's text when the gate does not hold, and otherwise
 * reaches index_query through serve. A name without a route goes to unknown_tool_error, which
 * scores it against the catalogue's names by their common blocks and may suggest the closest. The
 * query table and the name lists are built on first use and not changed afterwards.
 */
#include "colloquy/dispatch/dispatcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <utility>

#include "colloquy/settings/aliasing.h"
#include "colloquy/settings/catalogue.h"
#include "core/quote.h"
#include "core/text.h"

namespace colloquy::dispatch {

namespace {

struct Row {
  std::string_view name;
  Route route;
};

// The table in its test order; rows with several names repeat their route.
constexpr std::array<Row, 36> kRows{{
    {"upgrade_to_pro", {Branch::upgrade_to_pro, Gate::session}},
    {"set_selection", {Branch::set_selection, Gate::none}},
    {"read_reference", {Branch::read_reference, Gate::none}},
    {"update_plan", {Branch::update_plan, Gate::none}},
    {"in_flight_message", {Branch::in_flight_message, Gate::none}},
    {"list_files", {Branch::list_files, Gate::none}},
    {"list_dependencies", {Branch::list_dependencies, Gate::none}},
    {"list_unlisted_files", {Branch::list_unlisted_files, Gate::none}},
    {"list_unresolved_calls", {Branch::list_unresolved_calls, Gate::none}},
    {"list_codeindex_unlisted", {Branch::list_unresolved_calls, Gate::none}},
    {"orvane_grep", {Branch::orvane_grep, Gate::none}},
    {"shell", {Branch::shell, Gate::shell}},
    {"execute_generated_testcase", {Branch::execute_generated_testcase, Gate::exec}},
    {"markup_list_files", {Branch::markup_list_files, Gate::none}},
    {"markup_find_anchor", {Branch::markup_find_anchor, Gate::none}},
    {"markup_get_definition", {Branch::markup_get_definition, Gate::none}},
    {"remember", {Branch::memory, Gate::root}},
    {"recall", {Branch::memory, Gate::root}},
    {"forget", {Branch::memory, Gate::root}},
    {"search_symbols", {Branch::search_symbols, Gate::none}},
    {"skim_source", {Branch::skim_source, Gate::none}},
    {"read_source", {Branch::read_source, Gate::none}},
    {"get_definition", {Branch::get_definition, Gate::none}},
    {"profile", {Branch::profile, Gate::none}},
    {"get_hierarchy", {Branch::get_hierarchy, Gate::none}},
    {"list_external_calls", {Branch::list_external_calls, Gate::none}},
    {"external_calls", {Branch::list_external_calls, Gate::none}},
    {"get_callers", {Branch::get_callers, Gate::none}},
    {"call_tree", {Branch::call_tree, Gate::none}},
    {"trace_path", {Branch::trace_path, Gate::none}},
    {"forwardflow", {Branch::forwardflow, Gate::none}},
    {"backflow", {Branch::backflow, Gate::none}},
    {"execute_from", {Branch::execute_from, Gate::exec}},
    {"check_last_execution", {Branch::check_last_execution, Gate::none}},
    {"edit_lines", {Branch::write, Gate::edit}},
    {"create_file", {Branch::write, Gate::edit}},
}};

// A required key is read from the input with no fallback. An optional one falls back only when the
// key is absent: with may("context", 0) a missing context gives 0, but an explicit null is passed
// on as null.
QueryArg needs(std::string_view key) { return {key, true}; }
QueryArg may(std::string_view key, core::Json fallback = nullptr) { return {key, false, std::move(fallback)}; }

// The branches that forward to one query of the index.
const std::vector<std::pair<Branch, IndexQuery>>& index_queries() {
  // Allocated once and never freed, so the pointers index_query hands out stay valid until the
  // process ends. Two rows spell their argument out: list_unresolved_calls reads "path" when
  // name_or_id is missing or falsy, and skim_source turns any falsy offset, null included, into 0.
  static const auto* table = new std::vector<std::pair<Branch, IndexQuery>>{
      {Branch::list_files, {"list_files", {may("path", "")}}},
      {Branch::list_dependencies, {"list_dependencies", {may("name_or_id")}}},
      {Branch::list_unlisted_files, {"list_unlisted_files", {}}},
      {Branch::list_unresolved_calls, {"list_unresolved_calls", {{"name_or_id", false, nullptr, "path"}}}},
      {Branch::orvane_grep,
       {"grep", {needs("pattern"), may("path"), may("context", 0), may("multiline", false)}}},
      {Branch::markup_list_files, {"markup_list_files", {}}},
      {Branch::markup_find_anchor, {"markup_find_anchor", {needs("query")}}},
      {Branch::markup_get_definition, {"markup_get_definition", {needs("name_or_id")}}},
      {Branch::search_symbols, {"search_symbols", {needs("query")}}},
      {Branch::skim_source, {"skim_source", {needs("name_or_id"), {"offset", false, 0, {}, true}}}},
      {Branch::get_definition, {"get_definition", {needs("name_or_id")}}},
      {Branch::profile, {"profile", {needs("name_or_id")}}},
      {Branch::get_hierarchy, {"get_hierarchy", {needs("name_or_id")}}},
      {Branch::list_external_calls, {"list_external_calls", {may("name_or_id")}}},
      {Branch::get_callers, {"get_callers", {needs("name_or_id")}}},
      {Branch::call_tree,
       {"call_tree", {needs("name_or_id"), may("direction", "forward"), may("include_candidates", false)}}},
      {Branch::trace_path, {"trace_path", {needs("from_name_or_id"), needs("to_name_or_id")}}},
      {Branch::forwardflow, {"forwardflow", {needs("name_or_id")}}},
  };
  return *table;
}

// route_of tries these after the table and gives them the same branch and gate as edit_lines and
// create_file.
constexpr std::array<std::string_view, 2> kMoreWrites{"rollback_edit", "delete_file"};

// The longest common block of a[alo, ahi) and b[blo, bhi): earliest in a,
// then earliest in b, among the longest.
struct Block {
  // i and j index the whole strings, not the ranges searched; size 0 means the ranges share no
  // character.
  std::size_t i, j, size;
};

// Compares every pair of positions but keeps only two rows of run lengths, so time grows with the
// product of the range lengths and memory with b's range alone. Needs blo <= bhi, as the row size
// is an unsigned difference.
Block longest_block(const std::u32string& a, const std::u32string& b, std::size_t alo, std::size_t ahi,
                    std::size_t blo, std::size_t bhi) {
  Block best{alo, blo, 0};
  // run[x + 1]: length of the common run ending at (i, blo + x).
  std::vector<std::size_t> prev(bhi - blo + 1, 0), cur(bhi - blo + 1, 0);
  for (std::size_t i = alo; i < ahi; ++i) {
    for (std::size_t j = blo; j < bhi; ++j) {
      // prev[j - blo] is the run ending one place earlier in both strings. The shift by one leaves
      // slot 0 as a constant zero, so the first column needs no special case.
      const std::size_t k = a[i] == b[j] ? prev[j - blo] + 1 : 0;
      cur[j - blo + 1] = k;
      // The strict comparison keeps the earliest block among equals. A run is known by its end:
      // one of length 3 ending at i = 4 starts at 4 + 1 - 3 = 2.
      if (k > best.size) best = {i + 1 - k, j + 1 - k, k};
    }
    // The old row needs no clearing, because the next pass overwrites every slot but 0, which
    // stays zero.
    std::swap(prev, cur);
  }
  return best;
}

// Counts the characters in common blocks by taking the longest one, then doing the same to its
// left and to its right, so blocks never cross. For "abcd" and "bcde" the block "bcd" starts at 1
// and 0; a range is empty on either side, so the total is 3.
std::size_t matched(const std::u32string& a, const std::u32string& b, std::size_t alo, std::size_t ahi,
                    std::size_t blo, std::size_t bhi) {
  if (alo >= ahi || blo >= bhi) return 0;
  const Block m = longest_block(a, b, alo, ahi, blo, bhi);
  if (m.size == 0) return 0;
  return m.size + matched(a, b, alo, m.i, blo, m.j) + matched(a, b, m.i + m.size, ahi, m.j + m.size, bhi);
}

// next_cp moves `at` forward itself, which is why the loop has no step of its own. Working on code
// points makes a multi-byte character count once in the similarity.
std::u32string code_points(std::string_view s) {
  std::u32string out;
  for (std::size_t at = 0; at < s.size();) out.push_back(core::text::next_cp(s, at));
  return out;
}

// The names come from the settings catalogue, not from the route table. With aliases on, an alias
// replaces the tool's own name in the list, and a tool without one keeps its name. Both lists are
// built on the first call, whichever is asked for.
const std::vector<std::string>& candidate_names(bool aliases_on) {
  static const auto build = [](bool on) {
    std::vector<std::string> names;
    for (const core::Json& list : {settings::chat_tools(), settings::edit_tools(), settings::exec_tools()})
      for (const core::Json& tool : list) {
        const std::string name = tool.at("name").get<std::string>();
        const auto alias = on ? settings::alias_of(name) : std::nullopt;
        names.emplace_back(alias ? std::string(*alias) : name);
      }
    return names;
  };
  static const std::vector<std::string> plain = build(false), aliased = build(true);
  return aliases_on ? aliased : plain;
}

}  // namespace

// Names match exactly, case included, and the first matching row wins.
std::optional<Route> route_of(std::string_view name) {
  for (const Row& row : kRows)
    if (row.name == name) return row.route;
  for (std::string_view write : kMoreWrites)
    if (write == name) return Route{Branch::write, Gate::edit};
  return std::nullopt;
}

// Null means the branch is not a plain index query, and serve then goes on to its own switch.
const IndexQuery* index_query(Branch branch) {
  for (const auto& [served, query] : index_queries())
    if (served == branch) return &query;
  return nullptr;
}

std::string call_failure_text(std::string_view error) {
  return std::string(error) + " -- the tool call failed; check the input shape and retry";
}

std::string unavailable_tool_text(std::string_view name) {
  return "the tool " + std::string(name) + " is not available in this build";
}

// Gives only the length in place of the content: 12 becomes "<12 chars>".
std::string trace_content_text(std::size_t chars) {
  std::string out = std::to_string(chars);
  out.insert(0, 1, '<');
  return out.append(" chars>");
}

// No newline is added, so the caller's line must carry its own. O_APPEND puts the write at the
// file's current end, and a new file is created for its owner only. Neither a failed open nor a
// failed write is reported to the caller.
void append_trace_line(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

std::string_view gate_refusal(Gate gate) {
  switch (gate) {
    case Gate::session: return "no session -- escalation unavailable here";
    case Gate::shell: return "command execution isn't enabled in this session";
    case Gate::exec: return "execution isn't enabled in this session";
    case Gate::root: return "no project root -- memory needs a repo on disk";
    case Gate::edit: return "editing isn't enabled -- relaunch with --edit";
    // gate_holds always passes this gate, so dispatch_call never asks for its refusal.
    case Gate::none: break;
  }
  return "";
}

// Twice the matched characters over both lengths, from 0 to 1: "abcd" and "bcde" give 2 * 3 / 8 =
// 0.75. Two empty texts count as equal, which also avoids dividing by zero. Ties between blocks
// are settled by position in a first, so swapping the arguments can change the result.
double similarity(std::string_view a, std::string_view b) {
  const std::u32string x = code_points(a), y = code_points(b);
  const std::size_t total = x.size() + y.size();
  if (total == 0) return 1.0;
  return 2.0 * static_cast<double>(matched(x, y, 0, x.size(), 0, y.size())) / static_cast<double>(total);
}

// A score equal to the cutoff still qualifies. Equal best scores go to the name that sorts last,
// so the answer does not depend on the order of the candidates.
std::optional<std::string> closest_name(std::string_view word, const std::vector<std::string>& candidates,
                                        double cutoff) {
  std::optional<std::pair<double, std::string>> best;
  for (const std::string& name : candidates) {
    const double r = similarity(name, word);
    if (r < cutoff) continue;
    if (!best || r > best->first || (r == best->first && name > best->second)) best = std::make_pair(r, name);
  }
  if (!best) return std::nullopt;
  return best->second;
}

std::string unknown_tool_error(std::string_view name, bool aliases_on) {
  std::string out = "unknown tool " + std::string(name);
  if (auto hit = closest_name(name, candidate_names(aliases_on))) out += " -- did you mean " + *hit + "?";
  return out;
}

// Swaps each quoted form of the number in the error for the bare digits and copies the rest
// unchanged. The search resumes after the replaced piece and reads only the original text, so what
// was inserted is never matched again.
std::string plain_number_name(std::string_view error, std::string_view number) {
  const std::string quoted = core::text::quoted(number);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = error.find(quoted); at != std::string_view::npos; at = error.find(quoted, from)) {
    out.append(error.substr(from, at - from));
    out.append(number);
    from = at + quoted.size();
  }
  out.append(error.substr(from));
  return out;
}

}  // namespace colloquy::dispatch
