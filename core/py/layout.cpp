#include "core/py/layout.h"

#include <pybind11/pybind11.h>

namespace core::py {

namespace {

// The host's attribute tables hold at most 30 keys.
constexpr std::size_t kMaxKeys = 16;
// New instances shrink a class's spare key room to one slot, so a dict
// copied from its table carries one slot per key and one to spare.
constexpr int kShrinkingInstances = 40;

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
  for (PyObject* k : keys)
    if (PyObject_SetAttr(first.o, k, Py_None) != 0) return nullptr;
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

}  // namespace

DictLayout::DictLayout(std::span<PyObject* const> keys) : keys_(keys.begin(), keys.end()) {
  for (PyObject* k : keys_) Py_INCREF(k);
  if (keys_.empty() || keys_.size() > kMaxKeys) return;
  for (PyObject* k : keys_)
    if (!PyUnicode_CheckExact(k)) return;
  template_ = shared_form(keys_);
  // Without the shared form the dicts are made the ordinary way.
  if (!template_) PyErr_Clear();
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

}  // namespace core::py
