// The bindings' tables. A binding's id is its owner (the defs scope, less a
// trailing "::<module>"), "::" and its name: the tables hold the scope and
// the name (texts the index holds) and spell the id where it is asked for,
// so no id is held as a text of its own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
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

// lower-cased name -> the bindings' places in `bindings`, in append order.
using BindingNames = core::OrderedMap<HeldText, std::vector<std::uint32_t>>;

// The ids of the bindings at `places` of `table`, spelled.
inline std::vector<std::string> binding_ids(const BindingTable& table, const std::vector<std::uint32_t>& places) {
  std::vector<std::string> ids;
  ids.reserve(places.size());
  for (const std::uint32_t at : places) ids.push_back(binding_id(table.entry(at).key));
  return ids;
}

}  // namespace colloquy::index
