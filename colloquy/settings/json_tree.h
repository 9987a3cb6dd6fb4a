// Core values as a tree of maps (objects) and lists (arrays), the view the
// layers' walks over any tree (their templates) take for documents of ours:
// the same operations as the host's view (core/py/host_tree.h), on copies.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "colloquy/settings/provider.h"
#include "core/json.h"

namespace colloquy::settings {

struct JsonTree {
  using Value = core::Json;
  using Key = std::string;

  static bool is_list(const Value& v) { return v.is_array(); }
  static bool is_map(const Value& v) { return v.is_object(); }
  static std::size_t length(const Value& v) { return v.size(); }
  template <class F>
  static void each_entry(const Value& map, F&& f) {
    for (const auto& [k, v] : map.items()) f(k, v);
  }
  static Value get(const Value& map, const Key& key) { return map.at(key); }
  static Value slice(const Value& list, std::size_t k) {
    return Value(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(k));
  }
  static Value with_entry(const Value& map, const Key& key, Value v) {
    Value copy = map;
    copy[key] = std::move(v);
    return copy;
  }
  static std::string key_text(const Key& key) { return key; }

  static Value item(const Value& map, std::string_view key) {
    auto it = map.find(key);
    if (it == map.end()) throw core::KeyError(std::string(key));
    return *it;
  }
  static Value find(const Value& map, std::string_view key) {
    if (!map.is_object()) return nullptr;
    auto it = map.find(key);
    return it == map.end() ? Value() : *it;
  }
  static bool truthy(const Value& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v != 0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return !v.empty();
  }
  static bool has(const Value& container, std::string_view key) {
    if (container.is_object()) return container.contains(key);
    if (!container.is_array()) return false;
    for (const Value& x : container)
      if (x.is_string() && x.get_ref<const std::string&>() == key) return true;
    return false;
  }
  static Value at(const Value& list, std::size_t i) { return list.at(i); }
  // An item equal to v among a list's.
  static bool holds(const Value& list, const Value& v) {
    for (const Value& x : list)
      if (x == v) return true;
    return false;
  }
  static bool is_text(const Value& v) { return v.is_string(); }
  static bool is_number(const Value& v) { return v.is_number() || v.is_boolean(); }
  // A text's own characters; the host's str() of any value.
  static std::string text_of(const Value& v) { return v.get<std::string>(); }
  static std::string shown(const Value& v) { return host_str(v); }
  static Value text(std::string_view s) { return std::string(s); }
  static Value new_map() { return Value::object(); }
  static Value new_list() { return Value::array(); }
  static Value copy_map(const Value& v) { return truthy(v) ? v : Value::object(); }
  static void set(Value& map, std::string_view key, Value v) { map[std::string(key)] = std::move(v); }
  static void append(Value& list, Value v) { list.push_back(std::move(v)); }
  template <class F>
  static void each(const Value& items, F&& f) {
    for (const Value& x : items) f(x);
  }
  template <class F>
  static void each_mut(Value& items, F&& f) {
    for (Value& x : items) f(x);
  }
  // The record itself: the readers look up the keys they need.
  static const Value& fields(const Value& record, std::initializer_list<const char*>) { return record; }
  // A map's entries as an object's attributes.
  static Value attr(const Value& obj, const char* name, Value fallback) {
    auto it = obj.find(name);
    return it == obj.end() ? std::move(fallback) : *it;
  }
  static Value read_attr(const Value& obj, const char* name, Value fallback) { return attr(obj, name, fallback); }
  static bool has_attr(const Value& obj, const char* name) { return obj.contains(name); }
  static void set_attr(Value& obj, const char* name, Value v) { obj[name] = std::move(v); }
  static Value none() { return nullptr; }
  static bool is_none(const Value& v) { return v.is_null(); }
  static Value number(long long n) { return n; }
  static long long integer(const Value& v) { return v.get<long long>(); }
  static Value get_or_none(const Value& map, std::string_view key) { return find(map, key); }
  static bool is_plain_list(const Value& v) { return v.is_array(); }
  static void keep_last(Value& list, std::size_t n) {
    if (list.size() > n) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(n));
  }
  static Value member(const Value& obj, const char* name) { return item(obj, name); }
  static Value boolean(bool b) { return b; }
  static const Value& core(const Value& v) { return v; }
  static const Value& of_core(const Value& v) { return v; }
  static Value find_key(const Value& map, const Value& key) { return find(map, key.get<std::string>()); }
  static void put(Value& map, const Value& key, Value v) { map[key.get<std::string>()] = std::move(v); }
  static bool has_key(const Value& map, const Value& key) { return map.contains(key.get<std::string>()); }
  static bool found(const Value& v) { return !v.is_null(); }
  static std::string shown_or_empty(const Value& v) { return v.is_null() ? std::string() : host_str(v); }
  static std::int64_t whole(const Value& v, const char*) { return v.get<std::int64_t>(); }
  // Whether a value read out of another is that value itself (else a copy).
  static constexpr bool shares = false;
};

}  // namespace colloquy::settings
