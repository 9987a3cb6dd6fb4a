/*
 * Turns a JSON value into TOON text in one recursive walk that appends to a single string.
 * Writer::root picks the form by kind_of; fields writes objects, while array_after_key chooses
 * between an inline list, a table and a hyphen list, and list_item leads back into either. Lines
 * begin through Writer::line, which shares the started_ and hyphen_ flags with the rest of the
 * walk. The helpers before the class decide when text needs quotes and how numbers are spelled.
 */
#include "platform/toon/encode.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "core/depth.h"
#include "core/errors.h"
#include "core/text.h"

namespace toon {

namespace {

using core::Json;

constexpr char kDelimiter = ',';
// Has to match the width of the "- " mark: list_item writes that mark and then places an object's
// fields one unit deeper, so they line up with the text after the hyphen.
constexpr std::size_t kIndent = 2;

enum class Kind { Primitive, Mapping, Sequence };

// Sets have no TOON form (nor a JSON one): they are refused, never reordered.
Kind kind_of(const Json& v) {
  if (!v.is_object()) return v.is_array() ? Kind::Sequence : Kind::Primitive;
  // Big integers, tuples and sets arrive as tagged objects, so these tests must come before the
  // plain mapping case; otherwise the tag would be written out as a field.
  if (core::is_big_int(v)) return Kind::Primitive;
  if (core::is_tuple(v)) return Kind::Sequence;
  if (core::is_set(v)) throw core::TypeError("Object of type set is not TOON serializable");
  return Kind::Mapping;
}

// Meant for values that kind_of calls a Sequence: a plain array is its own item list, a tuple
// keeps its items under its tag.
const Json& items_of(const Json& v) { return v.is_array() ? v : core::tagged_items(v); }

bool is_primitive(const Json& v) { return kind_of(v) == Kind::Primitive; }

// White space either at the host's str.isspace() or at a text trim (U+FEFF).
bool is_blank(char32_t cp) { return cp == 0xFEFF || core::text::is_space(cp); }

// Needs a non-empty string, since size() - 1 would wrap. It steps back over UTF-8 continuation
// bytes to the lead byte: for EF BB BF it goes from BF over BB to EF and decodes U+FEFF.
char32_t last_cp(std::string_view s) {
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return core::text::next_cp(s, i);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// -?\d+(\.\d+)?(e[+-]?\d+)? with e in either case: text a reader takes for a number.
bool looks_numeric(std::string_view s) {
  std::size_t i = 0;
  // Moves i past a run of digits and tells whether there was at least one, which is why "1." and
  // "1e" are not numeric. Leading zeros count, so "05" is numeric and gets quotes.
  auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (!digits()) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

bool needs_quotes(std::string_view s, char delimiter) {
  // Must come first: front() and last_cp below need at least one character.
  if (s.empty()) return true;
  // Bare, these would read back as a boolean or null. Only the exact lower-case spelling matters,
  // so "True" may stay unquoted.
  if (s == "true" || s == "false" || s == "null") return true;
  // Covers every leading hyphen, not just negative numbers, because a bare one could be taken for
  // a list item.
  if (s.front() == '-') return true;
  std::size_t i = 0;
  if (is_blank(core::text::next_cp(s, i)) || is_blank(last_cp(s))) return true;
  // Going byte by byte is enough: all characters tested are ASCII, and the bytes of a longer UTF-8
  // sequence are 0x80 or above.
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == ':' || c == '"' || c == '\\' || c == '[' || c == ']' || c == '{' || c == '}' ||
        c == delimiter)
      return true;
  }
  return looks_numeric(s);
}

// [A-Za-z_][A-Za-z0-9_.]*
bool is_bare_key(std::string_view s) {
  if (s.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(s.front())) return false;
  for (char c : s)
    if (!letter(c) && !is_digit(c) && c != '.') return false;
  return true;
}

void write_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    // The continue statements belong to the for loop, so an escaped character skips the code after
    // the switch.
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (u < 0x20) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

// Canonical number text: the shortest digits that read back as d, plain
// decimal for 1e-6 <= |d| < 1e21, else exponent form with a signed exponent.
void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (d == 0) {  // -0 too
    out += '0';
    return;
  }
  // Ample room: the shortest scientific form of a double takes at most 24 characters.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e_at = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_at);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  // The number is split into bare digits and an exponent, from which the branches below place the
  // point themselves. 1234.5 arrives as 1.2345e+03 and gives digits 12345 and exponent 3.
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  // from_chars does not accept a leading plus sign, and exponent would stay 0.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  // 1.5e21 is written as 1.5e+21 and 1e-7 as 1e-7; a single digit gets no point.
  if (exponent >= 21 || exponent < -6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(exponent < 0 ? -exponent : exponent);
    return;
  }
  const int whole = exponent + 1;  // digits before the point
  const int n = static_cast<int>(digits.size());
  // 0.00015 has digits 15 and exponent -4, so whole is -3: "0.", three zeros, then 15.
  if (whole <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-whole), '0');
    out += digits;
  } else if (whole >= n) {
    // 1500 has digits 15 and whole 4, so two zeros fill it up.
    out += digits;
    out.append(static_cast<std::size_t>(whole - n), '0');
  } else {
    // For 1234.5 whole is 4, which puts the point after 1234.
    out.append(digits, 0, static_cast<std::size_t>(whole));
    out += '.';
    out.append(digits, static_cast<std::size_t>(whole));
  }
}

class Writer {
 public:
  // Moves the text out, so it is the last call on a writer.
  std::string take() { return std::move(out_); }

  void root(const Json& v) {
    switch (kind_of(v)) {
      // An empty object at the root yields empty text, as fields then starts no line.
      case Kind::Mapping: fields(v, 0); return;
      case Kind::Sequence:
        line(0);
        array_after_key(items_of(v), 0, Position::Root);
        return;
      case Kind::Primitive:
        line(0);
        primitive(v, kDelimiter);
        return;
    }
  }

 private:
  enum class Position { Root, Field, ListItem };

  std::string out_;
  bool started_ = false;
  bool hyphen_ = false;  // the next line opens a list item

  // Starts a line at `depth`; a pending list item puts its "- " in the last
  // indentation unit, so an item object's first field shares the hyphen line.
  void line(std::size_t depth) {
    // The newline goes before each line but the first, so the text does not end in one.
    if (started_) out_ += '\n';
    started_ = true;
    out_.append(depth * kIndent, ' ');
    if (hyphen_) {
      hyphen_ = false;
      // Needs a depth of at least 1, which holds because list_item sets the flag only before
      // calling fields one level deeper. At depth 2, four spaces become two spaces, a hyphen and a
      // space.
      out_[out_.size() - kIndent] = '-';
    }
  }

  void key(std::string_view k) {
    if (is_bare_key(k)) out_ += k;
    else write_quoted(out_, k);
  }

  void primitive(const Json& v, char delimiter) {
    switch (v.type()) {
      case Json::value_t::null: out_ += "null"; return;
      case Json::value_t::boolean: out_ += v.get<bool>() ? "true" : "false"; return;
      case Json::value_t::number_integer: out_ += std::to_string(v.get<std::int64_t>()); return;
      case Json::value_t::number_unsigned: out_ += std::to_string(v.get<std::uint64_t>()); return;
      case Json::value_t::number_float: write_double(out_, v.get<double>()); return;
      case Json::value_t::string: {
        const auto& s = v.get_ref<const std::string&>();
        if (needs_quotes(s, delimiter)) write_quoted(out_, s);
        else out_ += s;
        return;
      }
      default: break;
    }
    // A big integer is an object by type, so the switch lets it through to here. A binary value
    // also counts as Primitive in kind_of and ends at the throw below.
    if (core::is_big_int(v)) {
      out_ += core::big_int_text(v);
      return;
    }
    throw core::TypeError("value is not TOON serializable");
  }

  void fields(const Json& object, std::size_t depth) {
    core::DepthGuard guard;
    for (const auto& [k, v] : object.get_ref<const Json::object_t&>()) {
      line(depth);
      key(k);
      switch (kind_of(v)) {
        case Kind::Primitive:
          out_ += ": ";
          primitive(v, kDelimiter);
          break;
        case Kind::Mapping:
          out_ += ':';
          // An empty object is just the key and its colon, with no lines under it.
          if (!v.empty()) fields(v, depth + 1);
          break;
        case Kind::Sequence: array_after_key(items_of(v), depth, Position::Field); break;
      }
    }
  }

  // The field names of a table when every item is a non-empty object with the
  // same keys and primitive values only; else nullptr.
  static const Json* table_fields(const Json& items) {
    // Needs a non-empty list, which array_after_key ensures by returning early.
    const Json& first = items.front();
    if (kind_of(first) != Kind::Mapping || first.empty()) return nullptr;
    for (const auto& item : items) {
      if (kind_of(item) != Kind::Mapping || item.size() != first.size()) return nullptr;
      // Walks the first item's keys alongside this item's and falls back to lookups once the order
      // differs. Equal sizes plus every key being found mean equal key sets, since keys in an
      // object are unique.
      auto same = first.begin();
      bool in_order = true;
      for (const auto& [k, v] : item.get_ref<const Json::object_t&>()) {
        if (!is_primitive(v)) return nullptr;
        in_order = in_order && same.key() == k;
        if (in_order) ++same;
        else if (!first.contains(k)) return nullptr;
      }
    }
    return &first;
  }

  void header(std::size_t n) {
    out_ += '[';
    out_ += std::to_string(n);
    out_ += ']';
  }

  // The array's header from `[` on (the key, if any, is written) and its body.
  void array_after_key(const Json& items, std::size_t depth, Position at) {
    core::DepthGuard guard;
    if (items.empty()) {
      // An empty array depends on where it stands: "key: []" for a field, "[]" at the root and "-
      // [0]:" inside a list.
      out_ += at == Position::Field ? ": []" : at == Position::Root ? "[]" : "[0]:";
      return;
    }
    bool all_primitive = true;
    for (const auto& item : items)
      if (!is_primitive(item)) {
        all_primitive = false;
        break;
      }
    header(items.size());
    // Primitive items stay on the header's line: three numbers give "[3]: 1,2,3".
    if (all_primitive) {
      out_ += ": ";
      bool first = true;
      for (const auto& item : items) {
        if (!first) out_ += kDelimiter;
        first = false;
        primitive(item, kDelimiter);
      }
      return;
    }
    // A list item's own array has no place for a field list.
    if (const Json* names = at == Position::ListItem ? nullptr : table_fields(items)) {
      // Two objects with id and name give the header "[2]{id,name}:" and then one line of
      // comma-separated cells for each.
      table(items, *names, depth);
      return;
    }
    // Mixed or nested items each get their own hyphen entry, one level below the header.
    out_ += ':';
    for (const auto& item : items) list_item(item, depth + 1);
  }

  void table(const Json& items, const Json& names, std::size_t depth) {
    out_ += '{';
    bool first = true;
    for (const auto& kv : names.items()) {
      if (!first) out_ += kDelimiter;
      first = false;
      key(kv.key());
    }
    out_ += "}:";
    for (const auto& row : items) {
      line(depth + 1);
      // Rows usually list their keys in the header's order: no lookups then.
      auto same = row.begin();
      bool in_order = true;
      first = true;
      for (const auto& kv : names.items()) {
        if (!first) out_ += kDelimiter;
        first = false;
        // After the first mismatch in_order stays false and the row's remaining cells are looked
        // up by name, so cells follow the header's order whatever the row's own. The lookup finds
        // its key because table_fields has compared the key sets.
        in_order = in_order && same.key() == kv.key();
        const Json& cell = in_order ? same.value() : row.at(kv.key());
        if (in_order) ++same;
        primitive(cell, kDelimiter);
      }
    }
  }

  void list_item(const Json& v, std::size_t depth) {
    switch (kind_of(v)) {
      case Kind::Primitive:
        line(depth);
        out_ += "- ";
        primitive(v, kDelimiter);
        return;
      case Kind::Sequence:
        line(depth);
        out_ += "- ";
        array_after_key(items_of(v), depth, Position::ListItem);
        return;
      case Kind::Mapping:
        // Handled apart because fields would start no line for it, and a pending hyphen_ would
        // then mark some later, unrelated line.
        if (v.empty()) {
          line(depth);
          out_ += '-';
          return;
        }
        hyphen_ = true;
        fields(v, depth + 1);
        return;
    }
  }
};

}  // namespace

// A set anywhere in the value raises TypeError, and the caller gets no partial text.
std::string encode(const Json& value) {
  Writer w;
  w.root(value);
  return w.take();
}

}  // namespace toon
