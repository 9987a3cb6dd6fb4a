#include "core/py/bridge.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/depth.h"
#include "core/errors.h"
#include "core/packed.h"
#include "core/py/args.h"
#include "core/py/layout.h"
#include "core/py/strings.h"

namespace core::py {

namespace {

// Shared str objects of ASCII texts, in an open-addressing table. The map
// repeats a small set of keys (and of short values: kinds, names) millions
// of times, and its ids ("path::Class.method#Method") stand in edges,
// references, defs and flow alike: one lookup costs less than making the
// object again, and each repeat costs no memory. A slot is one word: the
// object's address and 16 bits of the text's hash above it, so a large
// map's table stays small; growing recomputes the hashes from the objects.
class AsciiStrs {
 public:
  AsciiStrs() : slots_(kFirstSlots) {}
  ~AsciiStrs() {
    for (std::uint64_t s : slots_)
      if (s) Py_DECREF(object(s));
  }
  AsciiStrs(const AsciiStrs&) = delete;
  AsciiStrs& operator=(const AsciiStrs&) = delete;

  // A new reference to the shared str of `s`; nullptr when `s` is not ASCII.
  PyObject* get(std::string_view s) {
    std::uint64_t hash = 0;
    if (!hash_ascii(s, hash)) return nullptr;
    const std::uint64_t tag = hash >> 48;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint64_t slot = slots_[i];
      if (!slot) return insert(i, s, hash);
      if ((slot >> 48) != tag) continue;
      PyObject* o = object(slot);
      if (static_cast<std::size_t>(PyUnicode_GET_LENGTH(o)) == s.size() &&
          std::memcmp(PyUnicode_1BYTE_DATA(o), s.data(), s.size()) == 0) {
        Py_INCREF(o);
        return o;
      }
    }
  }

  static PyObject* new_ascii(std::string_view s) {
    PyObject* o = PyUnicode_New(static_cast<Py_ssize_t>(s.size()), 127);
    if (!o) throw pyb::error_already_set();
    std::memcpy(PyUnicode_1BYTE_DATA(o), s.data(), s.size());
    return o;
  }

 private:
  static constexpr std::size_t kFirstSlots = 1024;
  static constexpr std::uint64_t kAddressBits = (std::uint64_t{1} << 48) - 1;

  static PyObject* object(std::uint64_t slot) { return reinterpret_cast<PyObject*>(slot & kAddressBits); }

  PyObject* insert(std::size_t i, std::string_view s, std::uint64_t hash) {
    // A text the process's layouts hold as a key is that key object.
    PyObject* o = layout_key(s);
    if (o) Py_INCREF(o);
    else o = new_ascii(s);
    const auto address = reinterpret_cast<std::uintptr_t>(o);
    if (address & ~kAddressBits) return o;  // beyond the slot's reach: not shared
    Py_INCREF(o);
    slots_[i] = (hash & ~kAddressBits) | address;
    // Kept at most 3/4 full: each slot is small, and a miss ends at a gap.
    if (++used_ * 4 > slots_.size() * 3) grow();
    return o;
  }

  // A mixing hash of the text and whether every byte is ASCII, word by word.
  static bool hash_ascii(std::string_view s, std::uint64_t& hash) {
    std::uint64_t bits = 0, h = 0x9E3779B97F4A7C15ull ^ s.size();
    const char* p = s.data();
    std::size_t n = s.size();
    auto mix = [&](std::uint64_t w) {
      bits |= w;
      h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
    };
    for (; n >= 8; p += 8, n -= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      mix(w);
    }
    if (n) {
      std::uint64_t w = 0;
      std::memcpy(&w, p, n);
      mix(w);
    }
    hash = h * 0x94D049BB133111EBull;
    hash ^= hash >> 29;
    return (bits & 0x8080808080808080ull) == 0;
  }

  void grow() {
    std::vector<std::uint64_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint64_t s : old) {
      if (!s) continue;
      PyObject* o = object(s);
      std::uint64_t hash = 0;
      hash_ascii(std::string_view(reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(o)),
                                  static_cast<std::size_t>(PyUnicode_GET_LENGTH(o))),
                 hash);
      std::size_t i = hash & mask;
      while (slots_[i]) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  std::vector<std::uint64_t> slots_;
  std::size_t used_ = 0;
};

// What the innermost live SharedKeys of a thread shares.
struct Shared {
  explicit Shared(bool long_ascii) : long_ascii(long_ascii) {}
  const bool long_ascii;                                  // ASCII texts past kSharedTextMax shared too
  const HeldStrs* held = nullptr;                         // texts that are these strs
  AsciiStrs ascii;
  std::unordered_map<std::string, PyObject*> other_texts;  // texts beyond ASCII
  std::vector<PyObject*> ints;                            // made on first use
  KeyOrders orders;                                       // the dicts' key orders, by their shared keys
  ~Shared() {
    for (auto& kv : other_texts) Py_DECREF(kv.second);
    for (PyObject* o : ints) Py_XDECREF(o);
  }
};
thread_local Shared* shared = nullptr;
// Keys, kinds, names, paths and ids; longer texts (source lines, docstrings)
// rarely repeat. Where a scope asks, ASCII texts are shared at any size (the
// table keeps only their objects): a nested scope's id runs past this and
// stands in as many places as a short one.
constexpr std::size_t kSharedTextMax = 128;
constexpr std::int64_t kSharedIntEnd = 1 << 14;  // line numbers, mostly

// A new str of UTF-8 text. The lone surrogates of file names (see
// text::fsdecode) pass, so such a name reaches the host as os.fsdecode gives it.
PyObject* new_str(std::string_view s) {
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass");
  if (!o) throw pyb::error_already_set();
  return o;
}

// A new reference to the str of `text`: the shared one while a SharedKeys
// scope lives on this thread and the text is short enough.
PyObject* text_str(std::string_view text) {
  if (!shared) return new_str(text);
  if (shared->held != nullptr)
    if (PyObject* o = shared->held->find(text)) {
      Py_INCREF(o);
      return o;
    }
  if (text.size() > kSharedTextMax && !shared->long_ascii) return new_str(text);
  if (PyObject* o = shared->ascii.get(text)) return o;
  if (text.size() > kSharedTextMax) return new_str(text);
  std::string key(text);
  auto it = shared->other_texts.find(key);
  if (it != shared->other_texts.end()) {
    Py_INCREF(it->second);
    return it->second;
  }
  PyObject* o = new_str(text);
  Py_INCREF(o);
  shared->other_texts.emplace(std::move(key), o);
  return o;
}

PyObject* int_value(std::int64_t n) {
  if (shared && n > 256 && n < kSharedIntEnd) {
    if (shared->ints.empty()) shared->ints.assign(kSharedIntEnd, nullptr);
    PyObject*& slot = shared->ints[static_cast<std::size_t>(n)];
    if (!slot) {
      slot = PyLong_FromLongLong(n);
      if (!slot) throw pyb::error_already_set();
    }
    Py_INCREF(slot);
    return slot;
  }
  PyObject* o = PyLong_FromLongLong(n);
  if (!o) throw pyb::error_already_set();
  return o;
}

PyObject* checked(PyObject* o) {
  if (!o) throw pyb::error_already_set();
  return o;
}

// An unsigned count (a line number the core keeps as size_t) is an int like
// a signed one: shared the same way.
PyObject* unsigned_value(std::uint64_t n) {
  if (n < static_cast<std::uint64_t>(kSharedIntEnd)) return int_value(static_cast<std::int64_t>(n));
  return checked(PyLong_FromUnsignedLongLong(n));
}

// The tag byte of a tuple, set or big int (see core/json.cpp); 0 otherwise.
unsigned char tag_of(const Json& v) {
  if (v.size() != 1) return 0;
  const std::string& key = v.begin().key();
  return key.size() == 1 && static_cast<unsigned char>(key[0]) >= 0xFD ? static_cast<unsigned char>(key[0]) : 0;
}

PyObject* convert(const Json& v);

// A short dict's keys and values (new references), gathered before the dict
// is made: a key order that recurs takes the shared key table of its layout.
class Entries {
 public:
  Entries() = default;
  ~Entries() {
    for (std::size_t i = 0; i < n_; ++i) {
      Py_DECREF(keys_[i]);
      Py_XDECREF(values_[i]);
    }
  }
  Entries(const Entries&) = delete;
  Entries& operator=(const Entries&) = delete;

  // Takes the key; value() makes the value.
  template <class F>
  void add(PyObject* key, F&& value) {
    keys_[n_] = key;
    values_[n_++] = nullptr;
    values_[n_ - 1] = value();
  }

  PyObject* dict() {
    if (const DictLayout* layout = shared->orders.find({keys_, n_})) {
      const std::size_t n = n_;
      for (std::size_t i = 0; i < n; ++i) Py_DECREF(keys_[i]);
      n_ = 0;
      return layout->take(values_);  // the values go with it
    }
    // Grown as the keys arrive: the host's presized dict holds keys of any
    // type, a third larger per entry than the str-keyed one growth makes.
    auto out = pyb::reinterpret_steal<pyb::object>(checked(PyDict_New()));
    for (std::size_t i = 0; i < n_; ++i)
      if (PyDict_SetItem(out.ptr(), keys_[i], values_[i]) != 0) throw pyb::error_already_set();
    return out.release().ptr();
  }

 private:
  PyObject* keys_[KeyOrders::kMaxKeys];
  PyObject* values_[KeyOrders::kMaxKeys];
  std::size_t n_ = 0;
};

PyObject* convert_object(const Json& v) {
  if (tag_of(v)) {
    if (is_big_int(v)) return checked(PyLong_FromString(big_int_text(v).c_str(), nullptr, 10));
    if (is_tuple(v)) {
      const Json& items = tagged_items(v);
      auto out = pyb::reinterpret_steal<pyb::object>(checked(PyTuple_New(static_cast<Py_ssize_t>(items.size()))));
      Py_ssize_t i = 0;
      for (const auto& x : items) PyTuple_SET_ITEM(out.ptr(), i++, convert(x));
      return out.release().ptr();
    }
    if (is_set(v)) {
      auto out = pyb::reinterpret_steal<pyb::object>(checked(PySet_New(nullptr)));
      for (const auto& x : tagged_items(v)) {
        auto item = pyb::reinterpret_steal<pyb::object>(convert(x));
        if (PySet_Add(out.ptr(), item.ptr()) != 0) throw pyb::error_already_set();
      }
      return out.release().ptr();
    }
  }
  if (shared && !v.empty() && v.size() <= KeyOrders::kMaxKeys) {
    Entries entries;
    for (const auto& kv : v.items()) entries.add(text_str(kv.key()), [&] { return convert(kv.value()); });
    return entries.dict();
  }
  // Grown as the keys arrive: the host's presized dict holds keys of any
  // type, a third larger per entry than the str-keyed one growth makes.
  auto out = pyb::reinterpret_steal<pyb::object>(checked(PyDict_New()));
  for (const auto& kv : v.items()) {
    auto key = pyb::reinterpret_steal<pyb::object>(text_str(kv.key()));
    auto value = pyb::reinterpret_steal<pyb::object>(convert(kv.value()));
    if (PyDict_SetItem(out.ptr(), key.ptr(), value.ptr()) != 0) throw pyb::error_already_set();
  }
  return out.release().ptr();
}

// The host value of the next value on a tape, read straight off it: a
// packed value is the value it holds, made as convert makes that value.
PyObject* convert_tape(TapeReader& r);

PyObject* convert_tape_whole(TapeReader& r) {
  auto out = pyb::reinterpret_steal<pyb::object>(convert_tape(r));
  if (!r.at_end()) TapeReader::damaged();
  return out.release().ptr();
}

PyObject* convert_tape_items(TapeReader& r, std::size_t n) {
  auto out = pyb::reinterpret_steal<pyb::object>(checked(PyList_New(static_cast<Py_ssize_t>(n))));
  for (std::size_t i = 0; i < n; ++i) PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), convert_tape(r));
  return out.release().ptr();
}

// A one-key object whose key is a tuple's, set's or big int's tag, its key read.
PyObject* convert_tape_tagged(TapeReader& r, unsigned char tag) {
  const std::uint8_t next = r.byte();
  if (tag == 0xFD) {  // a big int: its decimal text
    if (next != TapeReader::kText && next != TapeReader::kTextRef)
      throw TypeError("value cannot be converted to Python");
    const std::string digits(r.text(next));
    return checked(PyLong_FromString(digits.c_str(), nullptr, 10));
  }
  if (next != TapeReader::kArray) throw TypeError("value cannot be converted to Python");
  const std::size_t n = r.count();  // the items nest no deeper than the object: no guard of their own
  if (tag == 0xFF) {
    auto out = pyb::reinterpret_steal<pyb::object>(checked(PyTuple_New(static_cast<Py_ssize_t>(n))));
    for (std::size_t i = 0; i < n; ++i) PyTuple_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), convert_tape(r));
    return out.release().ptr();
  }
  auto out = pyb::reinterpret_steal<pyb::object>(checked(PySet_New(nullptr)));
  for (std::size_t i = 0; i < n; ++i) {
    auto item = pyb::reinterpret_steal<pyb::object>(convert_tape(r));
    if (PySet_Add(out.ptr(), item.ptr()) != 0) throw pyb::error_already_set();
  }
  return out.release().ptr();
}

PyObject* convert_tape_object(TapeReader& r, std::size_t n) {
  if (shared && n > 0 && n <= KeyOrders::kMaxKeys) {
    Entries entries;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string_view k = r.key();
      if (n == 1 && k.size() == 1 && static_cast<unsigned char>(k[0]) >= 0xFD)
        return convert_tape_tagged(r, static_cast<unsigned char>(k[0]));
      entries.add(text_str(k), [&] { return convert_tape(r); });
    }
    return entries.dict();
  }
  auto out = pyb::reinterpret_steal<pyb::object>(checked(PyDict_New()));
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view k = r.key();
    if (n == 1 && k.size() == 1 && static_cast<unsigned char>(k[0]) >= 0xFD)
      return convert_tape_tagged(r, static_cast<unsigned char>(k[0]));
    auto key = pyb::reinterpret_steal<pyb::object>(text_str(k));
    auto value = pyb::reinterpret_steal<pyb::object>(convert_tape(r));
    if (PyDict_SetItem(out.ptr(), key.ptr(), value.ptr()) != 0) throw pyb::error_already_set();
  }
  return out.release().ptr();
}

PyObject* convert_tape(TapeReader& r) {
  const std::uint8_t tag = r.byte();
  switch (tag) {
    case TapeReader::kNull: Py_INCREF(Py_None); return Py_None;
    case TapeReader::kFalse: Py_INCREF(Py_False); return Py_False;
    case TapeReader::kTrue: Py_INCREF(Py_True); return Py_True;
    case TapeReader::kInt: return int_value(r.zigzag());
    case TapeReader::kUnsigned: return unsigned_value(r.varint());
    case TapeReader::kFloat: return checked(PyFloat_FromDouble(r.float_bytes()));
    case TapeReader::kText:
    case TapeReader::kTextRef: return text_str(r.text(tag));
    case TapeReader::kArray: {
      const DepthGuard guard;
      return convert_tape_items(r, r.count());
    }
    case TapeReader::kObject: {
      const DepthGuard guard;
      return convert_tape_object(r, r.count());
    }
    case TapeReader::kBinary: {
      const std::uint8_t flag = r.byte();
      if (flag > 1) TapeReader::damaged();
      const std::uint64_t subtype = flag ? r.varint() : 0;
      const std::size_t n = r.count();
      const std::uint8_t* p = r.take(n);
      if (!flag || subtype != kPackedSubtype) throw TypeError("value cannot be converted to Python");
      TapeReader inner(p, p + n);
      return convert_tape_whole(inner);
    }
    case TapeReader::kDiscarded: throw TypeError("value cannot be converted to Python");
    default: TapeReader::damaged();
  }
}

PyObject* convert_row(const RowsView::Row& row) {
  TapeReader r(row.begin, row.end);
  return convert_tape_whole(r);
}

PyObject* convert_rows(const RowsView& rows) {
  if (!rows.object()) {
    auto out = pyb::reinterpret_steal<pyb::object>(checked(PyList_New(static_cast<Py_ssize_t>(rows.size()))));
    for (std::size_t i = 0; i < rows.size(); ++i) PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), convert_row(rows.row(i)));
    return out.release().ptr();
  }
  auto out = pyb::reinterpret_steal<pyb::object>(checked(PyDict_New()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const RowsView::Row row = rows.row(i);
    auto key = pyb::reinterpret_steal<pyb::object>(text_str(row.key));
    auto value = pyb::reinterpret_steal<pyb::object>(convert_row(row));
    if (PyDict_SetItem(out.ptr(), key.ptr(), value.ptr()) != 0) throw pyb::error_already_set();
  }
  return out.release().ptr();
}

// A new reference to the host value of `v`.
PyObject* convert(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: Py_INCREF(Py_None); return Py_None;
    case Json::value_t::boolean: {
      PyObject* b = v.get<bool>() ? Py_True : Py_False;
      Py_INCREF(b);
      return b;
    }
    case Json::value_t::number_integer: return int_value(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return unsigned_value(v.get<std::uint64_t>());
    case Json::value_t::number_float: return checked(PyFloat_FromDouble(v.get<double>()));
    case Json::value_t::string: return text_str(v.get_ref<const std::string&>());
    case Json::value_t::array: {
      DepthGuard guard;
      auto out = pyb::reinterpret_steal<pyb::object>(checked(PyList_New(static_cast<Py_ssize_t>(v.size()))));
      Py_ssize_t i = 0;
      // An item that fails leaves the rest empty, which the list's release allows.
      for (const auto& x : v) PyList_SET_ITEM(out.ptr(), i++, convert(x));
      return out.release().ptr();
    }
    case Json::value_t::object: {
      DepthGuard guard;
      return convert_object(v);
    }
    case Json::value_t::binary: {
      if (is_rows(v)) return convert_rows(RowsView(v));
      if (!is_packed(v)) throw TypeError("value cannot be converted to Python");
      const Json::binary_t& tape = v.get_binary();
      TapeReader r(tape.data(), tape.data() + tape.size());
      return convert_tape_whole(r);
    }
    default: throw TypeError("value cannot be converted to Python");
  }
}
}  // namespace

SharedKeys::SharedKeys(Texts texts) : owner_(shared == nullptr) {
  if (owner_) shared = new Shared(texts == Texts::kAsciiAnyLength);
}

SharedKeys::SharedKeys(const HeldStrs& held, Texts texts) : SharedKeys(texts) {
  sets_held_ = true;
  held_before_ = shared->held;
  shared->held = &held;
}

SharedKeys::~SharedKeys() {
  if (sets_held_) shared->held = held_before_;
  if (!owner_) return;
  delete shared;
  shared = nullptr;
}

pyb::str str_of(std::string_view text) { return pyb::reinterpret_steal<pyb::str>(new_str(text)); }

pyb::str shared_str(std::string_view text) { return pyb::reinterpret_steal<pyb::str>(text_str(text)); }

PyObject* shared_text(std::string_view text) { return text_str(text); }

pyb::object to_python(const Json& v) { return pyb::reinterpret_steal<pyb::object>(convert(v)); }

pyb::object row_to_python(const RowsView::Row& row) { return pyb::reinterpret_steal<pyb::object>(convert_row(row)); }

namespace {
Json int_of(pyb::handle obj, bool exact_big_ints) {
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(obj.ptr(), &overflow);
  if (!overflow) {
    if (v == -1 && PyErr_Occurred()) throw pyb::error_already_set();
    return Json(static_cast<std::int64_t>(v));
  }
  if (overflow > 0) {
    const unsigned long long u = PyLong_AsUnsignedLongLong(obj.ptr());
    if (!PyErr_Occurred()) return Json(static_cast<std::uint64_t>(u));
    PyErr_Clear();
  }
  if (exact_big_ints) {
    // The digits of the int value itself (a subclass may override __str__).
    PyObject* exact = PyNumber_Long(obj.ptr());
    if (!exact) throw pyb::error_already_set();
    return make_big_int(pyb::str(pyb::reinterpret_steal<pyb::object>(exact)).cast<std::string>());
  }
  throw OverflowError("integer " + pyb::str(obj).cast<std::string>() + " does not fit in 64 bits");
}
}  // namespace

Json from_python(pyb::handle obj, bool exact_big_ints) {
  DepthGuard guard;
  PyObject* o = obj.ptr();
  if (o == Py_None) return Json(nullptr);
  if (PyBool_Check(o)) return Json(o == Py_True);
  if (PyLong_Check(o)) return int_of(obj, exact_big_ints);
  if (PyFloat_Check(o)) return Json(PyFloat_AS_DOUBLE(o));
  if (PyUnicode_Check(o)) return Json(utf8(obj));
  if (PyList_Check(o)) {
    Json out = Json::array();
    const Py_ssize_t n = PyList_GET_SIZE(o);
    out.get_ref<Json::array_t&>().reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) out.push_back(from_python(PyList_GET_ITEM(o, i), exact_big_ints));
    return out;
  }
  if (PyTuple_Check(o)) {
    Json items = Json::array();
    const Py_ssize_t n = PyTuple_GET_SIZE(o);
    for (Py_ssize_t i = 0; i < n; ++i) items.push_back(from_python(PyTuple_GET_ITEM(o, i), exact_big_ints));
    return make_tuple(std::move(items));
  }
  if (PyAnySet_Check(o)) {
    Json items = Json::array();
    for (auto x : obj) items.push_back(from_python(x, exact_big_ints));
    return make_set(std::move(items));
  }
  if (PyDict_Check(o)) {
    // Keys of a dict are unique: append without ordered_json's linear key search.
    Json out = Json::object();
    auto& pairs = static_cast<std::vector<Json::object_t::value_type>&>(out.get_ref<Json::object_t&>());
    pairs.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(o)));
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(o, &pos, &k, &v)) {
      if (!PyUnicode_Check(k))
        throw TypeError("keys must be str, not " + std::string(Py_TYPE(k)->tp_name));
      pairs.emplace_back(utf8(k), from_python(v, exact_big_ints));
    }
    return out;
  }
  throw TypeError("cannot convert a value of type " + std::string(Py_TYPE(o)->tp_name));
}

pyb::str fs_str(const std::string& bytes) {
  PyObject* o = PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  if (!o) throw pyb::error_already_set();
  return pyb::reinterpret_steal<pyb::str>(o);
}

void register_errors() {
  pyb::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const UnicodeDecodeError& e) {
      // The host's own decoder states the position and the reason.
      PyObject* ok = PyUnicode_DecodeUTF8(e.object.data(), static_cast<Py_ssize_t>(e.object.size()), "strict");
      if (ok) {
        Py_DECREF(ok);
        PyErr_SetString(PyExc_ValueError, e.what());
      }
    } catch (const ValueError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const TypeError& e) {
      PyErr_SetString(PyExc_TypeError, e.what());
    } catch (const KeyError& e) {
      PyErr_SetObject(PyExc_KeyError, pyb::str(e.what()).ptr());
    } catch (const IndexError& e) {
      PyErr_SetString(PyExc_IndexError, e.what());
    } catch (const RecursionError& e) {
      PyErr_SetString(PyExc_RecursionError, e.what());
    } catch (const AssertionError& e) {
      PyErr_SetString(PyExc_AssertionError, e.what());
    } catch (const OverflowError& e) {
      PyErr_SetString(PyExc_OverflowError, e.what());
    } catch (const NotImplementedError& e) {
      PyErr_SetString(PyExc_NotImplementedError, e.what());
    } catch (const OSError& e) {
      // OSError(errno, strerror, filename) makes the errno's own subclass
      // (FileNotFoundError ...); it is raised as that class, so the error the
      // host sees is already normalized. The file name is the host's str of
      // the path's bytes.
      pyb::tuple args = e.filename.empty()
                            ? pyb::make_tuple(e.err, std::string(std::strerror(e.err)))
                            : pyb::make_tuple(e.err, std::string(std::strerror(e.err)), fs_str(e.filename));
      PyObject* made = PyObject_Call(PyExc_OSError, args.ptr(), nullptr);
      if (made) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(made)), made);
        Py_DECREF(made);
      }
    } catch (const RuntimeError& e) {
      PyErr_SetString(PyExc_RuntimeError, e.what());
    }
  });
}

void set_error_from_current_exception() {
  std::exception_ptr last = std::current_exception();
  for (auto& translate : pyb::detail::get_internals().registered_exception_translators) {
    try {
      translate(last);
      return;
    } catch (...) {
      last = std::current_exception();
    }
  }
  PyErr_SetString(PyExc_SystemError, "an unknown C++ error reached the host");
}

namespace {
// An OSError or ValueError says what went wrong in its message alone; any
// other failure is named by its type too ("KeyError: 'path'").
pyb::str failure_text(pyb::handle exc) {
  pyb::str message = pyb::str(exc);
  const bool plain = PyErr_GivenExceptionMatches(exc.ptr(), PyExc_OSError) ||
                     PyErr_GivenExceptionMatches(exc.ptr(), PyExc_ValueError);
  const pyb::object name = pyb::type::handle_of(exc).attr("__name__");
  if (pyb::len(message) == 0) return pyb::str(name);
  if (!plain) message = pyb::str("{}: {}").format(name, message);
  return pyb::str(" ").attr("join")(message.attr("splitlines")());
}
}  // namespace

void run_command_line(const std::function<void()>& body) {
  // Called through the host, so a C++ error arrives translated like any other.
  pyb::cpp_function call([&body] { body(); });
  try {
    call();
  } catch (pyb::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    pyb::module_ sys = pyb::module_::import("sys");
    pyb::object err = sys.attr("stderr");
    err.attr("write")(pyb::str("error: {}\n").format(failure_text(e.value())));
    err.attr("flush")();
    sys.attr("exit")(1);
  }
}

pyb::object compile_pattern(const std::string& pattern, int flags) {
  return pyb::module_::import("re").attr("compile")(pattern, flags);
}

}  // namespace core::py
