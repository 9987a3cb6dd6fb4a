// The bindings' tables. A binding's id is its owner (the defs scope, less a
// trailing "::<module>"), "::" and its name: the tables hold the scope and
// the name (texts the index holds) and spell the id where it is asked for,
// so no id is held as a text of its own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "colloquy/index/id_lists.h"
#include "core/ordered.h"

namespace colloquy::index {

// One entry of `bindings`: the defs scope, the name as spelled there (the
// defs table's key and the index's own text).
struct Binding {
  HeldText scope;
  HeldText name;
};

inline constexpr std::string_view kModuleScopeSuffix = "::<module>";

// The part of a binding's id before its "::".
inline std::string_view binding_owner(std::string_view scope) {
  return scope.ends_with(kModuleScopeSuffix) ? scope.substr(0, scope.size() - kModuleScopeSuffix.size()) : scope;
}

// The binding's id, spelled.
inline std::string binding_id(const Binding& b) {
  const std::string_view owner = binding_owner(b.scope), name = b.name;
  std::string id;
  id.reserve(owner.size() + 2 + name.size());
  id.append(owner).append("::").append(name);
  return id;
}

// What `bindings` is looked up by: an id's text, or a binding's scope and
// name (the form a key is made of).
class BindingKey {
 public:
  BindingKey(const Binding& b) : binding_(&b) {}               // NOLINT: reads as its id
  BindingKey(const std::string& text) : text_(text) {}        // NOLINT
  BindingKey(std::string_view text) : text_(text) {}          // NOLINT
  BindingKey(const char* text) : text_(text) {}               // NOLINT
  // The binding a key is made of; std::logic_error for a mere text.
  const Binding& binding() const {
    if (binding_ == nullptr) throw std::logic_error("a binding key must be made of a binding");
    return *binding_;
  }
  std::size_t hash() const {
    if (binding_ == nullptr) return std::hash<std::string_view>{}(text_);
    thread_local std::string spelled;
    spell(spelled);
    return std::hash<std::string_view>{}(spelled);
  }
  bool operator==(const BindingKey& o) const {
    if (binding_ == nullptr && o.binding_ == nullptr) return text_ == o.text_;
    if (binding_ == nullptr) return o.spells(text_);
    if (o.binding_ == nullptr) return spells(o.text_);
    return binding_id(*binding_) == binding_id(*o.binding_);
  }

 private:
  // Whether this binding's id is `text`, compared in its parts.
  bool spells(std::string_view text) const {
    const std::string_view owner = binding_owner(binding_->scope), name = binding_->name;
    return text.size() == owner.size() + 2 + name.size() && text.starts_with(owner) &&
           text.substr(owner.size(), 2) == "::" && text.ends_with(name);
  }
  void spell(std::string& out) const {
    const std::string_view owner = binding_owner(binding_->scope), name = binding_->name;
    out.assign(owner).append("::").append(name);
  }

  std::string_view text_;
  const Binding* binding_ = nullptr;
};

}  // namespace colloquy::index

// A binding's key is its scope and name, looked up by the id they spell.
template <>
struct core::KeyTraits<colloquy::index::Binding> {
  using View = colloquy::index::BindingKey;
  static View view(const colloquy::index::Binding& k) { return View(k); }
  static colloquy::index::Binding make(const View& v) { return v.binding(); }
  static std::size_t hash(const View& v) { return v.hash(); }
};

namespace colloquy::index {

// binding id -> its binding, in the order of first assignment (a later
// binding of the same id replaces the value; the key is the first's).
using BindingTable = core::OrderedMap<Binding, Binding>;

// lower-cased name -> the bindings' places in `bindings`, in append order:
// each name's places a run of one array (a name costs two words, a place
// one half), the names in the order of their first places.
class BindingNames {
 public:
  using Places = std::span<const std::uint32_t>;
  BindingNames() = default;
  // Made of each name (a held text) and a place of it, in append order.
  explicit BindingNames(const std::vector<std::pair<const std::string*, std::uint32_t>>& named) {
    std::vector<std::uint32_t> name_of;  // each appended place's run
    name_of.reserve(named.size());
    for (const auto& [name, at] : named) {
      const auto [run, fresh] = runs_.try_emplace(*name);
      if (fresh) run->first = static_cast<std::uint32_t>(runs_.size() - 1);  // the run's own place, for now
      name_of.push_back(run->first);
      ++run->size;
    }
    std::vector<std::uint32_t> next;  // each run's next free place
    next.reserve(runs_.size());
    std::uint32_t begin = 0;
    for (auto& [name, run] : runs_) {
      next.push_back(run.first = begin);
      begin += run.size;
    }
    places_.resize(named.size());
    for (std::size_t i = 0; i < named.size(); ++i) places_[next[name_of[i]]++] = named[i].second;
  }

  std::size_t size() const { return runs_.size(); }
  bool empty() const { return runs_.empty(); }
  // The places of a name, or nullopt.
  std::optional<Places> find(std::string_view name) const {
    const Run* run = runs_.find(name);
    return run == nullptr ? std::nullopt : std::optional<Places>(places(*run));
  }

  class const_iterator {
   public:
    const_iterator(const BindingNames& names, std::size_t at) : names_(&names), at_(at) {}
    std::pair<const std::string&, Places> operator*() const {
      const auto& e = names_->runs_.entry(at_);
      return {e.key.str(), names_->places(e.value)};
    }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator!=(const const_iterator& o) const { return at_ != o.at_; }

   private:
    const BindingNames* names_;
    std::size_t at_;
  };
  const_iterator begin() const { return const_iterator(*this, 0); }
  const_iterator end() const { return const_iterator(*this, runs_.size()); }

 private:
  struct Run {
    std::uint32_t first = 0, size = 0;
  };
  Places places(const Run& run) const { return Places(places_.data() + run.first, run.size); }

  core::OrderedMap<HeldText, Run> runs_;
  std::vector<std::uint32_t> places_;
};

// The ids of the bindings at `places` of `table`, spelled.
inline std::vector<std::string> binding_ids(const BindingTable& table, std::span<const std::uint32_t> places) {
  std::vector<std::string> ids;
  ids.reserve(places.size());
  for (const std::uint32_t at : places) ids.push_back(binding_id(table.entry(at).key));
  return ids;
}

}  // namespace colloquy::index
