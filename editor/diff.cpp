/*
 * Numbers equal lines alike, so the matching compares integers instead of text. The LineMatcher
 * constructor builds those ids and an index of their places in b; longest_match searches one
 * window, matching_blocks splits around each result, operations turns the gaps between runs into
 * changes, and hunks cuts that list down to changes with context. Searches share the run tables
 * and the row_ counter, so one matcher must not be used from two threads at once. unified_diff
 * prints the hunks, and session_diff calls it for touched files whose text differs from the disk.
 */
#include "editor/diff.h"

#include <algorithm>
#include <cassert>
#include <unordered_map>

#include "core/errors.h"
#include "core/files.h"
#include "core/text.h"

namespace editor {

namespace {

// From this many lines of b on, a line held too often is left out of the index.
constexpr std::size_t kPopularFrom = 200;

}  // namespace

LineMatcher::LineMatcher(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  std::unordered_map<std::string_view, int> ids;
  ids.reserve(b.size());
  b_.reserve(b.size());
  std::vector<std::size_t> count;
  for (std::string_view line : b) {
    auto [it, fresh] = ids.try_emplace(line, static_cast<int>(count.size()));
    if (fresh) count.push_back(0);
    ++count[static_cast<std::size_t>(it->second)];
    b_.push_back(it->second);
  }
  a_.reserve(a.size());
  for (std::string_view line : a) {
    auto it = ids.find(line);
    a_.push_back(it == ids.end() ? -1 : it->second);
  }
  if (b.size() >= kPopularFrom) {
    // With 250 lines the limit is 250 / 100 + 1 = 3, so a line held four times gets count 0 and an
    // empty index range. Its id stays in a_ and b_, which lets longest_match still extend a run
    // over it.
    const std::size_t most = b.size() / 100 + 1;
    for (std::size_t& n : count)
      if (n > most) n = 0;
  }
  // The extra last entry makes index_start_[id + 1] valid for the highest id too. Counts 2, 0, 1
  // give starts 0, 2, 2, 3.
  index_start_.assign(count.size() + 1, 0);
  for (std::size_t id = 0; id < count.size(); ++id) index_start_[id + 1] = index_start_[id] + count[id];
  index_pos_.resize(index_start_.back());
  // Write cursors, one per id. Walking j upwards leaves the positions of an id ascending, which
  // the binary search in longest_match depends on.
  std::vector<std::size_t> fill(index_start_.begin(), index_start_.end() - 1);
  for (std::size_t j = 0; j < b_.size(); ++j) {
    const auto id = static_cast<std::size_t>(b_[j]);
    if (count[id] != 0) index_pos_[fill[id]++] = j;
  }
  for (int s = 0; s < 2; ++s) {
    run_len_[s].assign(b_.size(), 0);
    run_row_[s].assign(b_.size(), 0);
  }
}

LineRun LineMatcher::longest_match(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
  std::size_t besti = alo, bestj = blo, best = 0;
  ++row_;  // the rows of an earlier window never count here
  for (std::size_t i = alo; i < ahi; ++i) {
    // Advances even for a line that b lacks, so the stamps of the row before it no longer equal
    // row - 1 and no run continues across the gap.
    const std::size_t row = ++row_;
    const int id = a_[i];
    if (id < 0) continue;
    const std::size_t cur = row & 1, prev = cur ^ 1;
    const auto first = index_pos_.begin() + static_cast<std::ptrdiff_t>(index_start_[static_cast<std::size_t>(id)]);
    const auto last = index_pos_.begin() + static_cast<std::ptrdiff_t>(index_start_[static_cast<std::size_t>(id) + 1]);
    for (auto p = std::lower_bound(first, last, blo); p != last && *p < bhi; ++p) {
      const std::size_t j = *p;
      // A stamp of row - 1 proves that line i - 1 matched at j - 1 in this same window, so stale
      // lengths need no clearing. A run of 3 ending there becomes 4 here.
      const bool extends = j > 0 && run_row_[prev][j - 1] == row - 1;
      const std::size_t k = (extends ? run_len_[prev][j - 1] : 0) + 1;
      run_len_[cur][j] = k;
      run_row_[cur][j] = row;
      if (k > best) {
        besti = i + 1 - k;
        bestj = j + 1 - k;
        best = k;
      }
    }
  }
  // The index omits popular lines, so a run may have stopped at one; comparing ids directly grows
  // it past them. With no run found, best is 0 at the window's corner, and the forward loop can
  // still match from there. A -1 in a_ never equals an id in b_.
  while (besti > alo && bestj > blo && a_[besti - 1] == b_[bestj - 1]) {
    --besti;
    --bestj;
    ++best;
  }
  while (besti + best < ahi && bestj + best < bhi && a_[besti + best] == b_[bestj + best]) ++best;
  return {besti, bestj, best};
}

std::vector<LineRun> LineMatcher::matching_blocks() {
  struct Window {
    std::size_t alo, ahi, blo, bhi;
  };
  std::vector<Window> todo{{0, a_.size(), 0, b_.size()}};
  std::vector<LineRun> found;
  while (!todo.empty()) {
    const Window w = todo.back();
    todo.pop_back();
    const LineRun m = longest_match(w.alo, w.ahi, w.blo, w.bhi);
    if (m.size == 0) continue;
    found.push_back(m);
    if (w.alo < m.a && w.blo < m.b) todo.push_back({w.alo, m.a, w.blo, m.b});
    if (m.a + m.size < w.ahi && m.b + m.size < w.bhi) todo.push_back({m.a + m.size, w.ahi, m.b + m.size, w.bhi});
  }
  // The stack yields runs out of order. They never overlap and keep the same order in both texts,
  // so sorting by a also sorts by b, as the merge below needs.
  std::sort(found.begin(), found.end(), [](const LineRun& x, const LineRun& y) { return x.a < y.a; });
  std::vector<LineRun> out;
  LineRun run;
  for (const LineRun& next : found) {
    if (run.a + run.size == next.a && run.b + run.size == next.b) {
      run.size += next.size;
      continue;
    }
    if (run.size) out.push_back(run);
    run = next;
  }
  if (run.size) out.push_back(run);
  out.push_back({a_.size(), b_.size(), 0});
  return out;
}

std::vector<LineOp> LineMatcher::operations() {
  std::vector<LineOp> ops;
  // i and j mark the end of the last run; what lies between them and the next run is the change.
  // The closing empty run flushes the tail without adding an equal step.
  std::size_t i = 0, j = 0;
  for (const LineRun& run : matching_blocks()) {
    if (i < run.a && j < run.b) ops.push_back({OpTag::replace, i, run.a, j, run.b});
    else if (i < run.a) ops.push_back({OpTag::erase, i, run.a, j, run.b});
    else if (j < run.b) ops.push_back({OpTag::insert, i, run.a, j, run.b});
    i = run.a + run.size;
    j = run.b + run.size;
    if (run.size) ops.push_back({OpTag::equal, run.a, i, run.b, j});
  }
  return ops;
}

std::vector<std::vector<LineOp>> LineMatcher::hunks(std::size_t context) {
  std::vector<std::vector<LineOp>> out;
  std::vector<LineOp> ops = operations();
  if (ops.empty()) return out;
  if (LineOp& first = ops.front(); first.tag == OpTag::equal) {
    // The inner min keeps the unsigned subtraction from wrapping: with i2 = 2 and context 3 the
    // start is 0, not a huge number.
    first.i1 = std::max(first.i1, first.i2 - std::min(first.i2, context));
    first.j1 = std::max(first.j1, first.j2 - std::min(first.j2, context));
  }
  if (LineOp& last = ops.back(); last.tag == OpTag::equal) {
    last.i2 = std::min(last.i2, last.i1 + context);
    last.j2 = std::min(last.j2, last.j1 + context);
  }
  std::vector<LineOp> hunk;
  for (LineOp op : ops) {
    // With context 3, an equal run of 7 lines closes this hunk with its first 3 and opens the next
    // with its last 3, while a run of 6 stays whole inside one hunk.
    if (op.tag == OpTag::equal && op.i2 - op.i1 > 2 * context) {
      hunk.push_back({OpTag::equal, op.i1, std::min(op.i2, op.i1 + context), op.j1, std::min(op.j2, op.j1 + context)});
      out.push_back(std::move(hunk));
      hunk.clear();
      op.i1 = std::max(op.i1, op.i2 - context);
      op.j1 = std::max(op.j1, op.j2 - context);
    }
    hunk.push_back(op);
  }
  if (!hunk.empty() && !(hunk.size() == 1 && hunk.front().tag == OpTag::equal)) out.push_back(std::move(hunk));
  return out;
}

std::string_view file_name(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

namespace {

// One text's range of a hunk: "s+1" for one line, "s,0" for none (the line
// before the empty span), else "s+1,n".
void append_range(std::string& out, std::size_t start, std::size_t stop) {
  const std::size_t n = stop - start;
  if (n == 1) {
    out += std::to_string(start + 1);
    return;
  }
  out += std::to_string(n == 0 ? start : start + 1);
  out += ',';
  out += std::to_string(n);
}

void append_lines(std::string& out, char prefix, const std::vector<std::string_view>& lines, std::size_t from,
                  std::size_t to) {
  for (std::size_t k = from; k < to; ++k) {
    out += '\n';
    out += prefix;
    out += lines[k];
  }
}

}  // namespace

std::string unified_diff(const std::optional<std::string>& old_text, std::string_view new_text,
                         std::string_view path) {
  const std::vector<std::string_view> a = core::text::splitlines(old_text ? std::string_view(*old_text) : "");
  const std::vector<std::string_view> b = core::text::splitlines(new_text);
  if (a == b) return {};
  LineMatcher matcher(a, b);
  const std::vector<std::vector<LineOp>> hunks = matcher.hunks(3);
  if (hunks.empty()) return {};
  const std::string_view name = file_name(path);
  std::string out;
  out.append("--- a/").append(name).append("\n+++ b/").append(name);
  for (const std::vector<LineOp>& hunk : hunks) {
    out += "\n@@ -";
    append_range(out, hunk.front().i1, hunk.back().i2);
    out += " +";
    append_range(out, hunk.front().j1, hunk.back().j2);
    out += " @@";
    for (const LineOp& op : hunk) {
      if (op.tag == OpTag::equal) {
        append_lines(out, ' ', a, op.i1, op.i2);
        continue;
      }
      if (op.tag != OpTag::insert) append_lines(out, '-', a, op.i1, op.i2);
      if (op.tag != OpTag::erase) append_lines(out, '+', b, op.j1, op.j2);
    }
  }
  return out;
}

std::string session_diff(std::vector<TouchedFile> touched) {
  // std::string compares bytes as unsigned values, which for UTF-8 gives code-point order.
  std::sort(touched.begin(), touched.end(),
            [](const TouchedFile& x, const TouchedFile& y) { return x.path < y.path; });
  std::string out;
  for (const TouchedFile& file : touched) {
    // The host's open() refuses such a name rather than read a shorter one.
    if (file.fs_path.find('\0') != std::string::npos) throw core::ValueError("embedded null byte");
    std::string now;
    try {
      now = core::read_text_strict(file.fs_path);
    } catch (const core::OSError&) {
      // Missing, a directory, refused: the file reads as empty.
    }
    const std::string_view old_text = file.first_text ? std::string_view(*file.first_text) : "";
    if (old_text == now) continue;
    const std::string section = unified_diff(file.first_text, now, file.path);
    // Texts can differ and still split into the same lines; such a file adds neither a section nor
    // a separator.
    if (section.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += section;
  }
  return out;
}

}  // namespace editor
