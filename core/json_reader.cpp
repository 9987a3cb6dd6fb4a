// JSON reading with the host's rules: a repeated key keeps its first place
// and takes the last value; nesting past kMaxWalkDepth raises RecursionError.
//
// ordered_json's own parser is slow on large documents: every key insertion
// searches the object's keys linearly, and a growing object copies its
// values deeply (its const-keyed pairs cannot be moved). Here each object's
// entries gather in a plain vector with a hash index and move into the
// object, sized once, when it closes.
//
// A lone surrogate escape (\udce9: a file name's undecodable byte, as the
// host writes it) reads as that code point in its surrogatepass bytes, as
// the host's reader gives it; nlohmann refuses such escapes, so they are
// handed to it as a marker that the builder turns back.
#include "core/json.h"

#include <cctype>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/depth.h"
#include "core/errors.h"
#include "core/text.h"

namespace core {

namespace {

// Below this many keys a linear scan is cheaper than keeping an index.
constexpr std::size_t kIndexFrom = 16;

// U+FFFF (a noncharacter) and four hex digits stand for a lone surrogate, or
// for a U+FFFF of the document itself.
constexpr std::string_view kMarker = "\xEF\xBF\xBF";

bool is_hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return false;
  for (std::size_t i = at; i < at + 4; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// The \u escape at s[at] ("\\u" and four hex digits), or 0 when there is none.
unsigned escape_at(std::string_view s, std::size_t at) {
  if (at + 1 >= s.size() || s[at] != '\\' || s[at + 1] != 'u' || !is_hex4(s, at + 2)) return 0;
  return static_cast<unsigned>(std::stoul(std::string(s.substr(at + 2, 4)), nullptr, 16));
}

bool high(unsigned cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
bool low(unsigned cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }

// The text with every lone surrogate escape inside a string (and every
// U+FFFF) in its marker form; nothing when it holds no lone surrogate.
std::optional<std::string> marked_text(std::string_view text) {
  if (text.find("\\ud") == std::string_view::npos && text.find("\\uD") == std::string_view::npos) return std::nullopt;
  std::string out;
  bool lone = false, in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
    } else if (text.compare(i, kMarker.size(), kMarker) == 0) {
      // A U+FFFF of the text itself goes as the marker too, so none is misread.
      out.append(kMarker).append("FFFF");
      i += kMarker.size();
      continue;
    } else if (c == '\\' && i + 1 < text.size()) {
      const unsigned cp = escape_at(text, i);
      if (high(cp) && low(escape_at(text, i + 6))) {
        out.append(text.substr(i, 12));
        i += 12;
        continue;
      }
      if (high(cp) || low(cp) || cp == 0xFFFF) {
        lone = lone || cp != 0xFFFF;
        out.append(kMarker);
        out.append(text.substr(i + 2, 4));
        i += 6;
        continue;
      }
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    out += c;
    ++i;
  }
  if (!lone) return std::nullopt;
  return out;
}

class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  Builder(int max_depth, bool marked) : max_depth_(max_depth), marked_(marked) {}

  Json take() { return std::move(root_); }

  bool null() { return put(nullptr), true; }
  bool boolean(bool v) { return put(v), true; }
  bool number_integer(number_integer_t v) { return put(v), true; }
  bool number_unsigned(number_unsigned_t v) { return put(v), true; }
  bool number_float(number_float_t v, const string_t&) { return put(v), true; }
  bool string(string_t& v) { return put(unmark(std::move(v))), true; }
  bool binary(binary_t&) { return true; }

  bool start_object(std::size_t) { return open(Json::object(), true); }
  bool start_array(std::size_t) { return open(Json::array(), false); }

  bool end_object() {
    Frame& f = stack_.back();
    auto& pairs = static_cast<std::vector<Json::object_t::value_type>&>(
        f.container->get_ref<Json::object_t&>());
    pairs.reserve(f.entries.size());
    for (auto& [k, v] : f.entries) pairs.emplace_back(std::move(k), std::move(v));
    stack_.pop_back();
    return true;
  }
  bool end_array() { return stack_.pop_back(), true; }

  bool key(string_t& raw) {
    string_t k = unmark(std::move(raw));
    Frame& f = stack_.back();
    auto& entries = f.entries;
    if (!f.index.empty() || entries.size() >= kIndexFrom) {
      if (f.index.empty())
        for (std::size_t i = 0; i < entries.size(); ++i) f.index.emplace(entries[i].first, i);
      auto [it, fresh] = f.index.try_emplace(k, entries.size());
      if (!fresh) {
        pending_ = &entries[it->second].second;
        return true;
      }
    } else {
      for (auto& kv : entries)
        if (kv.first == k) {
          pending_ = &kv.second;
          return true;
        }
    }
    entries.emplace_back(std::move(k), nullptr);
    pending_ = &entries.back().second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    throw ValueError(std::string("invalid JSON: ") + e.what());
  }

 private:
  struct Frame {
    Json* container;
    bool object;
    std::vector<std::pair<std::string, Json>> entries;  // objects: until they close
    std::unordered_map<std::string, std::size_t> index;
  };

  // Where the next value goes: the root, the end of the open array, or the
  // slot of the key just read. An open container's address stays valid,
  // since values are only added to the innermost open container.
  template <class V>
  Json* put(V&& v) {
    if (stack_.empty()) {
      root_ = Json(std::forward<V>(v));
      return &root_;
    }
    Frame& f = stack_.back();
    if (!f.object) {
      auto& arr = f.container->get_ref<Json::array_t&>();
      arr.emplace_back(std::forward<V>(v));
      return &arr.back();
    }
    *pending_ = Json(std::forward<V>(v));
    return pending_;
  }

  bool open(Json empty, bool object) {
    if (static_cast<int>(stack_.size()) >= max_depth_)
      throw RecursionError("maximum recursion depth exceeded while decoding a JSON document");
    Json* slot = put(std::move(empty));
    stack_.push_back({slot, object, {}, {}});
    return true;
  }

  // The marker form of a lone surrogate back to its bytes.
  string_t unmark(string_t v) const {
    if (!marked_ || v.find(kMarker) == string_t::npos) return v;
    string_t out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size();) {
      if (v.compare(i, kMarker.size(), kMarker) == 0 && i + kMarker.size() + 4 <= v.size()) {
        const unsigned cp = static_cast<unsigned>(std::stoul(v.substr(i + kMarker.size(), 4), nullptr, 16));
        text::append_cp(out, cp);
        i += kMarker.size() + 4;
        continue;
      }
      out += v[i++];
    }
    return out;
  }

  int max_depth_;
  bool marked_;
  Json root_;
  std::deque<Frame> stack_;  // never moves its frames
  Json* pending_ = nullptr;
};

}  // namespace

Json parse_json(std::string_view text) {
  const std::optional<std::string> marked = marked_text(text);
  const std::string_view src = marked ? std::string_view(*marked) : text;
  Builder b(kMaxWalkDepth, marked.has_value());
  Json::sax_parse(src.begin(), src.end(), &b);
  return b.take();
}

}  // namespace core
