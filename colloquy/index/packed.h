// A JSON value packed into one block of bytes: a tag byte per value,
// counts, lengths and integers as varints, texts inline (a member key the
// map's records use over and over as its place in one fixed list; a text
// that begins a text the block's owner holds, as a view of it), each
// container's body length ahead of it so a reader steps over it at once. A row kept so
// costs a fraction of a tree of nodes; it is read through views, and made a
// whole value only where a query hands one out or walks it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/json.h"

namespace colloquy::index {

using core::Json;

// A value inside a packed block; good while the block lives.
class PackedView {
 public:
  explicit PackedView(const unsigned char* at) : at_(at) {}

  Json::value_t type() const;
  bool is_object() const { return type() == Json::value_t::object; }
  bool is_array() const { return type() == Json::value_t::array; }
  bool is_string() const { return type() == Json::value_t::string; }
  // Members of an object, items of a list; as a value's size() otherwise
  // (0 for null, else 1).
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // A string's text; empty for anything else.
  std::string_view text() const;
  // Whether this is the string t.
  bool is_text(std::string_view t) const { return is_string() && text() == t; }
  // An object's member under key (the first, as a lookup finds it).
  std::optional<PackedView> member(std::string_view key) const;

  // f(key, value) for each member of an object, in order.
  template <class F>
  void each_member(F&& f) const {
    if (!is_object()) return;
    Cursor c = body();
    for (std::size_t i = 0; i < c.count; ++i) {
      const std::string_view key = read_key(c.at);
      const PackedView value(c.at);
      c.at = value.end();
      f(key, value);
    }
  }
  // f(value) for each item of a list, in order.
  template <class F>
  void each_item(F&& f) const {
    if (!is_array()) return;
    Cursor c = body();
    for (std::size_t i = 0; i < c.count; ++i) {
      const PackedView value(c.at);
      c.at = value.end();
      f(value);
    }
  }

  // The whole value.
  Json json() const;

 private:
  struct Cursor {
    std::size_t count;
    const unsigned char* at;
  };
  Cursor body() const;
  const unsigned char* end() const;
  static std::string_view read_text(const unsigned char*& at);
  static std::string_view read_held(const unsigned char*& at);
  static std::string_view read_key(const unsigned char*& at);

  const unsigned char* at_;
};

// One packed value, owned.
class Packed {
 public:
  Packed() = default;
  // std::invalid_argument for a value no map holds (binary, discarded).
  explicit Packed(const Json& value);
  // The same, with each text of the value that is `held` or begins it (one
  // long enough that a view is shorter) kept as a view of held's bytes,
  // which must outlive the block: a row's own key, as its node record's
  // `id` and `path` spell it.
  Packed(const Json& value, std::string_view held);
  bool has_value() const { return data_ != nullptr; }
  PackedView view() const { return PackedView(data_.get()); }

 private:
  std::unique_ptr<unsigned char[]> data_;
};

}  // namespace colloquy::index
