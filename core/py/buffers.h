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

// The bytes of a host buffer, to read without the GIL: a bytes object (which
// cannot change) in place, any other buffer as a copy (another thread could
// write into it meanwhile). Another object raises as buffer_bytes does.
class HeldBytes {
 public:
  explicit HeldBytes(pybind11::handle obj) {
    if (PyBytes_Check(obj.ptr())) {
      held_ = pybind11::reinterpret_borrow<pybind11::object>(obj);
      view_ = std::string_view(PyBytes_AS_STRING(obj.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(obj.ptr())));
    } else {
      copy_ = buffer_bytes(obj);
      view_ = copy_;
    }
  }
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;
  std::string_view view() const { return view_; }

 private:
  pybind11::object held_;
  std::string copy_;
  std::string_view view_;
};

inline pybind11::bytes bytes_of(std::string_view s) { return pybind11::bytes(s.data(), s.size()); }

}  // namespace core::py
