// JSON values of the engine and the writer with the host's json.dumps layouts.
//
// Values are nlohmann::ordered_json (keys keep insertion order). Tuples and
// sets, which the Python contract needs in a few places, are carried as a
// one-key object whose key is a byte that no UTF-8 text can contain, so no
// real record can be mistaken for them.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace core {

using Json = nlohmann::ordered_json;

// An object's pairs, in order (the ordered map is a vector of them).
using JsonPairs = std::vector<Json::object_t::value_type>;

// Room for one more key. The pairs' keys are const, so the vector's own
// growth would copy every value (a whole table, deeply); this grows by
// copying the keys and moving the values.
inline void reserve_one(JsonPairs& pairs) {
  if (pairs.size() < pairs.capacity()) return;
  JsonPairs bigger;
  bigger.reserve(pairs.capacity() < 4 ? 8 : 2 * pairs.capacity());
  for (auto& p : pairs) bigger.emplace_back(p.first, std::move(p.second));
  pairs.swap(bigger);
}

// Appends a key the caller knows is new, without the ordered map's linear
// key search; returns the value appended.
inline Json& append_key(Json& obj, std::string key, Json value) {
  auto& pairs = static_cast<JsonPairs&>(obj.get_ref<Json::object_t&>());
  reserve_one(pairs);
  pairs.emplace_back(std::move(key), std::move(value));
  return pairs.back().second;
}

Json make_tuple(Json items = Json::array());
Json make_set(Json items = Json::array());
bool is_tuple(const Json& v);
bool is_set(const Json& v);
// The item array of a tuple or set.
const Json& tagged_items(const Json& v);
Json& tagged_items(Json& v);
// An array, a tuple or a set: its items; anything else: nullptr.
const Json* sequence_items(const Json& v);
// The host's truth value (null, false, 0, 0.0, "" and empty containers,
// tuples and sets included, are false).
bool truthy(const Json& v);
// An integer beyond 64 bits, carried exactly as its decimal text (tagged the
// same way); dumps writes its digits, as json.dumps does.
Json make_big_int(std::string decimal);
bool is_big_int(const Json& v);
const std::string& big_int_text(const Json& v);

struct DumpOptions {
  int indent = -1;  // < 0: one line
  std::string item_sep = ", ";
  std::string key_sep = ": ";
  bool ensure_ascii = true;
  bool sort_keys = false;

  // json.dumps(separators=(",", ":"))
  static DumpOptions compact(bool ensure_ascii = true);
  // json.dumps() defaults: ", " and ": "
  static DumpOptions spaced(bool ensure_ascii = true);
  // json.dumps(indent=n): "," and ": "
  static DumpOptions indented(int n, bool ensure_ascii = true);
};

// Byte-identical to json.dumps for the same value and options. Tuples are
// written as arrays; a set raises TypeError, as json.dumps does.
std::string dumps(const Json& v, const DumpOptions& opt = DumpOptions{});
// dumps(v) appended to `out`, laid out as if nested `level` deep (an
// indented layout's lines then start level + 1 indents in).
void dump_append(std::string& out, const Json& v, const DumpOptions& opt, int level = 0);
// The JSON string literal of s.
void write_json_string(std::string& out, std::string_view s, bool ensure_ascii);
// The same literal, ensure_ascii, of text held as n code units of `width`
// bytes each (1, 2 or 4; the host's str storage): a unit that is a lone
// surrogate is written as its own escape.
void write_json_units(std::string& out, const void* units, std::size_t width, std::size_t n);
// repr() of a float.
std::string float_repr(double d);

// Parses JSON text; a syntax error raises ValueError, nesting deeper than
// kMaxWalkDepth RecursionError.
Json parse_json(std::string_view text);

}  // namespace core
