#include "core/py/layout.h"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

namespace core::py {

namespace {

// The host's attribute tables hold at most 30 keys.
constexpr std::size_t kMaxKeys = KeyOrders::kMaxKeys;
// New instances shrink a class's spare key room to one slot, so a dict
// copied from its table carries one slot per key and one to spare.
constexpr int kShrinkingInstances = 40;

// A dict of the shared form points at its value slots, slot i holding the
// value of the table's key i, on the hosts that keep no header before them.
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030D0000
constexpr bool kValueSlots = true;
#else
constexpr bool kValueSlots = false;
#endif

struct Ref {
  PyObject* o;
  explicit Ref(PyObject* p) : o(p) {}
  ~Ref() { Py_XDECREF(o); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
};

// A dict of the keys (None for every value) in the shared form, or null.
PyObject* shared_form(std::span<PyObject* const> keys) {
  Ref cls(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s(){}", "record"));
  if (!cls.o) return nullptr;
  Ref first(PyObject_CallNoArgs(cls.o));
  if (!first.o) return nullptr;
  // Set as they are, not interned as PyObject_SetAttr would: the key table
  // then holds the very key objects, which a conversion shares with its values.
  for (PyObject* k : keys)
    if (PyObject_GenericSetAttr(first.o, k, Py_None) != 0) return nullptr;
  for (int i = 0; i < kShrinkingInstances; ++i) {
    Ref more(PyObject_CallNoArgs(cls.o));
    if (!more.o) return nullptr;
  }
  PyObject* dict = PyObject_GenericGetDict(first.o, nullptr);
  if (!dict) return nullptr;
  const bool shared = PyDict_CheckExact(dict) && reinterpret_cast<PyDictObject*>(dict)->ma_values != nullptr &&
                      PyDict_GET_SIZE(dict) == static_cast<Py_ssize_t>(keys.size());
  if (shared) return dict;
  Py_DECREF(dict);
  return nullptr;
}

PyObject** value_slots(PyObject* dict) {
  return reinterpret_cast<PyObject**>(reinterpret_cast<PyDictObject*>(dict)->ma_values);
}

// Whether a dict holding o must be tracked by the collector (the host's own
// rule: a tuple only while it is tracked itself).
bool may_be_tracked(PyObject* o) {
  if (!PyObject_IS_GC(o)) return false;
  return !PyTuple_CheckExact(o) || PyObject_GC_IsTracked(o);
}

// Whether writing a copy's slots gives the dict of the keys: each slot
// found under its key, in order, and nothing else; checked once per layout
// on a copy that holds an int per slot.
bool slots_hold_values(PyObject* tmpl, const std::vector<PyObject*>& keys) {
  Ref copy(PyDict_Copy(tmpl));
  if (!copy.o || reinterpret_cast<PyDictObject*>(copy.o)->ma_values == nullptr) return false;
  PyObject** slots = value_slots(copy.o);
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (slots[i] != Py_None) return false;
  // Slot i takes the int 1000 + i, held by the copy alone.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    PyObject* mark = PyLong_FromSize_t(1000 + i);
    if (!mark) return false;
    PyObject* old = slots[i];
    slots[i] = mark;
    Py_DECREF(old);
  }
  if (PyDict_GET_SIZE(copy.o) != static_cast<Py_ssize_t>(keys.size())) return false;
  const auto holds = [](PyObject* v, std::size_t i) { return v && PyLong_Check(v) && PyLong_AsSize_t(v) == 1000 + i; };
  Py_ssize_t pos = 0;
  std::size_t i = 0;
  PyObject *k, *v;
  while (PyDict_Next(copy.o, &pos, &k, &v)) {
    if (i >= keys.size() || !holds(v, i) || PyObject_RichCompareBool(k, keys[i], Py_EQ) != 1) return false;
    if (!holds(PyDict_GetItemWithError(copy.o, keys[i]), i)) return false;
    ++i;
  }
  return i == keys.size() && !PyErr_Occurred();
}

void release(PyObject* const* values, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) Py_DECREF(values[i]);
}

// The ASCII key objects of the process's layouts, by their text: open
// addressing over a small power-of-two table of borrowed strs (the layouts
// hold them for the life of the process).
class KeyTexts {
 public:
  PyObject* find(std::string_view text) const {
    if (slots_.empty() || text.size() > longest_) return nullptr;
    // Most texts are no key: a filter on the length and the first bytes
    // answers for them before any hashing of the whole.
    const std::size_t f = filter_bit(text);
    if (!(filter_[f / 64] >> (f % 64) & 1)) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(text) & mask;; i = (i + 1) & mask) {
      PyObject* o = slots_[i];
      if (!o) return nullptr;
      if (static_cast<std::size_t>(PyUnicode_GET_LENGTH(o)) == text.size() &&
          std::memcmp(PyUnicode_1BYTE_DATA(o), text.data(), text.size()) == 0)
        return o;
    }
  }
  void add(PyObject* key) {
    if (!PyUnicode_IS_COMPACT_ASCII(key)) return;
    const std::string_view text(reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(key)),
                                static_cast<std::size_t>(PyUnicode_GET_LENGTH(key)));
    longest_ = std::max(longest_, text.size());
    const std::size_t f = filter_bit(text);
    filter_[f / 64] |= std::uint64_t{1} << (f % 64);
    if (find(text)) return;
    if (2 * (used_ + 1) > slots_.size()) grow();
    place(key, text);
    ++used_;
  }

 private:
  static std::size_t hash(std::string_view text) { return static_cast<std::size_t>(word_hash(text)); }
  static constexpr std::size_t kFilterBits = 1 << 14;
  static std::size_t filter_bit(std::string_view text) {
    std::uint64_t w = 0;
    std::memcpy(&w, text.data(), std::min<std::size_t>(8, text.size()));
    return static_cast<std::size_t>(((w ^ text.size() << 56) * 0x9E3779B97F4A7C15ull) >> 50);
  }
  static std::string_view text_of(PyObject* o) {
    return {reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(o)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(o))};
  }
  void place(PyObject* key, std::string_view text) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash(text) & mask;
    while (slots_[i]) i = (i + 1) & mask;
    slots_[i] = key;
  }
  void grow() {
    std::vector<PyObject*> old(std::max<std::size_t>(64, slots_.size() * 2), nullptr);
    old.swap(slots_);
    for (PyObject* o : old)
      if (o) place(o, text_of(o));
  }

  std::vector<PyObject*> slots_;
  std::size_t used_ = 0, longest_ = 0;
  std::vector<std::uint64_t> filter_ = std::vector<std::uint64_t>(kFilterBits / 64);
};

// The process's layouts by their key texts: each key's kind, length and
// code units. Made under the GIL, never freed (the host's objects they hold
// must not be released after the host is gone).
class Registry {
 public:
  PyObject* key_text(std::string_view text) const { return key_texts_.find(text); }

  const DictLayout* get(std::span<PyObject* const> keys, bool make) {
    if (keys.empty() || keys.size() > kMaxKeys) return nullptr;
    std::string id;
    for (PyObject* k : keys) {
      if (!PyUnicode_CheckExact(k) || PyUnicode_READY(k) != 0) {
        PyErr_Clear();
        return nullptr;
      }
      const auto kind = static_cast<char>(PyUnicode_KIND(k));
      const auto n = static_cast<std::uint64_t>(PyUnicode_GET_LENGTH(k));
      id += kind;
      id.append(reinterpret_cast<const char*>(&n), sizeof n);
      id.append(static_cast<const char*>(PyUnicode_DATA(k)), n * static_cast<std::size_t>(PyUnicode_KIND(k)));
    }
    auto it = layouts_.find(id);
    if (it != layouts_.end()) return it->second.get();
    if (!make || layouts_.size() >= kMaxLayouts) return nullptr;
    auto layout = std::make_unique<DictLayout>(keys);
    // Keys the host cannot share (a repeated key, one that names a class
    // attribute) take no layout, and that answer is kept too.
    if (!layout->shared()) layout.reset();
    // Making it ran host code, where another thread may have made the same.
    const auto [at, made] = layouts_.emplace(std::move(id), std::move(layout));
    if (made && at->second)
      for (PyObject* k : keys) key_texts_.add(k);
    return at->second.get();
  }

 private:
  // Each layout holds a key table of the host's (about a kilobyte).
  static constexpr std::size_t kMaxLayouts = 2048;
  std::unordered_map<std::string, std::unique_ptr<DictLayout>> layouts_;
  KeyTexts key_texts_;
};

Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

}  // namespace

DictLayout::DictLayout(std::span<PyObject* const> keys) : keys_(keys.begin(), keys.end()) {
  for (PyObject* k : keys_) Py_INCREF(k);
  if (keys_.empty() || keys_.size() > kMaxKeys) return;
  for (PyObject* k : keys_)
    if (!PyUnicode_CheckExact(k)) return;
  template_ = shared_form(keys_);
  // Without the shared form the dicts are made the ordinary way.
  if (!template_) PyErr_Clear();
  if (template_ && kValueSlots) slots_ = slots_hold_values(template_, keys_);
  if (PyErr_Occurred()) PyErr_Clear();
}

DictLayout::~DictLayout() {
  Py_XDECREF(template_);
  for (PyObject* k : keys_) Py_DECREF(k);
}

PyObject* DictLayout::make(PyObject* const* values) const {
  PyObject* out = template_ ? PyDict_Copy(template_) : PyDict_New();
  if (!out) throw pybind11::error_already_set();
  for (std::size_t i = 0; i < keys_.size(); ++i)
    if (PyDict_SetItem(out, keys_[i], values[i]) != 0) {
      Py_DECREF(out);
      throw pybind11::error_already_set();
    }
  return out;
}

PyObject* DictLayout::take(PyObject* const* values) const {
  const std::size_t n = keys_.size();
  if (!slots_) {
    PyObject* out = nullptr;
    try {
      out = make(values);
    } catch (...) {
      release(values, n);
      throw;
    }
    release(values, n);
    return out;
  }
  PyObject* out = PyDict_Copy(template_);
  if (!out) {
    release(values, n);
    throw pybind11::error_already_set();
  }
  // The copy holds None in every slot; each takes its value as the host's
  // own store would, the collector's tracking included.
  PyObject** slots = value_slots(out);
  bool track = false;
  for (std::size_t i = 0; i < n; ++i) {
    PyObject* old = slots[i];
    slots[i] = values[i];
    Py_DECREF(old);
    track = track || may_be_tracked(values[i]);
  }
  if (track && !PyObject_GC_IsTracked(out)) PyObject_GC_Track(out);
  return out;
}

KeyOrders::~KeyOrders() {
  for (PyObject* k : keys_) Py_DECREF(k);
}

std::uint64_t KeyOrders::hash_of(std::span<PyObject* const> keys) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ keys.size();
  for (PyObject* k : keys) {
    h = (h ^ reinterpret_cast<std::uintptr_t>(k)) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  return h;
}

bool KeyOrders::same(const Order& o, std::span<PyObject* const> keys) const {
  return o.size == keys.size() && std::memcmp(keys_.data() + o.first, keys.data(), keys.size() * sizeof(PyObject*)) == 0;
}

const DictLayout* KeyOrders::seen_again(std::size_t k, std::span<PyObject* const> keys) {
  // An order is laid out from its fourth dict, or from its second where the
  // process has its layout already (an order met once asks nothing). Making
  // a layout runs host code, which may convert more on this thread: the
  // order is found again by its index afterwards.
  constexpr std::uint32_t kRecurs = 4;
  if (orders_[k].settled) return orders_[k].layout;
  const std::uint32_t seen = ++orders_[k].seen;
  const DictLayout* layout = nullptr;
  if (seen == 2) layout = process_layout(keys, false);
  if (!layout && seen < kRecurs) return nullptr;
  if (!layout) layout = process_layout(keys, true);
  orders_[k].layout = layout;
  orders_[k].settled = true;
  return layout;
}

const DictLayout* KeyOrders::find(std::span<PyObject* const> keys) {
  // Orders counted in one conversion; past that, new ones go without.
  constexpr std::size_t kMaxOrders = std::size_t{1} << 14;
  if (keys.empty() || keys.size() > kMaxKeys) return nullptr;
  if (last_ < orders_.size() && same(orders_[last_], keys)) return seen_again(last_, keys);
  const std::uint64_t h = hash_of(keys);
  if (slots_.empty()) slots_.assign(256, 0);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = h & mask;
  for (; slots_[i]; i = (i + 1) & mask) {
    const Order& o = orders_[slots_[i] - 1];
    if (o.hash == h && same(o, keys)) {
      last_ = slots_[i] - 1;
      return seen_again(last_, keys);
    }
  }
  if (orders_.size() >= kMaxOrders) return nullptr;
  // The key objects stay alive while the order is kept: no other object can
  // take one's address meanwhile.
  for (PyObject* k : keys) Py_INCREF(k);
  const auto first = static_cast<std::uint32_t>(keys_.size());
  keys_.insert(keys_.end(), keys.begin(), keys.end());
  orders_.push_back({h, first, static_cast<std::uint32_t>(keys.size()), 1, false, nullptr});
  slots_[i] = static_cast<std::uint32_t>(orders_.size());
  last_ = orders_.size() - 1;
  if (4 * orders_.size() > 3 * slots_.size()) grow();
  return nullptr;
}

void KeyOrders::grow() {
  std::vector<std::uint32_t> old(slots_.size() * 2, 0);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (std::uint32_t s : old) {
    if (!s) continue;
    std::size_t i = orders_[s - 1].hash & mask;
    while (slots_[i]) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

const DictLayout* process_layout(std::span<PyObject* const> keys, bool make) { return registry().get(keys, make); }

PyObject* layout_key(std::string_view ascii) { return registry().key_text(ascii); }

}  // namespace core::py
