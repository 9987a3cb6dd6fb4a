#include "core/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/depth.h"
#include "core/errors.h"
#include "core/text.h"

namespace core {

namespace {
const std::string kTupleKey = "\xFF";
const std::string kSetKey = "\xFE";
const std::string kBigIntKey = "\xFD";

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
  o.item_sep = ",";
  o.ensure_ascii = ascii;
  return o;
}

void write_json_string(std::string& out, std::string_view s, bool ascii) {
  static const char* hex = "0123456789abcdef";
  auto u4 = [&](unsigned v) {
    out += "\\u";
    out += hex[(v >> 12) & 15];
    out += hex[(v >> 8) & 15];
    out += hex[(v >> 4) & 15];
    out += hex[v & 15];
  };
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t start = i;
      const char32_t cp = text::next_cp(s, i);
      if (!ascii) {
        out.append(s.data() + start, i - start);
      } else if (cp >= 0x10000) {
        const unsigned v = cp - 0x10000;
        u4(0xD800 | (v >> 10));
        u4(0xDC00 | (v & 0x3FF));
      } else {
        u4(cp);
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20 || (ascii && c == 0x7F)) u4(c);
        else out += static_cast<char>(c);
    }
  }
  out += '"';
}

std::string float_repr(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const std::size_t e = sci.find('e');
  std::string digits = sci.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int exp = std::stoi(sci.substr(e + 1));
  const int decpt = exp + 1;
  const int nd = static_cast<int>(digits.size());
  std::string out = sign;
  if (decpt <= -4 || decpt > 16) {
    out += digits[0];
    if (nd > 1) out += "." + digits.substr(1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += eb;
  } else if (decpt <= 0) {
    out += "0." + std::string(-decpt, '0') + digits;
  } else if (decpt >= nd) {
    out += digits + std::string(decpt - nd, '0') + ".0";
  } else {
    out += digits.substr(0, decpt) + "." + digits.substr(decpt);
  }
  return out;
}

namespace {
struct Writer {
  const DumpOptions& o;
  std::string out;

  void newline(int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(o.indent) * level, ' ');
  }

  void items(const Json& arr, int level) {
    if (arr.empty()) {
      out += "[]";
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

  void value(const Json& v, int level) {
    DepthGuard guard;
    switch (v.type()) {
      case Json::value_t::null: out += "null"; return;
      case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
      case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
      case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
      case Json::value_t::number_float: {
        const double d = v.get<double>();
        if (std::isnan(d)) out += "NaN";
        else if (std::isinf(d)) out += d > 0 ? "Infinity" : "-Infinity";
        else out += float_repr(d);
        return;
      }
      case Json::value_t::string: write_json_string(out, v.get_ref<const std::string&>(), o.ensure_ascii); return;
      case Json::value_t::array: items(v, level); return;
      case Json::value_t::object: break;
      default: throw TypeError("Object of this type is not JSON serializable");
    }
    if (is_tuple(v)) return items(tagged_items(v), level);
    if (is_set(v)) throw TypeError("Object of type set is not JSON serializable");
    if (is_big_int(v)) {
      out += big_int_text(v);
      return;
    }
    if (v.empty()) {
      out += "{}";
      return;
    }
    std::vector<const Json::object_t::value_type*> entries;
    entries.reserve(v.size());
    for (const auto& kv : v.get_ref<const Json::object_t&>()) entries.push_back(&kv);
    if (o.sort_keys)
      std::stable_sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
    out += '{';
    bool first = true;
    for (auto* kv : entries) {
      if (!first) out += o.item_sep;
      first = false;
      if (o.indent >= 0) newline(level + 1);
      write_json_string(out, kv->first, o.ensure_ascii);
      out += o.key_sep;
      value(kv->second, level + 1);
    }
    if (o.indent >= 0) newline(level);
    out += '}';
  }
};
}  // namespace

std::string dumps(const Json& v, const DumpOptions& opt) {
  Writer w{opt, {}};
  w.value(v, 0);
  return std::move(w.out);
}

}  // namespace core
