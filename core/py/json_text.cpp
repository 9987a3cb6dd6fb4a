#include "core/py/json_text.h"

#include <cmath>
#include <unordered_set>

#include "core/depth.h"
#include "core/errors.h"
#include "core/py/args.h"

namespace core::py {

namespace {

namespace pyb = pybind11;

// The UTF-8 text of a str; one with lone surrogates keeps them as the host's
// "surrogatepass" writes them, which write_json_string escapes as json.dumps does.
void append_str(std::string& out, PyObject* s, bool ascii) {
  Py_ssize_t n = 0;
  if (const char* p = PyUnicode_AsUTF8AndSize(s, &n)) {
    write_json_string(out, std::string_view(p, static_cast<std::size_t>(n)), ascii);
    return;
  }
  PyErr_Clear();
  write_json_string(out, utf8(s), ascii);
}

// int.__repr__ of an int or a subclass of it (an IntEnum member writes its value).
std::string int_text(PyObject* o) {
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
  if (!overflow) {
    if (v == -1 && PyErr_Occurred()) throw pyb::error_already_set();
    return std::to_string(v);
  }
  auto text = pyb::reinterpret_steal<pyb::object>(PyLong_Type.tp_repr(o));
  if (!text) throw pyb::error_already_set();
  return utf8(text);
}

std::string float_text(double d, bool allow_nan) {
  if (!allow_nan && !std::isfinite(d)) throw ValueError("Out of range float values are not JSON compliant");
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  return float_repr(d);
}

// The type's full C name, as the key error names it.
std::string type_name(PyObject* o) { return Py_TYPE(o)->tp_name; }

// type(o).__name__, as the value error names it.
std::string short_type_name(PyObject* o) {
  auto name = pyb::reinterpret_steal<pyb::object>(PyType_GetName(Py_TYPE(o)));
  if (!name) throw pyb::error_already_set();
  return utf8(name);
}

struct HostWriter {
  const DumpOptions& o;
  NonJson non_json;
  bool allow_nan;
  const TextSink* sink;  // null: the text is kept whole in `out`
  std::string out;
  std::unordered_set<PyObject*> open;  // containers on the path being written

  // Marks a container while its items are written; meeting it again inside is a cycle.
  struct Mark {
    HostWriter& w;
    PyObject* obj;
    Mark(HostWriter& w, PyObject* obj) : w(w), obj(obj) {
      if (!w.open.insert(obj).second) throw ValueError("Circular reference detected");
    }
    ~Mark() { w.open.erase(obj); }
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;
  };

  void newline(int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(o.indent) * static_cast<std::size_t>(level), ' ');
  }

  void item_break(bool& first, int level) {
    if (!first) out += o.item_sep;
    first = false;
    if (o.indent >= 0) newline(level + 1);
  }

  void close(char bracket, int level) {
    if (o.indent >= 0) newline(level);
    out += bracket;
  }

  void sequence(PyObject* seq, int level) {
    const bool is_list = PyList_Check(seq);
    const Py_ssize_t n = is_list ? PyList_GET_SIZE(seq) : PyTuple_GET_SIZE(seq);
    if (n == 0) {
      out += "[]";
      return;
    }
    Mark mark(*this, seq);
    out += '[';
    bool first = true;
    // A list may change size while an item's str() runs: read the size each time.
    for (Py_ssize_t i = 0; i < (is_list ? PyList_GET_SIZE(seq) : n); ++i) {
      item_break(first, level);
      auto item = pyb::reinterpret_borrow<pyb::object>(is_list ? PyList_GET_ITEM(seq, i) : PyTuple_GET_ITEM(seq, i));
      value(item.ptr(), level + 1);
    }
    close(']', level);
  }

  // A key as the text json.dumps writes between quotes.
  void key(PyObject* k) {
    if (PyUnicode_Check(k)) return append_str(out, k, o.ensure_ascii);
    std::string text;
    if (PyFloat_Check(k)) text = float_text(PyFloat_AS_DOUBLE(k), allow_nan);
    else if (k == Py_True) text = "true";
    else if (k == Py_False) text = "false";
    else if (k == Py_None) text = "null";
    else if (PyLong_Check(k)) text = int_text(k);
    else throw TypeError("keys must be str, int, float, bool or None, not " + type_name(k));
    write_json_string(out, text, o.ensure_ascii);
  }

  void entry(PyObject* k, PyObject* v, bool& first, int level) {
    item_break(first, level);
    key(k);
    out += o.key_sep;
    value(v, level + 1);
  }

  void mapping(PyObject* dict, int level) {
    if (PyDict_GET_SIZE(dict) == 0) {
      out += "{}";
      return;
    }
    Mark mark(*this, dict);
    out += '{';
    bool first = true;
    if (non_json == NonJson::raise && !o.sort_keys) {
      // No host code runs while these items are written: nothing can change
      // the dict under the walk, so it is read in place.
      PyObject *k, *v;
      Py_ssize_t pos = 0;
      while (PyDict_Next(dict, &pos, &k, &v)) entry(k, v, first, level);
      return close('}', level);
    }
    // The items are taken first, as json.dumps takes them: a str() that changes
    // the dict cannot break the walk.
    auto items = pyb::reinterpret_steal<pyb::object>(PyDict_Items(dict));
    if (!items) throw pyb::error_already_set();
    if (o.sort_keys && PyList_Sort(items.ptr()) < 0) throw pyb::error_already_set();
    const Py_ssize_t n = PyList_GET_SIZE(items.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* pair = PyList_GET_ITEM(items.ptr(), i);
      entry(PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1), first, level);
    }
    close('}', level);
  }

  void value(PyObject* v, int level) {
    DepthGuard guard;
    if (v == Py_None) out += "null";
    else if (v == Py_True) out += "true";
    else if (v == Py_False) out += "false";
    else if (PyUnicode_Check(v)) append_str(out, v, o.ensure_ascii);
    else if (PyLong_Check(v)) out += int_text(v);
    else if (PyFloat_Check(v)) out += float_text(PyFloat_AS_DOUBLE(v), allow_nan);
    else if (PyList_Check(v) || PyTuple_Check(v)) sequence(v, level);
    else if (PyDict_Check(v)) mapping(v, level);
    else if (non_json == NonJson::raise) throw TypeError("Object of type " + short_type_name(v) + " is not JSON serializable");
    else as_text(v);
    if (sink && out.size() >= kPiece) flush();
  }

  static constexpr std::size_t kPiece = std::size_t{1} << 20;
  void flush() {
    (*sink)(out);
    out.clear();
  }

  void as_text(PyObject* v) {
    auto text = pyb::reinterpret_steal<pyb::object>(PyObject_Str(v));
    if (!text) throw pyb::error_already_set();
    append_str(out, text.ptr(), o.ensure_ascii);
  }
};

}  // namespace

std::string dumps_host(pybind11::handle obj, const DumpOptions& opt, NonJson non_json, bool allow_nan) {
  HostWriter w{opt, non_json, allow_nan, nullptr, {}, {}};
  w.value(obj.ptr(), 0);
  return std::move(w.out);
}

void dumps_host_to(const TextSink& sink, pybind11::handle obj, const DumpOptions& opt, NonJson non_json,
                   bool allow_nan) {
  HostWriter w{opt, non_json, allow_nan, &sink, {}, {}};
  w.value(obj.ptr(), 0);
  if (!w.out.empty()) w.flush();
}

}  // namespace core::py
