// Bytes across the boundary: the bytes of a host buffer, and bytes objects
// of C++ bytes.
#pragma once
#include <string>
#include <string_view>

#include <pybind11/pybind11.h>

namespace core::py {

// The bytes of any object with the buffer protocol (bytes, bytearray,
// memoryview, ...); another object raises the host's own TypeError ("a
// bytes-like object is required, not 'str'").
inline std::string buffer_bytes(pybind11::handle obj) {
  Py_buffer view;
  if (PyObject_GetBuffer(obj.ptr(), &view, PyBUF_SIMPLE) != 0) throw pybind11::error_already_set();
  std::string out(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
  PyBuffer_Release(&view);
  return out;
}

inline pybind11::bytes bytes_of(std::string_view s) { return pybind11::bytes(s.data(), s.size()); }

}  // namespace core::py
