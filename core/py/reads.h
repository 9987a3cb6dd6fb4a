// Reads of the values a caller stored, so that whatever a malformed value
// raises names where it was stored.
#pragma once
#include <string>
#include <utility>

#include <pybind11/pybind11.h>

#include "core/errors.h"

namespace core::py {

// What a read of a malformed value raised, prefixed with where(): a missing
// key, a short tuple or a bad value is a ValueError, a value of the wrong
// type a TypeError. Other errors pass unchanged.
template <class Where>
[[noreturn]] void malformed(Where&& where, pybind11::error_already_set& e) {
  const bool value = e.matches(PyExc_KeyError) || e.matches(PyExc_IndexError) || e.matches(PyExc_ValueError);
  const bool type = e.matches(PyExc_TypeError) || e.matches(PyExc_AttributeError) || e.matches(PyExc_SystemError);
  if (!value && !type) throw;
  std::string what = pybind11::str(e.value());
  if (e.matches(PyExc_KeyError)) what = "missing key " + what;
  if (value) throw core::ValueError(where() + what);
  throw core::TypeError(where() + what);
}

// Runs `read`; what a malformed value makes it raise (the host's errors and
// the core's alike) names where() the value was stored. where() is made only
// for an error.
template <class Where, class Read>
decltype(auto) reading(Where&& where, Read&& read) {
  try {
    return read();
  } catch (pybind11::error_already_set& e) {
    malformed(where, e);
  } catch (const core::KeyError& e) {
    throw core::ValueError(where() + "missing key " + e.what());
  } catch (const core::IndexError& e) {
    throw core::ValueError(where() + e.what());
  } catch (const core::ValueError& e) {
    throw core::ValueError(where() + e.what());
  } catch (const core::TypeError& e) {
    throw core::TypeError(where() + e.what());
  }
}

}  // namespace core::py
