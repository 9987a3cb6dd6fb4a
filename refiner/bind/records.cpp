/*
 * Holds the process-wide table of key strings and sorts an item's type value into a Kind, whose
 * text Keys::of takes from that table. init_keys must run before the first keys() call, since K is
 * null until then.
 */
#include "refiner/bind/records.h"

namespace refiner::bind {

namespace {
const Keys* K = nullptr;

py::object interned(std::string_view text) {
  // The copy supplies the terminating NUL that a string_view does not promise.
  PyObject* s = PyUnicode_InternFromString(std::string(text).c_str());
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(s);
}
}  // namespace

Keys::Keys() {
  for (std::size_t i = 0; i < kEnrichmentFields.size(); ++i) enrichment[i] = py::str(std::string(kEnrichmentFields[i]));
  for (std::size_t i = 0; i < kEnrichedKeys.size(); ++i) enriched[i] = interned(kEnrichedKeys[i]);
}

const Keys::Key& Keys::of(Kind k) const {
  switch (k) {
    case Kind::Function: return function;
    case Kind::Style: return style;
    case Kind::Class: break;
  }
  return class_;
}

const Keys& keys() { return *K; }

void init_keys() {
  // A repeated call keeps the first table, so references from keys() stay valid.
  if (!K) K = new Keys();  // kept for the process: the functions use it until exit
}

Kind kind_of_type(py::handle type) {
  if (!PyUnicode_Check(type.ptr())) return Kind::Class;
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(type.ptr(), &n);
  if (!p) {  // lone surrogates: equal to none of the ASCII names
    PyErr_Clear();
    return Kind::Class;
  }
  // Passing the length keeps text after an embedded NUL in the comparison.
  return kind_of(std::string_view(p, static_cast<std::size_t>(n)));
}

}  // namespace refiner::bind
