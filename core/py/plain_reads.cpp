/*
 * Turns exact built-in Python objects into core values by reading their structs directly.
 * plain_from_python walks a value recursively through plain_read_into, which copies texts through
 * exact_text_into, as the text functions do. The helpers report a refusal as false, and the public
 * functions turn that into nullopt or NotPlain. No state is kept between calls, and object
 * pointers returned are borrowed, so they last only while the dict holds them.
 */
#include "core/py/plain_reads.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/depth.h"
#include "core/text.h"

namespace core::py {

namespace {

bool exact_text_into(PyObject* s, std::string& out) {
  if (!PyUnicode_CheckExact(s) || !PyUnicode_IS_READY(s)) return false;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  if (PyUnicode_IS_ASCII(s)) {
    out.assign(reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(s)), static_cast<std::size_t>(n));
    return true;
  }
  const int kind = PyUnicode_KIND(s);
  const void* data = PyUnicode_DATA(s);
  out.clear();
  out.reserve(static_cast<std::size_t>(n) * 2);
  // Lone surrogates are encoded as such, as utf8()'s "surrogatepass" does.
  for (Py_ssize_t i = 0; i < n; ++i) core::text::append_cp(out, PyUnicode_READ(kind, data, i));
  return true;
}

// depth counts the containers around o. Scalars are read before the depth test, so 48 nested lists
// holding an int pass, while a container inside the 48th, even an empty one, is refused. On false
// out may hold a partial value, which plain_from_python drops.
bool plain_read_into(PyObject* o, Json& out, int depth) {
  if (o == Py_None) return out = Json(nullptr), true;
  if (PyBool_Check(o)) return out = Json(o == Py_True), true;
  if (PyLong_CheckExact(o)) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);  // an exact int: a read of its digits
    // 2**63 sets overflow to 1 and v to -1, so only overflow tells it from a real -1.
    if (overflow != 0) return false;
    return out = Json(static_cast<std::int64_t>(v)), true;
  }
  if (PyFloat_CheckExact(o)) return out = Json(PyFloat_AS_DOUBLE(o)), true;
  if (PyUnicode_CheckExact(o)) {
    std::string text;
    if (!exact_text_into(o, text)) return false;
    return out = Json(std::move(text)), true;
  }
  if (depth >= kMaxPlainDepth) return false;
  if (PyList_CheckExact(o)) {
    out = Json::array();
    const Py_ssize_t n = PyList_GET_SIZE(o);
    auto& items = out.get_ref<Json::array_t&>();
    items.reserve(static_cast<std::size_t>(n));
    // The reference emplace_back gives stays valid through the recursion, since items does not
    // grow again until that call returns.
    for (Py_ssize_t i = 0; i < n; ++i)
      if (!plain_read_into(PyList_GET_ITEM(o, i), items.emplace_back(), depth + 1)) return false;
    return true;
  }
  if (PyTuple_CheckExact(o)) {
    Json items = Json::array();
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(o); ++i) {
      Json item;
      if (!plain_read_into(PyTuple_GET_ITEM(o, i), item, depth + 1)) return false;
      items.push_back(std::move(item));
    }
    out = make_tuple(std::move(items));
    return true;
  }
  if (PyDict_CheckExact(o)) {
    out = Json::object();
    // Appending to the underlying vector skips the search for an equal key; a dict's keys are
    // already distinct.
    auto& pairs = static_cast<std::vector<Json::object_t::value_type>&>(out.get_ref<Json::object_t&>());
    pairs.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(o)));
    PyObject *k = nullptr, *v = nullptr;
    Py_ssize_t pos = 0;
    std::string key;
    while (PyDict_Next(o, &pos, &k, &v)) {
      // key was moved from in the last round; exact_text_into assigns or clears it first, so it
      // can be reused.
      if (!exact_text_into(k, key)) return false;
      Json value;
      if (!plain_read_into(v, value, depth + 1)) return false;
      pairs.emplace_back(std::move(key), std::move(value));
    }
    return true;
  }
  return false;
}

}  // namespace

std::optional<Json> plain_from_python(PyObject* o) {
  Json out;
  if (!plain_read_into(o, out, 0)) return std::nullopt;
  return out;
}

std::optional<std::string> plain_utf8(PyObject* s) {
  std::string out;
  if (!exact_text_into(s, out)) return std::nullopt;
  return out;
}

bool plain_same_text(PyObject* a, PyObject* b) {
  // Both types are tested before identity, so an object of another type throws even when compared
  // with itself.
  if (!PyUnicode_CheckExact(a) || !PyUnicode_CheckExact(b) || !PyUnicode_IS_READY(a) || !PyUnicode_IS_READY(b))
    throw NotPlain{};
  if (a == b) return true;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(a);
  // A ready str uses the narrowest kind its characters allow, so different kinds mean different
  // texts. The kind is also the bytes per character: three characters of kind 2 compare 6 bytes.
  if (n != PyUnicode_GET_LENGTH(b) || PyUnicode_KIND(a) != PyUnicode_KIND(b)) return false;
  return std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<std::size_t>(n) * PyUnicode_KIND(a)) == 0;
}

// The comparison comes before the test of found, so keys after the match are still checked and may
// throw. In an empty dict key itself is never checked.
PyObject* plain_item(PyObject* d, PyObject* key) {
  if (!PyDict_CheckExact(d)) throw NotPlain{};
  PyObject *k = nullptr, *v = nullptr, *found = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(d, &pos, &k, &v))  // every key: an odd one could make the host's look-up run code
    if (plain_same_text(k, key) && found == nullptr) found = v;
  return found;
}

std::string plain_text(PyObject* s) {
  std::string out;
  if (!exact_text_into(s, out)) throw NotPlain{};
  return out;
}

std::int64_t plain_int(PyObject* v) {
  if (PyBool_Check(v)) return v == Py_True ? 1 : 0;
  if (!PyLong_CheckExact(v)) throw NotPlain{};
  int overflow = 0;
  const long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
  if (overflow != 0) throw NotPlain{};
  return x;
}

bool plain_truth(PyObject* v) {
  if (v == Py_None) return false;
  if (PyBool_Check(v)) return v == Py_True;
  if (PyLong_CheckExact(v)) {
    int overflow = 0;
    // Beyond 64 bits, as for 2**70, the call gives -1 and sets overflow: true, where plain_int
    // throws.
    return PyLong_AsLongLongAndOverflow(v, &overflow) != 0 || overflow != 0;
  }
  if (PyFloat_CheckExact(v)) return PyFloat_AS_DOUBLE(v) != 0.0;
  if (PyUnicode_CheckExact(v) && PyUnicode_IS_READY(v)) return PyUnicode_GET_LENGTH(v) != 0;
  if (PyList_CheckExact(v)) return PyList_GET_SIZE(v) != 0;
  if (PyTuple_CheckExact(v)) return PyTuple_GET_SIZE(v) != 0;
  if (PyDict_CheckExact(v)) return PyDict_GET_SIZE(v) != 0;
  throw NotPlain{};
}

PyObject* plain_field(PyObject* d, const char* key) {
  if (!PyDict_CheckExact(d)) throw NotPlain{};
  const std::size_t n = std::strlen(key);
  PyObject *k = nullptr, *v = nullptr, *found = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(d, &pos, &k, &v)) {  // every key: an odd one could make the host's look-up run code
    if (!PyUnicode_CheckExact(k) || !PyUnicode_IS_READY(k)) throw NotPlain{};
    if (found || !PyUnicode_IS_ASCII(k) || static_cast<std::size_t>(PyUnicode_GET_LENGTH(k)) != n) continue;
    if (std::memcmp(PyUnicode_1BYTE_DATA(k), key, n) == 0) found = v;
  }
  return found;
}

bool PlainTree::depth_past_plain() { return DepthGuard::depth() >= kMaxPlainDepth; }

bool plain_reads_fit_here() {
  // A level of from_python takes far less than 16 KiB of stack.
  constexpr std::size_t kStackPerLevel = 16 * 1024, kStackReserve = 512 * 1024;
  // With kMaxPlainDepth at 48, fifty levels must fit: 50 * 16 KiB + 512 KiB asks for more than
  // 1312 KiB of stack left.
  return DepthGuard::depth() + kMaxPlainDepth + 2 < kMaxWalkDepth &&
         stack_remaining() > kStackReserve + (kMaxPlainDepth + 2) * kStackPerLevel;
}

}  // namespace core::py
