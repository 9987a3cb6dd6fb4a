/*
 * Answers the questions the affected-set rule asks about coupling metas by reading the host's
 * `meta` object on demand, without converting it whole. The public lookups turn a text key into a
 * host str through key_obj; reference queries then hand the entry to referenced_any. Errors raised
 * by Python come out as C++ exceptions.
 */
#include "terrain2/bind/meta_store.h"

#include "core/py/args.h"
#include "core/py/dict.h"
#include "terrain2/bind/state_reads.h"
#include "terrain2/bind/layer.h"

namespace terrain2::bind::state_reads {

using core::py::get_item;
using core::py::name_arg;

bool PyMetaStore::has(std::string_view key) const {
  const int r = PyDict_Check(meta_.ptr()) ? PyDict_Contains(meta_.ptr(), key_obj(key).ptr())
                                          : PySequence_Contains(meta_.ptr(), key_obj(key).ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

std::string PyMetaStore::language(std::string_view key) const {
  py::object entry = get_item(meta_, key_obj(key));
  return in_section("meta", [&] { return name_arg(get_item(entry, "language"), "a meta's 'language'"); });
}

bool PyMetaStore::references_any(std::string_view key, const std::vector<std::string>& names) const {
  py::object entry = get_item(meta_, key_obj(key));
  return in_section("meta", [&] { return referenced_any(entry, names); });
}

bool PyMetaStore::referenced_any(py::handle entry, const std::vector<std::string>& names) const {
  py::object referenced = get_item(entry, "referenced");
  const Py_ssize_t n = PyObject_Length(referenced.ptr());
  if (n < 0) throw py::error_already_set();
  // Loops over the shorter side: 3 referenced tokens against 500 names cost 3 hash-set tests,
  // while 500 tokens against 3 names cost at most 3 host membership tests.
  if (static_cast<std::size_t>(n) < names.size()) {
    if (names_.size() != names.size()) names_ = std::unordered_set<std::string>(names.begin(), names.end());
    for (py::handle t : referenced)
      if (PyUnicode_Check(t.ptr()) && names_.count(core::py::utf8(t))) return true;
    return false;
  }
  for (const auto& name : names) {
    const int r = PySequence_Contains(referenced.ptr(), strings_(name).ptr());
    if (r < 0) throw py::error_already_set();
    if (r == 1) return true;
  }
  return false;
}

// Prefers the caller's own key object, so that a dict lookup can match by identity and reuse its
// cached hash.
py::object PyMetaStore::key_obj(std::string_view key) const {
  auto it = keys_.find(key);
  if (it != keys_.end()) return it->second;
  return strings_(key);
}

}  // namespace terrain2::bind::state_reads
