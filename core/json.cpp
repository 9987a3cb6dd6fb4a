/*
 * Builds and recognises the tagged one-key objects that stand for tuples, sets and big integers,
 * and writes values as JSON text. dumps and dump_append hand the value to a Writer, which recurses
 * through containers and appends to one shared output string. The tags are tested before an object
 * is written as an ordinary one, so they don't show up as keys. Strings go through a table of
 * bytes that need no escape, and finite floats through the same digit layout that float_repr uses.
 */
#include "core/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/depth.h"
#include "core/errors.h"
#include "core/packed.h"
#include "core/text.h"

namespace core {

namespace {
const std::string kTupleKey = "\xFF";
const std::string kSetKey = "\xFE";
const std::string kBigIntKey = "\xFD";

// The size test comes before begin(), so an empty object is never dereferenced, and an object with
// a second key is not taken for a tagged one.
bool has_tag(const Json& v, const std::string& key) {
  return v.is_object() && v.size() == 1 && v.begin().key() == key;
}
}  // namespace

Json make_tuple(Json items) {
  Json v = Json::object();
  v[kTupleKey] = std::move(items);
  return v;
}
Json make_set(Json items) {
  Json v = Json::object();
  v[kSetKey] = std::move(items);
  return v;
}
bool is_tuple(const Json& v) { return has_tag(v, kTupleKey); }
bool is_set(const Json& v) { return has_tag(v, kSetKey); }
// The caller must have checked is_tuple or is_set first: this takes the first member's value
// without looking at its key, and an empty object has none.
const Json& tagged_items(const Json& v) { return v.begin().value(); }
Json& tagged_items(Json& v) { return v.begin().value(); }
Json make_big_int(std::string decimal) {
  Json v = Json::object();
  v[kBigIntKey] = std::move(decimal);
  return v;
}
bool is_big_int(const Json& v) { return has_tag(v, kBigIntKey); }
const std::string& big_int_text(const Json& v) { return v.begin().value().get_ref<const std::string&>(); }
const Json* sequence_items(const Json& v) {
  if (v.is_array()) return &v;
  if (is_tuple(v) || is_set(v)) return &tagged_items(v);
  return nullptr;
}

bool truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  // Tagged values must be handled before the last line: an empty tuple is itself an object with
  // one key and would count as true. A big integer does reach that line and is true for that
  // reason.
  if (const Json* items = sequence_items(v)) return !items->empty();
  return !v.empty();
}

DumpOptions DumpOptions::compact(bool ascii) {
  DumpOptions o;
  o.item_sep = ",";
  o.key_sep = ":";
  o.ensure_ascii = ascii;
  return o;
}
DumpOptions DumpOptions::spaced(bool ascii) {
  DumpOptions o;
  o.ensure_ascii = ascii;
  return o;
}
DumpOptions DumpOptions::indented(int n, bool ascii) {
  DumpOptions o;
  o.indent = n;
  // A newline follows each separator in this layout, so the default ", " would leave a space at
  // the end of the line.
  o.item_sep = ",";
  o.ensure_ascii = ascii;
  return o;
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes a JSON string carries as they are: printable ASCII but '"' and '\\';
// without ensure_ascii also DEL and every byte of a multi-byte sequence.
struct PlainBytes {
  bool ascii[256] = {};
  bool utf8[256] = {};
  constexpr PlainBytes() {
    // Starting at 0x20 leaves every control character false in both tables, so those are always
    // escaped.
    for (int c = 0x20; c < 0x100; ++c) {
      const bool special = c == '"' || c == '\\';
      ascii[c] = !special && c < 0x7F;
      utf8[c] = !special;
    }
  }
};
constexpr PlainBytes kPlain;

void append_u4(std::string& out, unsigned v) {
  const char esc[6] = {'\\', 'u', kHex[(v >> 12) & 15], kHex[(v >> 8) & 15], kHex[(v >> 4) & 15], kHex[v & 15]};
  out.append(esc, sizeof esc);
}

// An escape for the ASCII byte c, which is not plain.
void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out.append("\\\"", 2); return;
    case '\\': out.append("\\\\", 2); return;
    case '\n': out.append("\\n", 2); return;
    case '\r': out.append("\\r", 2); return;
    case '\t': out.append("\\t", 2); return;
    case '\b': out.append("\\b", 2); return;
    case '\f': out.append("\\f", 2); return;
    default: append_u4(out, c);
  }
}

template <class Int>
void append_int(std::string& out, Int v) {
  // The longest 64-bit values, signed or unsigned, take 20 characters, so to_chars cannot run out
  // of room and its error code needs no check.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

void write_json_string(std::string& out, std::string_view s, bool ascii) {
  const bool* plain = ascii ? kPlain.ascii : kPlain.utf8;
  const char* const data = s.data();
  const std::size_t n = s.size();
  out += '"';
  std::size_t run = 0;  // start of the plain bytes not yet appended
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (plain[c]) {
      ++i;
      continue;
    }
    // Flushes the plain bytes before this one in a single append. Each escape then sets run to i,
    // so no byte is written twice or lost.
    out.append(data + run, i - run);
    if (c < 0x80) {
      append_escape(out, c);
      ++i;
    } else {
      // Only with ensure_ascii: the code point as \\u escapes, a surrogate
      // pair beyond the basic plane.
      const char32_t cp = text::next_cp(s, i);
      if (cp >= 0x10000) {
        const unsigned v = cp - 0x10000;
        append_u4(out, 0xD800 | (v >> 10));
        append_u4(out, 0xDC00 | (v & 0x3FF));
      } else {
        append_u4(out, cp);
      }
    }
    run = i;
  }
  out.append(data + run, n - run);
  out += '"';
}

namespace {

// Each unit is taken as a whole code point and never joined with its neighbour, so two surrogate
// units in a row come out as two separate escapes.
template <class Unit>
void append_units(std::string& out, const Unit* units, std::size_t n) {
  out += '"';
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t cp = units[i];
    if (cp < 0x80) {
      const auto c = static_cast<unsigned char>(cp);
      if (kPlain.ascii[c]) out += static_cast<char>(c);
      else append_escape(out, c);
    } else if (cp >= 0x10000) {
      const unsigned v = cp - 0x10000;
      append_u4(out, 0xD800 | (v >> 10));
      append_u4(out, 0xDC00 | (v & 0x3FF));
    } else {
      append_u4(out, cp);
    }
  }
  out += '"';
}

}  // namespace

// Any width other than 1 or 2 is read as 4. n counts units, not bytes, and units must be aligned
// for the chosen width.
void write_json_units(std::string& out, const void* units, std::size_t width, std::size_t n) {
  if (width == 1) return append_units(out, static_cast<const std::uint8_t*>(units), n);
  if (width == 2) return append_units(out, static_cast<const std::uint16_t*>(units), n);
  append_units(out, static_cast<const std::uint32_t*>(units), n);
}

namespace {

// repr() of a finite float, appended.
void append_float_repr(std::string& out, double d) {
  char sci[40];
  // Without a precision, to_chars gives the fewest digits that read back as the same double. The
  // code below takes that text apart into sign, digits and exponent, then places the point anew:
  // 1234.5 arrives as 1.2345e+03, so the digits are 12345 and exp is 3. d must be finite, since
  // "inf" and "nan" have no exponent to find.
  char* end = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
  const char* p = sci;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  const char* e = std::find(p, static_cast<const char*>(end), 'e');
  char digits[24];
  int nd = 0;
  for (const char* q = p; q < e; ++q)
    if (*q != '.') digits[nd++] = *q;
  int exp = 0;
  // from_chars accepts a minus sign but not a plus, so a plus is stepped over first.
  std::from_chars(e + 1 + (e[1] == '+'), end, exp);
  // decpt is the number of digits before the decimal point; zero or less means that many zeros
  // follow "0." first.
  const int decpt = exp + 1;
  // Exponent form starts below 0.0001 and at 1e16. 0.0001 has decpt -3 and stays positional, with
  // three zeros after "0."; 0.00001 has decpt -4 and becomes 1e-05. 1e15 has decpt 16 and is
  // written out in full, while 1e16 has 17 and becomes 1e+16.
  if (decpt <= -4 || decpt > 16) {
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out.append(digits + 1, nd - 1);
    }
    char eb[16];
    const int len = std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out.append(eb, static_cast<std::size_t>(len));
  } else if (decpt <= 0) {
    out.append("0.", 2);
    out.append(static_cast<std::size_t>(-decpt), '0');
    out.append(digits, nd);
  } else if (decpt >= nd) {
    // A whole number is filled up with zeros and still gets ".0", so it reads back as a float:
    // 1500.0 has digits 15 and decpt 4, giving 1500.0, and zero gives 0.0.
    out.append(digits, nd);
    out.append(static_cast<std::size_t>(decpt - nd), '0');
    out.append(".0", 2);
  } else {
    out.append(digits, decpt);
    out += '.';
    out.append(digits + decpt, nd - decpt);
  }
}

}  // namespace

std::string float_repr(double d) {
  // Non-finite values are settled here because append_float_repr cannot take them. The spellings
  // differ from those the JSON writer uses, NaN and Infinity.
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  std::string out;
  append_float_repr(out, d);
  return out;
}

namespace {
// One writing run. It holds references to the options and the output, so both must outlive it.
// value() calls items() and member(), which call value() again one level deeper.
struct Writer {
  const DumpOptions& o;
  std::string& out;
  std::string pad = "\n";  // a newline and the indents of the deepest line so far

  void newline(int level) {
    // Callers check o.indent >= 0 first; a negative indent would turn into a huge size here.
    const std::size_t len = 1 + static_cast<std::size_t>(o.indent) * level;
    // Grows the pad 16 levels beyond what is needed, so deeper lines seldom resize it. With indent
    // 2 at level 3, len is 7 and the pad grows to 39.
    if (pad.size() < len) pad.resize(len + 16 * static_cast<std::size_t>(o.indent), ' ');
    out.append(pad.data(), len);
  }

  void items(const Json& arr, int level) {
    // An empty array stays on one line even in an indented layout, as an empty object does below.
    if (arr.empty()) {
      out.append("[]", 2);
      return;
    }
    out += '[';
    bool first = true;
    for (const auto& x : arr) {
      if (!first) out += o.item_sep;
      first = false;
      if (o.indent >= 0) newline(level + 1);
      value(x, level + 1);
    }
    if (o.indent >= 0) newline(level);
    out += ']';
  }

  void member(const std::string& key, const Json& v, bool first, int level) {
    if (!first) out += o.item_sep;
    if (o.indent >= 0) newline(level + 1);
    write_json_string(out, key, o.ensure_ascii);
    out += o.key_sep;
    value(v, level + 1);
  }

  void value(const Json& v, int level) {
    switch (v.type()) {
      case Json::value_t::null: out.append("null", 4); return;
      case Json::value_t::boolean:
        if (v.get<bool>()) out.append("true", 4);
        else out.append("false", 5);
        return;
      case Json::value_t::number_integer: append_int(out, v.get<std::int64_t>()); return;
      case Json::value_t::number_unsigned: append_int(out, v.get<std::uint64_t>()); return;
      case Json::value_t::number_float: {
        const double d = v.get<double>();
        if (std::isnan(d)) out.append("NaN", 3);
        else if (std::isinf(d)) out += d > 0 ? "Infinity" : "-Infinity";
        else append_float_repr(out, d);
        return;
      }
      case Json::value_t::string: write_json_string(out, v.get_ref<const std::string&>(), o.ensure_ascii); return;
      case Json::value_t::array: break;
      case Json::value_t::object: break;
      case Json::value_t::binary:
        // A packed value is written as the value it holds.
        if (is_packed(v)) return dump_packed(out, v, o, level);
        throw TypeError("Object of this type is not JSON serializable");
      default: throw TypeError("Object of this type is not JSON serializable");
    }
    // Scalars have returned by now, so only arrays and objects, tagged ones included, take a
    // guard, which lasts until their contents are written.
    DepthGuard guard;  // only containers nest
    if (v.is_array()) return items(v, level);
    if (is_tuple(v)) return items(tagged_items(v), level);
    if (is_set(v)) throw TypeError("Object of type set is not JSON serializable");
    if (is_big_int(v)) {
      // The digits go out without quotes or escaping, so the text given to make_big_int must
      // already be a valid JSON number.
      out += big_int_text(v);
      return;
    }
    if (v.empty()) {
      out.append("{}", 2);
      return;
    }
    const auto& members = v.get_ref<const Json::object_t&>();
    out += '{';
    if (o.sort_keys) {
      // Sorts pointers, so no value is copied and the object keeps its own order. Keys compare
      // byte by byte, which for UTF-8 is code point order.
      std::vector<const Json::object_t::value_type*> entries;
      entries.reserve(members.size());
      for (const auto& kv : members) entries.push_back(&kv);
      std::stable_sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
      bool first = true;
      for (auto* kv : entries) {
        member(kv->first, kv->second, first, level);
        first = false;
      }
    } else {
      bool first = true;
      for (const auto& kv : members) {
        member(kv.first, kv.second, first, level);
        first = false;
      }
    }
    if (o.indent >= 0) newline(level);
    out += '}';
  }
};
}  // namespace

// Only lines after the first are indented for level, so the caller places the opening itself. If a
// value cannot be written, the exception leaves the text written so far in out.
void dump_append(std::string& out, const Json& v, const DumpOptions& opt, int level) {
  Writer w{opt, out};
  w.value(v, level);
}

std::string dumps(const Json& v, const DumpOptions& opt) {
  std::string out;
  dump_append(out, v, opt, 0);
  return out;
}

}  // namespace core
