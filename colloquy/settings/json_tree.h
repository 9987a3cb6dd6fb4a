// Core values as a tree of maps (objects) and lists (arrays), the view the
// layers' walks over any tree (their templates) take for documents of ours:
// the same operations as the host's view (core/py/host_tree.h), on copies.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  // A map's entry, null when absent or for another value.
  static Value field(const Value& record, const char* name) { return find(record, name); }
  static bool text_is(const Value& v, std::string_view want) {
    return v.is_string() && v.get_ref<const std::string&>() == want;
  }
  static bool is_growable(const Value& v) { return v.is_array(); }
  static void erase(Value& map, const Value& key) {
    if (map.is_object()) map.erase(key.get<std::string>());
  }
  // Texts joined; another pair is refused.
  static Value concat(const Value& a, const Value& b) {
    if (!a.is_string() || !b.is_string()) throw core::TypeError("can only concatenate texts");
    return a.get<std::string>() + b.get<std::string>();
  }
  template <class F>
  static void with_last(Value& list, F&& f) {
    if (list.is_array() && !list.empty()) f(list.back());
  }
  template <class F>
  static void with_field(Value& record, const char* name, F&& f) {
    if (record.is_object() && record.contains(name)) return f(record[name]);
    Value none;
    f(none);
  }
  template <class F>
  static void with_at(Value& list, std::size_t i, F&& f) {
    f(list.at(i));
  }
  static bool begins_with(const Value& v, std::string_view prefix) {
    return v.is_string() && v.get_ref<const std::string&>().starts_with(prefix);
  }
  // The key an id is matched by: "n" for none, "s" and a text's own
  // characters, else "r" and the value shown.
  static std::string id_key(const Value& id) {
    if (id.is_null()) return "n";
    if (id.is_string()) return "s" + id.get<std::string>();
    return "r" + host_str(id);
  }
  template <class F>
  static void each_item(Value& items, F&& f) {
    each_mut(items, std::forward<F>(f));
  }
  // A count: a number's whole part, 0 for a flag or another value.
  static std::int64_t count(const Value& v) {
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) return static_cast<std::int64_t>(v.get<double>());
    return 0;
  }
  static Value number(std::int64_t n) { return n; }
  static Value find_at(const Value& map, const Value& key) { return find(map, key.get_ref<const std::string&>()); }
  static void put(Value& map, const Value& key, Value v) { map[key.get<std::string>()] = std::move(v); }

  // Entries by key; a missing key or null alike an absent value.
  static void put(Value& map, const Key& key, Value v) { map[key] = std::move(v); }
  static void drop(Value& map, const Key& key) { map.erase(key); }
  static Value find_at(const Value& map, const Key& key) { return find(map, key); }
  static bool is_present(const Value& v) { return !v.is_null(); }
  static bool is_text_of(const Value& v, const char* s) { return v.is_string() && v.get_ref<const std::string&>() == s; }
  static Value path(const std::string& bytes) { return bytes; }
  static std::vector<std::string> path_items(const Value& items) { return items.get<std::vector<std::string>>(); }
  static Value flag(bool b) { return b; }
  static Value copy_or_same(const Value& v) { return v; }
  static Value nth(const Value& v, std::size_t i) { return v.at(i); }
  static bool equal(const Value& a, const Value& b) { return a == b; }
  static Key key_of(const Value& v) { return v.get<std::string>(); }

  // Keys that are values (texts), removal, sets (lists of distinct values),
  // and core values as they are.
  static bool has_key(const Value& map, const Value& key) {
    return map.is_object() && key.is_string() && map.contains(key.get_ref<const std::string&>());
  }
  static Value item_of(const Value& map, const Value& key) { return item(map, key.get_ref<const std::string&>()); }
  static Value find_of(const Value& map, const Value& key) {
    return key.is_string() ? find(map, key.get_ref<const std::string&>()) : Value();
  }
  static void remove(Value& map, std::string_view key) {
    if (map.is_object()) map.erase(std::string(key));
  }
  static void set_in(Value& map, const Value& key, std::string_view field, Value v) {
    map.at(key.get_ref<const std::string&>())[std::string(field)] = std::move(v);
  }
  static void remove_in(Value& map, const Value& key, std::string_view field) {
    Value* record = key.is_string() && map.is_object() && map.contains(key.get_ref<const std::string&>())
                        ? &map[key.get_ref<const std::string&>()]
                        : nullptr;
    if (record && record->is_object()) record->erase(std::string(field));
  }
  static Value take(Value& map, std::string_view key) {
    Value v = find(map, key);
    if (!v.is_null()) map.erase(std::string(key));
    return v;
  }
  static Value new_set() { return Value::array(); }
  static void add(Value& set, const Value& v) {
    if (!holds(set, v)) set.push_back(v);
  }
  static Value json(const core::Json& j) { return j; }
  // A map's value under key (null when there is none); keys made once and a
  // pair as a key (its JSON text).
  static Value map_field(const Value& v, const char* key) { return find(v, key); }
  static Key key(std::string_view s) { return std::string(s); }
  static std::string name_of(const Key& key, const char*) { return key; }
  static std::string label(const Value& v) { return v.is_null() ? std::string() : shown(v); }
  static const Value& as_json(const Value& v) { return v; }
  static Key pair(const Value& a, const Value& b) { return Value::array({a, b}).dump(); }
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
  static std::string shown_or_empty(const Value& v) { return v.is_null() ? std::string() : host_str(v); }
  static std::int64_t whole(const Value& v, const char*) { return v.get<std::int64_t>(); }
  // Whether a value read out of another is that value itself (else a copy).
  static constexpr bool shares = false;
  static Value list_of(std::vector<Value>& items) {
    Value out = Value::array();
    for (Value& v : items) out.push_back(std::move(v));
    items.clear();
    return out;
  }
  static std::string strict_text(const Value& v, const char* what) {
    if (!v.is_string()) throw core::TypeError(std::string(what) + " must be str");
    return v.get<std::string>();
  }
  static Value map_arg(const Value& v, const char* what) {
    if (!v.is_object()) throw core::TypeError(std::string(what) + " must be a dict");
    return v;
  }
  static Value drop_outside(Value& map, const Value& keep) {
    Value gone = new_set();
    for (auto it = map.begin(); it != map.end();) {
      if (holds(keep, it.key())) {
        ++it;
      } else {
        add(gone, it.key());
        it = map.erase(it);
      }
    }
    return gone;
  }

  static bool is_int(const Value& v) { return v.is_number_integer(); }
  static std::string type_name(const Value& v) { return v.type_name(); }
  // Copies are the same value when they are equal; a fingerprint of the
  // value's text.
  static bool same(const Value& a, const Value& b) { return a == b; }
  static std::optional<std::uint64_t> fingerprint(const Value& v) { return std::hash<std::string>{}(v.dump()); }


  // A number as a real: a whole number within 64 bits or a real; none for a
  // flag or any other value.
  static std::optional<double> real(const Value& v) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
  }
  // A value as a core value: itself.
  static const Value& core_or_shown(const Value& v) { return v; }
};

}  // namespace colloquy::settings
