#include "core/py/stored_form.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/py/capi.h"
#include "core/py/dict.h"

namespace core::py::stored {

namespace {

namespace pyb = pybind11;

// fn(key, value) for every entry of a mapping, in its order.
template <class F>
void for_items(pyb::handle mapping, F&& fn) {
  if (PyDict_Check(mapping.ptr())) {
    for_each_entry(mapping.ptr(), [&](PyObject* k, PyObject* v) { fn(pyb::handle(k), pyb::handle(v)); });
    return;
  }
  for_each_item(mapping, fn);
}

pyb::list list_of(pyb::handle seq) { return pyb::reinterpret_steal<pyb::list>(steal(PySequence_List(seq.ptr())).release()); }

pyb::list sorted_list(pyb::handle items) {
  pyb::list out = list_of(items);
  if (PyList_Sort(out.ptr()) != 0) throw pyb::error_already_set();
  return out;
}

pyb::object store_value(const Shape& shape, pyb::handle value);

// A record's field as stored: a kept one shared (an empty map when missing),
// another one from its value, or from nothing when that is empty.
pyb::object field_value(const Field& field, pyb::handle owner) {
  pyb::object v = lookup(owner, pyb::str(field.name));
  if (field.shape->form == Form::kept) return v ? v : pyb::dict();
  return store_value(*field.shape, truthy(v) ? pyb::handle(v) : pyb::handle());
}

// The positions of a record's fields in the order they are taken.
std::vector<std::size_t> taking_order(const Shape& record) {
  std::vector<std::size_t> out;
  if (record.order.empty())
    for (std::size_t i = 0; i < record.fields.size(); ++i) out.push_back(i);
  else
    out.assign(record.order.begin(), record.order.end());
  return out;
}

void put_fields(pyb::dict& out, const Shape& record, std::vector<pyb::object>& values) {
  for (std::size_t i = 0; i < record.fields.size(); ++i)
    dict_set(out.ptr(), pyb::str(record.fields[i].name).ptr(), values[i].ptr());
}

pyb::object store_value(const Shape& shape, pyb::handle value) {
  if (!value) {
    if (shape.form == Form::record) return store_value(shape, pyb::none());
    if (shape.form == Form::rows) return pyb::list();
    return pyb::dict();
  }
  switch (shape.form) {
    case Form::kept:
      return pyb::reinterpret_borrow<pyb::object>(value);
    case Form::seq:
      return list_of(value);
    case Form::set:
      return sorted_list(value);
    case Form::seq_of: {
      pyb::list out;
      for (pyb::handle item : value) append(out, store_value(*shape.item, item));
      return out;
    }
    case Form::map: {
      pyb::dict out;
      for_items(value, [&](pyb::handle k, pyb::handle v) { dict_set(out.ptr(), k.ptr(), store_value(*shape.item, v).ptr()); });
      return out;
    }
    case Form::entries: {
      pyb::dict out;
      for_items(value, [&](pyb::handle k, pyb::handle v) {
        dict_set(out.ptr(), k.ptr(), PyAnySet_Check(v.ptr()) ? sorted_list(v).ptr() : v.ptr());
      });
      return out;
    }
    case Form::rows: {
      pyb::list out;
      for_items(value, [&](pyb::handle k, pyb::handle v) {
        pyb::list row = list_of(k);
        append(row, v);
        append(out, row);
      });
      return out;
    }
    case Form::tuple: {
      std::vector<pyb::object> items;
      for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(shape.fields.size()); ++i)
        items.push_back(get_item(value, pyb::int_(i)));
      pyb::list out;
      for (std::size_t i = 0; i < items.size(); ++i) append(out, store_value(*shape.fields[i].shape, items[i]));
      return out;
    }
    case Form::record: {
      pyb::dict out;
      store_into(out, shape, value);
      return out;
    }
  }
  return pyb::none();
}

// A shape restoring cannot take: the whole value is then no stored form.
struct Doubt {};

bool is_sequence(pyb::handle v) { return PyList_Check(v.ptr()) || PyTuple_Check(v.ptr()); }

pyb::tuple tuple_of(pyb::handle v) {
  if (!is_sequence(v)) throw Doubt{};
  return pyb::reinterpret_steal<pyb::tuple>(steal(PySequence_Tuple(v.ptr())).release());
}

pyb::tuple exactly(pyb::handle v, Py_ssize_t n) {
  pyb::tuple t = tuple_of(v);
  if (PyTuple_GET_SIZE(t.ptr()) != n) throw Doubt{};
  return t;
}

pyb::object set_of(pyb::handle v) {
  if (!is_sequence(v)) throw Doubt{};
  PyObject* s = PySet_New(v.ptr());
  if (!s) {
    PyErr_Clear();  // an element that cannot be a set member
    throw Doubt{};
  }
  return pyb::reinterpret_steal<pyb::object>(s);
}

// out[key] = value, an unhashable key being a doubt.
void put(pyb::dict& out, pyb::handle key, pyb::handle value) {
  if (PyDict_SetItem(out.ptr(), key.ptr(), value.ptr()) != 0) {
    PyErr_Clear();
    throw Doubt{};
  }
}

// mapping[name] of a dict; a missing key, or no dict to look in, is a doubt.
pyb::object required(pyb::handle mapping, const char* name) {
  if (!PyDict_Check(mapping.ptr())) throw Doubt{};
  PyObject* v = PyDict_GetItemString(mapping.ptr(), name);
  if (!v) throw Doubt{};
  return pyb::reinterpret_borrow<pyb::object>(v);
}

bool is_named(pyb::handle key, std::span<const char* const> names) {
  return PyUnicode_Check(key.ptr()) && std::any_of(names.begin(), names.end(), [&](const char* name) {
           return PyUnicode_CompareWithASCIIString(key.ptr(), name) == 0;
         });
}

pyb::object restore_value(const Shape& shape, pyb::handle v, const char* prefix) {
  switch (shape.form) {
    case Form::kept:
      return pyb::reinterpret_borrow<pyb::object>(v);
    case Form::seq:
      return shape.width < 0 ? tuple_of(v) : exactly(v, shape.width);
    case Form::set:
      return set_of(v);
    case Form::seq_of: {
      pyb::tuple items = tuple_of(v);
      pyb::tuple out(PyTuple_GET_SIZE(items.ptr()));
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i)
        PyTuple_SET_ITEM(out.ptr(), i, restore_value(*shape.item, items[i], prefix).release().ptr());
      return out;
    }
    case Form::map:
    case Form::entries: {
      pyb::dict out;
      for_items(walked_map(v, prefix, shape.what), [&](pyb::handle k, pyb::handle x) {
        if (shape.form == Form::map)
          put(out, k, restore_value(*shape.item, x, prefix));
        else
          put(out, k, is_named(k, shape.names) ? set_of(x) : pyb::reinterpret_borrow<pyb::object>(x));
      });
      return out;
    }
    case Form::rows: {
      if (!PyList_Check(v.ptr())) throw Doubt{};
      pyb::dict out;
      for (pyb::handle row : v) {
        pyb::tuple t = exactly(row, shape.width);
        put(out, steal(PyTuple_GetSlice(t.ptr(), 0, shape.width - 1)), t[shape.width - 1]);
      }
      return out;
    }
    case Form::tuple: {
      const auto n = static_cast<Py_ssize_t>(shape.fields.size());
      pyb::tuple t = exactly(v, n);
      pyb::tuple out(n);
      for (Py_ssize_t i = 0; i < n; ++i)
        PyTuple_SET_ITEM(out.ptr(), i, restore_value(*shape.fields[i].shape, t[i], prefix).release().ptr());
      return out;
    }
    case Form::record: {
      std::vector<pyb::object> values(shape.fields.size());
      if (shape.checked_first)
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = required(v, shape.fields[i].name);
      for (std::size_t i : taking_order(shape)) {
        const Field& f = shape.fields[i];
        values[i] = restore_value(*f.shape, shape.checked_first ? pyb::handle(values[i]) : required(v, f.name), prefix);
      }
      pyb::dict out;
      put_fields(out, shape, values);
      return out;
    }
  }
  return pyb::none();
}

}  // namespace

pyb::object store(const Shape& shape, pyb::handle value) { return store_value(shape, value); }

void store_into(pyb::dict& out, const Shape& record, pyb::handle owner) {
  std::vector<pyb::object> values(record.fields.size());
  for (std::size_t i : taking_order(record)) values[i] = field_value(record.fields[i], owner);
  put_fields(out, record, values);
}

pyb::object restore(const Shape& shape, pyb::handle stored, const char* prefix) {
  try {
    return restore_value(shape, stored, prefix);
  } catch (const Doubt&) {
    return pyb::object();
  }
}

pyb::handle walked_map(pyb::handle value, const char* prefix, const char* what) {
  if (!PyDict_Check(value.ptr()))
    throw pyb::type_error(std::string(prefix) + what + " is a " +
                          std::string(pyb::str(pyb::type::handle_of(value).attr("__name__"))) + ", not a map");
  return value;
}

}  // namespace core::py::stored
