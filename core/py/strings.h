// Host strings for the texts of large tables: each distinct text becomes one
// str object, shared by every value that holds it.
#pragma once
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <pybind11/pybind11.h>

namespace core::py {

// The cache keys view the UTF-8 text that each cached object keeps itself
// (for ASCII, its own characters), so a text given as a view may be freed or
// moved right after the call. Use with the GIL held.
class PyStrings {
 public:
  explicit PyStrings(std::size_t expected = 0) { cache_.reserve(expected); }
  PyStrings(const PyStrings&) = delete;
  PyStrings& operator=(const PyStrings&) = delete;

  pybind11::object operator()(std::string_view s) {
    if (auto hit = cache_.find(s); hit != cache_.end()) return hit->second;
    // Lone surrogates (file names, see core::text::fsdecode) pass.
    PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass");
    if (!o) throw pybind11::error_already_set();
    auto made = pybind11::reinterpret_steal<pybind11::object>(o);
    Py_ssize_t n = 0;
    const char* own = PyUnicode_AsUTF8AndSize(o, &n);
    std::string_view key;
    if (own) {
      key = std::string_view(own, static_cast<std::size_t>(n));
    } else {
      // A text with lone surrogates has no UTF-8 form of its own: keep a copy.
      PyErr_Clear();
      key = owned_.emplace_back(s);
    }
    cache_.emplace(key, made);
    return made;
  }

 private:
  std::unordered_map<std::string_view, pybind11::object> cache_;  // keys view the values' own text or owned_
  std::deque<std::string> owned_;  // grows without moving its texts
};

}  // namespace core::py

namespace core::py {

// The UTF-8 text of a str as a view of the object's own cached form, valid
// while the object lives; a text with lone surrogates (which has no such
// form) is copied into `owned`. Use with the GIL held.
template <class Owned>
std::string_view utf8_view(PyObject* s, Owned& owned) {
  Py_ssize_t n = 0;
  if (const char* p = PyUnicode_AsUTF8AndSize(s, &n)) return std::string_view(p, static_cast<std::size_t>(n));
  PyErr_Clear();
  auto b = pybind11::reinterpret_steal<pybind11::object>(PyUnicode_AsEncodedString(s, "utf-8", "surrogatepass"));
  if (!b) throw pybind11::error_already_set();
  return owned.emplace_back(PyBytes_AS_STRING(b.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr())));
}

}  // namespace core::py

namespace core::py {

// Hashes texts for maps looked up by views (heterogeneous look-up).
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
// A map keyed by views of texts that outlive it.
template <class V>
using ByText = std::unordered_map<std::string_view, V, TextHash, std::equal_to<>>;

}  // namespace core::py
