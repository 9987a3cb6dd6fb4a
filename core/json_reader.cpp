// JSON reading with the host's rules: a repeated key keeps its first place
// and takes the last value; nesting past kMaxWalkDepth raises RecursionError.
//
// ordered_json's own parser is slow on large documents: every key insertion
// searches the object's keys linearly, and a growing object copies its
// values deeply (its const-keyed pairs cannot be moved). Here each object's
// entries gather in a plain vector with a hash index and move into the
// object, sized once, when it closes.
#include "core/json.h"

#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/depth.h"
#include "core/errors.h"

namespace core {

namespace {

// Below this many keys a linear scan is cheaper than keeping an index.
constexpr std::size_t kIndexFrom = 16;

class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit Builder(int max_depth) : max_depth_(max_depth) {}

  Json take() { return std::move(root_); }

  bool null() { return put(nullptr), true; }
  bool boolean(bool v) { return put(v), true; }
  bool number_integer(number_integer_t v) { return put(v), true; }
  bool number_unsigned(number_unsigned_t v) { return put(v), true; }
  bool number_float(number_float_t v, const string_t&) { return put(v), true; }
  bool string(string_t& v) { return put(std::move(v)), true; }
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

  bool key(string_t& k) {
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

  int max_depth_;
  Json root_;
  std::deque<Frame> stack_;  // never moves its frames
  Json* pending_ = nullptr;
};

}  // namespace

Json parse_json(std::string_view text) {
  Builder b(kMaxWalkDepth);
  Json::sax_parse(text.begin(), text.end(), &b);
  return b.take();
}

}  // namespace core
