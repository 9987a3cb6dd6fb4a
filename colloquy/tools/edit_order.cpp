/*
 * Decides the run order for one batch of calls, so that line edits to the same file go lowest
 * lines first. read_edit_call reduces raw arguments to an EditCall, place turns that into a file
 * key and a line range, and bottom_up_edit_order groups the ranges by key, then either refills a
 * group's slots or records refusals. Anchors are located in the files as they are on disk at that
 * moment, so the order has to be computed before any edit of the batch runs.
 */
#include "colloquy/tools/edit_order.h"

#include <algorithm>
#include <unordered_map>

#include "core/errors.h"
#include "core/files.h"
#include "core/text.h"
#include "editor/editor.h"

namespace colloquy::tools {

namespace {

// A call that could be located: its batch index, its file key and the inclusive line range it
// covers, with first <= last.
struct Placement {
  std::size_t call;
  std::string file;
  std::int64_t first, last;
};

// File key -> its text, or none when it cannot be read as UTF-8.
class TextCache {
 public:
  // The reference stays valid while other files are added, because an unordered_map does not move
  // its elements when it rehashes.
  const std::optional<std::string>& text(const std::string& key) {
    auto it = texts_.find(key);
    if (it != texts_.end()) return it->second;
    std::optional<std::string> text;
    try {
      text = core::read_text_strict(key);
    } catch (const core::Error&) {
      text.reset();
    }
    // A failed read is stored as none too, so an unreadable file is tried once per batch.
    return texts_.emplace(key, std::move(text)).first->second;
  }

 private:
  std::unordered_map<std::string, std::optional<std::string>> texts_;
};

std::size_t count_newlines(std::string_view s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

// The lines an anchor addresses: it must occur exactly once.
std::optional<std::pair<std::int64_t, std::int64_t>> anchor_span(const std::string& key, const std::string& anchor,
                                                                 TextCache& cache) {
  // A key starting with "?" stands for a path the editor could not resolve, so there is no text to
  // search.
  if (key.starts_with("?") || anchor.empty()) return std::nullopt;
  const std::optional<std::string>& text = cache.text(key);
  if (!text) return std::nullopt;
  const std::size_t at = text->find(anchor);
  if (at == std::string::npos || text->find(anchor, at + anchor.size()) != std::string::npos) return std::nullopt;
  // With the text "a\nb\nc" and the anchor "b\nc", one newline comes before the match, so first is
  // 2, and the anchor's own newline makes the span 2 to 3.
  const auto first = static_cast<std::int64_t>(1 + count_newlines(std::string_view(*text).substr(0, at)));
  return std::make_pair(first, first + static_cast<std::int64_t>(count_newlines(anchor)));
}

std::optional<Placement> place(std::size_t i, const EditCall& call, const std::string& root,
                               const std::vector<std::string>& known, TextCache& cache) {
  if (!call.edit_lines || !call.placeable) return std::nullopt;
  const editor::Target target = editor::resolve_target(root, call.path, known);
  // An unresolved path is keyed by its spelling, so edits by line number under the same spelling
  // still form a group.
  const std::string key = target.error.empty() ? target.path : "?" + call.path;
  std::int64_t start, end;
  if (!call.anchor.empty()) {
    const auto span = anchor_span(key, call.anchor, cache);
    if (!span) return std::nullopt;
    // An insertion occupies a single line: the anchor's last for insert_after, its first for other
    // modes. Only replace covers the whole span.
    start = call.mode == "insert_after" ? span->second : span->first;
    end = call.mode == "replace" ? span->second : start;
  } else {
    if (!call.start_line) return std::nullopt;
    start = *call.start_line;
    end = call.mode == "replace" ? call.end_line.value_or(start) : start;
  }
  // Reversed bounds are swapped, so start 9 and end 4 cover 4 to 9.
  return Placement{i, key, std::min(start, end), std::max(start, end)};
}

std::string overlap_error(const std::string& path) {
  return "several edits in THIS batch cover overlapping lines of " + path +
         " -- overlapping edits can't be auto-ordered. Make them one per turn (fresh line numbers land between "
         "edits) or use `anchor`.";
}

}  // namespace

BatchOrder bottom_up_edit_order(const std::optional<std::string>& root, const std::vector<std::string>& known_files,
                                const std::vector<EditCall>& calls) {
  BatchOrder out;
  // Starts as the given order; calls that are not placed, or are alone on their file, keep their
  // position.
  for (std::size_t i = 0; i < calls.size(); ++i) out.exec_order.push_back(i);
  if (!root) return out;
  TextCache cache;
  std::vector<Placement> placed;
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (auto p = place(i, calls[i], *root, known_files, cache)) placed.push_back(std::move(*p));
  if (placed.size() < 2) return out;
  // Groups by file key, in order of first appearance; calls in index order.
  std::vector<std::vector<Placement>> groups;
  std::unordered_map<std::string, std::size_t> group_of;
  for (Placement& p : placed) {
    auto [it, added] = group_of.try_emplace(p.file, groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(std::move(p));
  }
  for (std::vector<Placement>& group : groups) {
    if (group.size() < 2) continue;
    // The group's batch positions, taken before the sort while they still ascend. Only these are
    // refilled, so calls outside the group keep their turn.
    std::vector<std::size_t> slots;
    for (const Placement& p : group) slots.push_back(p.call);
    std::stable_sort(group.begin(), group.end(), [](const Placement& a, const Placement& b) { return a.first < b.first; });
    bool overlaps = false;
    // Once sorted by first line, any overlap shows up between some pair of neighbours. Two
    // insertions at the same line count as overlapping too.
    for (std::size_t k = 1; k < group.size(); ++k) overlaps = overlaps || group[k - 1].last >= group[k].first;
    if (overlaps) {
      // The whole group is refused, including members that overlap nothing themselves.
      for (const Placement& p : group) out.errors[p.call] = overlap_error(calls[p.call].path);
      continue;
    }
    for (std::size_t k = 0; k < slots.size(); ++k) out.exec_order[slots[k]] = group[group.size() - 1 - k].call;
  }
  return out;
}

std::map<std::size_t, core::Json> refusal_records(const BatchOrder& order) {
  std::map<std::size_t, core::Json> out;
  for (const auto& [i, message] : order.errors) out[i] = core::Json{{"error", core::text::fsdecode(message)}};
  return out;
}

const std::vector<std::string_view>& edit_arg_keys() {
  static const std::vector<std::string_view> keys{"path", "anchor", "mode", "start_line", "end_line"};
  return keys;
}

const std::vector<std::string_view>& edit_line_keys() {
  static const std::vector<std::string_view> keys{"start_line", "end_line"};
  return keys;
}

EditCall read_edit_call(bool pair, bool edit_lines, const ToolArgs* args) {
  EditCall out;
  out.placeable = pair && (!edit_lines || args != nullptr);
  out.edit_lines = pair && edit_lines;
  // Past this return args cannot be null, since an edit_lines call without a map is already
  // unplaceable.
  if (!out.edit_lines || !out.placeable) return out;
  // Paths as the file system's bytes, as the editor resolves them.
  if (const ArgValue& path = args->get("path"); path.present) out.path = core::text::fsencode(path.text);
  // An anchor or mode that is no text, or a line that no int() takes, places nothing.
  const auto text = [&](const ArgValue& v, std::string& into) {
    if (v.is_text) into = v.text;
    else out.placeable = false;
  };
  if (const ArgValue& anchor = args->get("anchor"); anchor.present && !anchor.none) text(anchor, out.anchor);
  if (const ArgValue& mode = args->get("mode"); mode.present) text(mode, out.mode);
  const auto line = [&](const ArgValue& v) {
    if (!v.integer) out.placeable = false;
    return v.integer;
  };
  if (const ArgValue& start = args->get("start_line"); start.present && !start.none) out.start_line = line(start);
  // Needs the mode read above: end_line matters only to replace, so a bad one elsewhere does not
  // make the call unplaceable.
  if (const ArgValue& end = args->get("end_line"); end.present && out.mode == "replace") out.end_line = line(end);
  return out;
}

}  // namespace colloquy::tools
