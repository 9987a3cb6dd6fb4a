// What the two provider modules share at the host boundary: results as
// attribute objects (every field the provider sent, nothing else), request
// values with such objects turned back into JSON, and the error types.
#pragma once
#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "core/json.h"
#include "core/py/bridge.h"
#include "core/py/gc.h"
#include "platform/providers/http.h"
#include "platform/providers/messages.h"

namespace providers::bind {

namespace py = pybind11;

// A JSON value as attribute objects: maps become namespaces, lists lists.
// A tool call's input is the model's own data and stays a plain map.
inline py::object objects(const py::handle& v) {
  static py::object ns = py::module_::import("types").attr("SimpleNamespace");
  if (PyDict_Check(v.ptr())) {
    py::dict d = py::reinterpret_borrow<py::dict>(v);
    const bool tool_use = d.contains("type") && py::str(d["type"]).equal(py::str("tool_use"));
    py::object out = ns();
    for (auto item : d) {
      const bool keep = tool_use && py::str(item.first).equal(py::str("input"));
      py::setattr(out, item.first, keep ? py::reinterpret_borrow<py::object>(item.second) : objects(item.second));
    }
    return out;
  }
  if (PyList_Check(v.ptr())) {
    py::list out;
    for (auto item : py::reinterpret_borrow<py::list>(v)) out.append(objects(item));
    return out;
  }
  return py::reinterpret_borrow<py::object>(v);
}

inline py::object objects(const core::Json& v) { return objects(core::py::to_python(v)); }

// A request value as plain data: attribute objects (as this module returns
// them) become maps again, in their field order.
inline py::object plain(const py::handle& v) {
  static py::object ns = py::module_::import("types").attr("SimpleNamespace");
  if (py::isinstance(v, ns)) return plain(py::module_::import("builtins").attr("vars")(v));
  if (PyDict_Check(v.ptr())) {
    py::dict out;
    for (auto item : py::reinterpret_borrow<py::dict>(v)) out[item.first] = plain(item.second);
    return out;
  }
  if (PyList_Check(v.ptr()) || PyTuple_Check(v.ptr())) {
    py::list out;
    for (auto item : v) out.append(plain(item));
    return out;
  }
  return py::reinterpret_borrow<py::object>(v);
}

inline core::Json request_body(const py::kwargs& kwargs) { return core::py::from_python(plain(kwargs)); }

struct Errors {
  py::object api_error, status_error, connection_error, timeout_error;
};

inline Errors add_errors(py::module_& m) {
  const std::string module = m.attr("__name__").cast<std::string>();
  auto error_type = [&](const char* name, const py::object& base) {
    return py::reinterpret_steal<py::object>(PyErr_NewException((module + "." + name).c_str(), base.ptr(), nullptr));
  };
  Errors e;
  e.api_error = error_type("APIError", py::reinterpret_borrow<py::object>(PyExc_Exception));
  e.status_error = error_type("APIStatusError", e.api_error);
  e.connection_error = error_type("APIConnectionError", e.api_error);
  e.timeout_error = error_type("APITimeoutError", e.connection_error);
  m.attr("APIError") = e.api_error;
  m.attr("APIStatusError") = e.status_error;
  m.attr("APIConnectionError") = e.connection_error;
  m.attr("APITimeoutError") = e.timeout_error;
  return e;
}

// What a client was constructed with, beside its key and address: the
// client libraries' own max_retries and timeout (the idle window).
struct Limits {
  providers::RetryPolicy retries;
  double idle_timeout_s = 600;

  void apply(Request& r) const { r.idle_timeout_s = idle_timeout_s; }
};

inline Limits limits_of(const py::object& max_retries, const py::object& timeout) {
  Limits out;
  if (!max_retries.is_none()) {
    if (!PyLong_Check(max_retries.ptr()) || PyBool_Check(max_retries.ptr()))
      throw py::type_error("max_retries must be an integer");
    const long long n = max_retries.cast<long long>();
    if (n < 0) throw py::value_error("max_retries must not be negative");
    out.retries.max_retries = n > 100 ? 100 : static_cast<int>(n);
  }
  if (!timeout.is_none()) {
    if (!PyFloat_Check(timeout.ptr()) && !(PyLong_Check(timeout.ptr()) && !PyBool_Check(timeout.ptr())))
      throw py::type_error("timeout must be a number of seconds");
    const double t = timeout.cast<double>();
    if (!(t > 0)) throw py::value_error("timeout must be a positive number of seconds");
    out.idle_timeout_s = t;
  }
  return out;
}

// text with every occurrence of the key blanked out.
inline std::string without_key(std::string text, const std::string& key) {
  if (key.size() < 4) return text;
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at))
    text.replace(at, key.size(), "[key]");
  return text;
}

[[noreturn]] inline void raise(const py::object& type, const std::string& message,
                               std::optional<long> status = std::nullopt) {
  py::object exc = type(message);
  exc.attr("message") = message;
  if (status) exc.attr("status_code") = *status;
  PyErr_SetObject(type.ptr(), exc.ptr());
  throw py::error_already_set();
}

// An open request: its status checked (a busy or failing server asked
// again as the policy says), an error status raised with the provider's
// message. The waits release the GIL.
inline std::unique_ptr<Response> open(const Errors& errors, const Request& request, const std::string& key,
                                      const RetryPolicy& policy) {
  Opened opened;
  std::optional<std::string> failure;
  bool refused = false, timed_out = false;
  {
    py::gil_scoped_release release;
    try {
      opened = open_request(request, policy);
    } catch (const RefusedAddress& e) {
      refused = true;
      failure = e.what();
    } catch (const TimedOut& e) {
      timed_out = true;
      failure = e.what();
    } catch (const ConnectionError& e) {
      failure = e.what();
    }
  }
  if (refused) throw py::value_error(*failure);
  if (failure) raise(timed_out ? errors.timeout_error : errors.connection_error, without_key(*failure, key));
  if (opened.status < 200 || opened.status >= 300)
    raise(errors.status_error,
          "Error code: " + std::to_string(opened.status) + " - " + without_key(error_message(opened.error_body), key),
          opened.status);
  return std::move(opened.response);
}

// The next piece of a body, nullopt at its end; the wait releases the GIL.
inline std::optional<std::string> read_piece(const Errors& errors, Response& response, const std::string& key) {
  std::optional<std::string> failure;
  std::optional<std::string> piece;
  bool timed_out = false;
  {
    py::gil_scoped_release release;
    try {
      piece = response.read();
    } catch (const TimedOut& e) {
      timed_out = true;
      failure = e.what();
    } catch (const ConnectionError& e) {
      failure = e.what();
    }
  }
  if (failure) raise(timed_out ? errors.timeout_error : errors.connection_error, without_key(*failure, key));
  return piece;
}

inline std::string read_rest(const Errors& errors, Response& response, const std::string& key) {
  std::string out;
  while (std::optional<std::string> piece = read_piece(errors, response, key)) out += *piece;
  return out;
}

inline std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

}  // namespace providers::bind
