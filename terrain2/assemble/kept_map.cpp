#include "terrain2/assemble/kept_map.h"

#include <algorithm>
#include <functional>
#include <unordered_set>
#include <utility>

#include "terrain2/assemble/layer.h"

namespace terrain2::assemble::incremental {

namespace {

bool same_calls(const FragmentShape& a, const FragmentShape& b) {
  return std::equal(a.external.begin(), a.external.end(), b.external.begin(), b.external.end(),
                    [](const auto& x, const auto& y) { return x.calls == y.calls; });
}

std::size_t entries_in(const FragmentShape& s, Table t) {
  switch (t) {
    case kEdges: return s.edges.size();
    case kRefs: return s.refs.size();
    case kExternal: return s.external.size();
    case kDefs: return s.defs.size();
    case kFlow: return s.flow.size();
    case kTables: break;
  }
  return 0;
}

}  // namespace

void KeptMap::merge(const std::vector<std::string>& keys, FragmentSource& src) {
  const bool same_walk = merged_once_ && keys == walk_;
  merged_once_ = false;  // until this merge is through
  std::array<bool, kTables> rebuild{};
  rebuild.fill(!same_walk);
  bool surface_moved = !same_walk || !surface_;
  reread_.clear();
  const std::vector<char> kept = src.unchanged();
  std::vector<const FragmentShape*> walk(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto it = files_.find(keys[i]);
    if (it != files_.end() && i < kept.size() && kept[i]) {
      walk[i] = &it->second;
      continue;
    }
    FragmentShape made = src.read(i);
    reread_.push_back(static_cast<std::uint32_t>(i));
    if (it == files_.end()) {
      it = files_.emplace(keys[i], std::move(made)).first;
      rebuild.fill(true);
    } else {
      FragmentShape& old = it->second;
      for (std::size_t t = 0; t < kTables; ++t)
        if (!rebuild[t] && !same_keys(old, made, static_cast<Table>(t))) rebuild[t] = true;
      if (old.unresolved != made.unresolved || !same_calls(old, made)) surface_moved = true;
      old = std::move(made);
    }
    walk[i] = &it->second;
  }
  if (!same_walk) {
    const std::unordered_set<std::string_view> current(keys.begin(), keys.end());
    for (auto it = files_.begin(); it != files_.end();) it = current.count(it->first) ? std::next(it) : files_.erase(it);
  }
  walk_shapes_ = std::move(walk);

  for (std::size_t t = 0; t < kTables; ++t) {
    remade_[t] = rebuild[t];
    if (!rebuild[t]) continue;
    const Table table = static_cast<Table>(t);
    merge_table(table, walk_shapes_, merged_);
    auto& stands = stands_[t];
    stands.assign(walk_shapes_.size(), {});
    for (std::size_t i = 0; i < walk_shapes_.size(); ++i) stands[i].assign(entries_in(*walk_shapes_[i], table), 0);
    if (table == kDefs) {
      for (const MergedScope& s : merged_.defs)
        if (s.names.empty()) stands[s.first.file][s.first.entry] = 1;
    } else {
      for (const EntryRef e : merged_.keyed[t]) stands[e.file][e.entry] = 1;
    }
  }
  if (rebuild[kExternal] || surface_moved || !surface_) surface_ = build_third_party(surface_inputs(walk_shapes_, merged_));
  walk_ = keys;
  merged_once_ = true;
}

std::vector<EntryRef> KeptMap::patched(Table t) const {
  std::vector<EntryRef> out;
  const auto& stands = stands_[t];
  for (const std::uint32_t i : reread_) {
    if (i >= stands.size()) continue;
    for (std::size_t j = 0; j < stands[i].size(); ++j)
      if (stands[i][j]) out.push_back({i, static_cast<std::uint32_t>(j)});
  }
  return out;
}

template <class Rows, class Same, class Text, class Make>
std::vector<std::size_t> KeptRows::take_rows(Rows& rows, const std::vector<char>& unchanged, Same&& same, Text&& text,
                                             Make&& make) {
  const auto hash = [](std::string_view t) { return std::hash<std::string_view>{}(t); };
  std::vector<std::size_t> out(rows.size(), npos);
  std::vector<char> taken(last_.size(), 0);
  const auto serves = [&](std::size_t p) { return !taken[p] && p < unchanged.size() && unchanged[p]; };
  const auto take_at = [&](std::size_t i, std::size_t p) {
    if (p >= last_.size() || !serves(p) || !same(last_[p], rows[i])) return false;
    taken[p] = 1;
    out[i] = p;
    return true;
  };
  // The last rows by their texts' hashes, each hash's rows in order; made at
  // the first row not found at its own place.
  std::vector<std::pair<std::size_t, std::size_t>> by_hash;
  bool indexed = false, repeats = false;
  std::string buffer;
  std::size_t next = 0;  // after the last row handed out: rows move in runs
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (take_at(i, i)) {
      next = i + 1;
      continue;
    }
    if (!indexed) {
      by_hash.reserve(last_.size());
      for (std::size_t p = 0; p < last_.size(); ++p) by_hash.emplace_back(hashes_[p], p);
      std::sort(by_hash.begin(), by_hash.end());
      for (std::size_t a = 0; a < by_hash.size() && !repeats; ++a)
        for (std::size_t b = a + 1; b < by_hash.size() && by_hash[b].first == by_hash[a].first && !repeats; ++b)
          repeats = last_[by_hash[a].second] == last_[by_hash[b].second];
      indexed = true;
    }
    // With no text twice among the last rows, the row after the last one
    // handed out is the only one that can match.
    if (!repeats && next != i && take_at(i, next)) {
      next = out[i] + 1;
      continue;
    }
    const std::string_view t = text(rows[i], buffer);
    const std::size_t h = hash(t);
    for (auto it = std::lower_bound(by_hash.begin(), by_hash.end(), std::make_pair(h, std::size_t(0)));
         it != by_hash.end() && it->first == h; ++it) {
      if (!serves(it->second) || last_[it->second] != t) continue;
      taken[it->second] = 1;
      out[i] = it->second;
      next = it->second + 1;
      break;
    }
  }
  // A row handed out again keeps its content's text and hash.
  std::vector<std::string> next_rows(rows.size());
  std::vector<std::size_t> next_hashes(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (out[i] != npos) {
      next_rows[i] = std::move(last_[out[i]]);
      next_hashes[i] = hashes_[out[i]];
    } else {
      next_rows[i] = make(rows[i]);
      next_hashes[i] = hash(next_rows[i]);
    }
  }
  last_ = std::move(next_rows);
  hashes_ = std::move(next_hashes);
  return out;
}

std::vector<std::size_t> KeptRows::take(std::vector<std::string> rows, const std::vector<char>& unchanged) {
  return take_rows(
      rows, unchanged, [](const std::string& last, const std::string& row) { return last == row; },
      [](const std::string& row, std::string&) { return std::string_view(row); },
      [](std::string& row) { return std::move(row); });
}

std::vector<std::size_t> KeptRows::take(const std::vector<std::pair<std::string_view, std::string_view>>& rows,
                                        const std::vector<char>& unchanged) {
  using Row = std::pair<std::string_view, std::string_view>;
  const auto same = [](std::string_view last, const Row& row) {
    return last.size() == row.first.size() + 1 + row.second.size() && last.substr(0, row.first.size()) == row.first &&
           last[row.first.size()] == '\0' && last.substr(row.first.size() + 1) == row.second;
  };
  const auto text = [](const Row& row, std::string& buffer) {
    buffer.assign(row.first).push_back('\0');
    buffer.append(row.second);
    return std::string_view(buffer);
  };
  return take_rows(rows, unchanged, same, text, [](const Row& row) {
    std::string made;
    made.reserve(row.first.size() + 1 + row.second.size());
    made.append(row.first).push_back('\0');
    return made.append(row.second);
  });
}

}  // namespace terrain2::assemble::incremental
