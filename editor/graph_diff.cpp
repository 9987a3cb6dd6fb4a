#include "editor/graph_diff.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "core/quote.h"
#include "core/text.h"

namespace editor {

namespace {

constexpr std::string_view kModuleEnd = "::<module>";
constexpr std::string_view kCssMark = "::css::";
constexpr std::size_t kBlock = 1 << 20;

// Open-addressing index of the distinct entries of one vector, by hash and
// equality.
template <class T, class Eq>
class DistinctIndex {
 public:
  DistinctIndex(const std::vector<T>& items, Eq eq) : items_(items), eq_(eq) {
    std::size_t size = 16;
    while (size < items.size() * 2) size <<= 1;
    mask_ = size - 1;
    slots_.assign(size, kEmpty);
    for (std::size_t k = 0; k < items.size(); ++k) insert(k);
  }

  // The index of the entry equal to `x`, or npos.
  std::size_t find(const T& x) const {
    for (std::size_t s = x.hash & mask_;; s = (s + 1) & mask_) {
      const std::uint32_t k = slots_[s];
      if (k == kEmpty) return npos;
      if (items_[k].hash == x.hash && eq_(items_[k], x)) return k;
    }
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;

  void insert(std::size_t k) {
    const T& x = items_[k];
    for (std::size_t s = x.hash & mask_;; s = (s + 1) & mask_) {
      const std::uint32_t at = slots_[s];
      if (at == kEmpty) {
        slots_[s] = static_cast<std::uint32_t>(k);
        return;
      }
      if (items_[at].hash == x.hash && eq_(items_[at], x)) return;
    }
  }

  const std::vector<T>& items_;
  Eq eq_;
  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
};

// The members of `from` that `other` lacks (duplicates of `from` kept).
template <class T, class Eq>
std::vector<const T*> missing_from(const std::vector<T>& from, const std::vector<T>& other, Eq eq) {
  const DistinctIndex<T, Eq> index(other, eq);
  std::vector<const T*> out;
  for (const T& x : from)
    if (index.find(x) == DistinctIndex<T, Eq>::npos) out.push_back(&x);
  return out;
}

void cut(std::vector<std::string>& texts, std::size_t cap) {
  if (texts.size() > cap) texts.resize(cap);
}

core::Json text_list(std::vector<std::string> texts) {
  core::Json out = core::Json::array();
  for (std::string& t : texts) out.push_back(std::move(t));
  return out;
}

// edge_list: the pairs sorted by full caller, then full callee, each made
// "short caller -> short callee", the first `cap` kept.
core::Json edge_list(std::vector<const EdgePair*> pairs, std::size_t cap) {
  const auto key = [](const EdgePair* p) { return std::pair(p->caller, p->callee); };
  std::sort(pairs.begin(), pairs.end(), [&](const EdgePair* x, const EdgePair* y) { return key(x) < key(y); });
  pairs.erase(std::unique(pairs.begin(), pairs.end(), [&](const EdgePair* x, const EdgePair* y) { return key(x) == key(y); }),
              pairs.end());
  std::vector<std::string> texts;
  for (const EdgePair* p : pairs) {
    if (texts.size() == cap) break;
    texts.push_back(std::string(short_id(p->caller)) + " -> " + std::string(short_id(p->callee)));
  }
  return text_list(std::move(texts));
}

// Short ids of distinct ids, sorted, the first `cap` kept.
core::Json short_list(std::vector<std::string_view> ids, std::size_t cap) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<std::string> texts;
  texts.reserve(ids.size());
  for (std::string_view id : ids) texts.emplace_back(short_id(id));
  std::sort(texts.begin(), texts.end());
  cut(texts, cap);
  return text_list(std::move(texts));
}

// const_values: value id -> value of the module and CSS rule scopes.
std::unordered_map<std::string, std::string_view> const_values(const GraphTables& t) {
  std::unordered_map<std::string, std::string_view> out;
  for (const ValueScope& s : t.scopes) {
    std::string_view base;
    if (core::text::ends_with(s.scope, kModuleEnd)) base = s.scope.substr(0, s.scope.size() - kModuleEnd.size());
    else if (s.scope.find(kCssMark) != std::string_view::npos) base = s.scope;
    else continue;
    for (const auto& [name, value] : s.names) {
      std::string id;
      id.reserve(base.size() + 2 + name.size());
      id.append(base).append("::").append(name);
      out.insert_or_assign(std::move(id), value);
    }
  }
  return out;
}

}  // namespace

std::size_t id_hash(std::string_view id) { return std::hash<std::string_view>{}(id); }

std::string_view GraphTables::keep(std::string_view text) {
  if (text.size() > left_) {
    const std::size_t size = std::max(kBlock, text.size());
    blocks_.push_back(std::make_unique<char[]>(size));
    next_ = blocks_.back().get();
    left_ = size;
  }
  if (!text.empty()) std::memcpy(next_, text.data(), text.size());
  const std::string_view out(next_, text.size());
  next_ += text.size();
  left_ -= text.size();
  return out;
}

bool is_value_scope(std::string_view scope_id) {
  return core::text::ends_with(scope_id, kModuleEnd) || scope_id.find(kCssMark) != std::string_view::npos;
}

std::string_view short_id(std::string_view id) {
  const std::size_t cut = id.find_last_of("/\\");
  return cut == std::string_view::npos ? id : id.substr(cut + 1);
}

core::Json static_diff(const GraphTables& before, const GraphTables& after, std::size_t cap) {
  core::Json out = core::Json::object();

  const auto same_pair = [](const EdgePair& x, const EdgePair& y) { return x.caller == y.caller && x.callee == y.callee; };
  if (auto added = missing_from(after.edges, before.edges, same_pair); !added.empty())
    out["edges_added"] = edge_list(std::move(added), cap);
  if (auto removed = missing_from(before.edges, after.edges, same_pair); !removed.empty())
    out["edges_removed"] = edge_list(std::move(removed), cap);

  const auto same_id = [](const SymbolId& x, const SymbolId& y) { return x.id == y.id; };
  const auto ids_of = [](const std::vector<const SymbolId*>& found) {
    std::vector<std::string_view> ids;
    ids.reserve(found.size());
    for (const SymbolId* s : found) ids.push_back(s->id);
    return ids;
  };
  if (auto added = missing_from(after.symbols, before.symbols, same_id); !added.empty())
    out["symbols_added"] = short_list(ids_of(added), cap);
  if (auto removed = missing_from(before.symbols, after.symbols, same_id); !removed.empty())
    out["symbols_removed"] = short_list(ids_of(removed), cap);

  const auto old_values = const_values(before);
  const auto new_values = const_values(after);
  std::vector<std::string> changed;
  std::vector<std::string_view> only_new, only_old;
  for (const auto& [id, value] : new_values) {
    auto hit = old_values.find(id);
    if (hit == old_values.end()) {
      only_new.push_back(id);
    } else if (hit->second != value) {
      changed.push_back(std::string(short_id(id)) + ": " + core::text::quoted(hit->second) + " -> " +
                        core::text::quoted(value));
    }
  }
  for (const auto& [id, value] : old_values)
    if (!new_values.count(id)) only_old.push_back(id);
  if (!changed.empty()) {
    std::sort(changed.begin(), changed.end());
    cut(changed, cap);
    out["values_changed"] = text_list(std::move(changed));
  }
  if (!only_new.empty()) out["constants_added"] = short_list(std::move(only_new), cap);
  if (!only_old.empty()) out["constants_removed"] = short_list(std::move(only_old), cap);

  if (out.empty()) out["note"] = "no structural change (edit was within existing bodies)";
  return out;
}

}  // namespace editor
