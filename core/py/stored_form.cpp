/*
 * Converts host records to lists and dicts and back, both ways led by a tree of Shapes.
 * store_value and restore_value switch on a shape's form and recurse into its parts; store_value
 * and store_into call each other for nested records. A record's fields pass through Slots: they
 * are read in the record's taking order but written in field order, so the dict's key order stays
 * fixed. Kept values are shared with the source in both directions, so a later change to one shows
 * in the other.
 */
#include "core/py/stored_form.h"

#include <algorithm>
#include <array>
#include <string>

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

// Always a new list, even from a list, so the stored form shares the items but not the container.
pyb::list list_of(pyb::handle seq) {
  return pyb::reinterpret_steal<pyb::list>(steal(PySequence_List(seq.ptr())).release());
}

// A new reference to a borrowed item, for the SET_ITEM macros.
PyObject* ref(PyObject* item) {
  // SET_ITEM takes over a reference without adding one; without this increment the source's own
  // would be lost.
  Py_INCREF(item);
  return item;
}

// Sorting makes the result independent of a set's iteration order. Members that cannot be compared
// raise the host's error.
pyb::list sorted_list(pyb::handle items) {
  pyb::list out = list_of(items);
  if (PyList_Sort(out.ptr()) != 0) throw pyb::error_already_set();
  return out;
}

pyb::object store_value(const Shape& shape, pyb::handle value);

using Slots = std::array<pyb::object, kMaxFields>;

// f(i) for the position of each of a record's fields, in the order they are taken.
template <class F>
void in_taking_order(const Shape& record, F&& f) {
  // With an order of 2, 0, 1 the third field is taken first. A non-empty order must name every
  // position, since put_fields reads all the fields' slots and an untaken one would not hold its
  // result.
  if (record.order.empty())
    for (std::size_t i = 0; i < record.fields.size(); ++i) f(i);
  else
    for (const unsigned char i : record.order) f(i);
}

// The fields' names as str, each made once for both the look-up and the store.
void name_slots(const Shape& record, Slots& keys) {
  for (std::size_t i = 0; i < record.fields.size(); ++i) keys[i] = pyb::str(record.fields[i].name);
}

void put_fields(pyb::dict& out, const Shape& record, const Slots& keys, const Slots& values) {
  for (std::size_t i = 0; i < record.fields.size(); ++i) dict_set(out.ptr(), keys[i].ptr(), values[i].ptr());
}

pyb::object store_value(const Shape& shape, pyb::handle value) {
  if (!value) {
    // A missing record is stored from None instead of as a bare {}, so its field names are still
    // written.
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
      for_items(value,
                [&](pyb::handle k, pyb::handle v) { dict_set(out.ptr(), k.ptr(), store_value(*shape.item, v).ptr()); });
      return out;
    }
    case Form::entries: {
      pyb::dict out;
      for_items(value, [&](pyb::handle k, pyb::handle v) {
        // Only the sets change here, and nothing marks which they were; restore_value knows them
        // by shape.names.
        dict_set(out.ptr(), k.ptr(), PyAnySet_Check(v.ptr()) ? sorted_list(v).ptr() : v.ptr());
      });
      return out;
    }
    case Form::rows: {
      pyb::list out;
      for_items(value, [&](pyb::handle k, pyb::handle v) {
        // {('a', 'b'): 3} becomes [['a', 'b', 3]]. A key that is no tuple is spread by iterating
        // it, and comes back from restore_value as a tuple.
        if (!PyTuple_Check(k.ptr())) {
          pyb::list row = list_of(k);
          append(row, v);
          append(out, row);
          return;
        }
        const Py_ssize_t n = PyTuple_GET_SIZE(k.ptr());
        pyb::list row = new_list(static_cast<std::size_t>(n) + 1);
        for (Py_ssize_t i = 0; i < n; ++i) PyList_SET_ITEM(row.ptr(), i, ref(PyTuple_GET_ITEM(k.ptr(), i)));
        PyList_SET_ITEM(row.ptr(), n, ref(v.ptr()));
        append(out, row);
      });
      return out;
    }
    case Form::tuple: {
      Slots items;
      const std::size_t n = shape.fields.size();
      for (std::size_t i = 0; i < n; ++i) items[i] = get_item(value, pyb::int_(static_cast<Py_ssize_t>(i)));
      pyb::list out;
      for (std::size_t i = 0; i < n; ++i) append(out, store_value(*shape.fields[i].shape, items[i]));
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

// A str is a sequence to the host but not here, so "ab" is never taken for ('a', 'b').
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
    // Doubt alone carries the failure; a host error left set would surface in some later call.
    PyErr_Clear();
    throw Doubt{};
  }
}

// mapping[key] of a dict; a missing key, or no dict to look in, is a doubt.
pyb::object required(pyb::handle mapping, const pyb::object& key) {
  if (!PyDict_Check(mapping.ptr())) throw Doubt{};
  PyObject* v = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
  if (!v) {
    PyErr_Clear();
    throw Doubt{};
  }
  return pyb::reinterpret_borrow<pyb::object>(v);
}

bool is_named(pyb::handle key, std::span<const char* const> names) {
  return PyUnicode_Check(key.ptr()) && std::any_of(names.begin(), names.end(), [&](const char* name) {
           return PyUnicode_CompareWithASCIIString(key.ptr(), name) == 0;
         });
}

// Two failures leave this walk: Doubt, which restore turns into a null object, and the type_error
// of walked_map, which passes through restore to the caller. prefix serves only that message.
pyb::object restore_value(const Shape& shape, pyb::handle v, const char* prefix) {
  switch (shape.form) {
    case Form::kept:
      return pyb::reinterpret_borrow<pyb::object>(v);
    case Form::seq:
      // A negative width accepts any length.
      return shape.width < 0 ? tuple_of(v) : exactly(v, shape.width);
    case Form::set:
      return set_of(v);
    case Form::seq_of: {
      pyb::tuple items = tuple_of(v);
      pyb::tuple out(PyTuple_GET_SIZE(items.ptr()));
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i)
        PyTuple_SET_ITEM(out.ptr(), i,
                         restore_value(*shape.item, PyTuple_GET_ITEM(items.ptr(), i), prefix).release().ptr());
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
      const Py_ssize_t n = shape.width - 1;
      for (Py_ssize_t r = 0; r < PyList_GET_SIZE(v.ptr()); ++r) {
        PyObject* row = PyList_GET_ITEM(v.ptr(), r);
        // The Fast macros need a list or tuple, so is_sequence comes first. With width 3, ['a',
        // 'b', 3] gives the key ('a', 'b') and the value 3; of rows with equal keys the last wins.
        if (!is_sequence(row) || PySequence_Fast_GET_SIZE(row) != shape.width) throw Doubt{};
        PyObject** items = PySequence_Fast_ITEMS(row);
        pyb::tuple key(n);
        for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(key.ptr(), i, ref(items[i]));
        put(out, key, items[n]);
      }
      return out;
    }
    case Form::tuple: {
      const auto n = static_cast<Py_ssize_t>(shape.fields.size());
      pyb::tuple t = exactly(v, n);
      pyb::tuple out(n);
      for (Py_ssize_t i = 0; i < n; ++i)
        PyTuple_SET_ITEM(out.ptr(), i,
                         restore_value(*shape.fields[i].shape, PyTuple_GET_ITEM(t.ptr(), i), prefix).release().ptr());
      return out;
    }
    case Form::record: {
      Slots keys, values;
      name_slots(shape, keys);
      // checked_first looks all the fields up before restoring one, so a missing field is a Doubt
      // before a nested non-map can raise its type_error. Otherwise whichever comes first in the
      // taking order decides.
      if (shape.checked_first)
        for (std::size_t i = 0; i < shape.fields.size(); ++i) values[i] = required(v, keys[i]);
      in_taking_order(shape, [&](std::size_t i) {
        pyb::object stored = shape.checked_first ? std::move(values[i]) : required(v, keys[i]);
        values[i] = restore_value(*shape.fields[i].shape, stored, prefix);
      });
      pyb::dict out;
      put_fields(out, shape, keys, values);
      return out;
    }
  }
  return pyb::none();
}

}  // namespace

pyb::object store(const Shape& shape, pyb::handle value) { return store_value(shape, value); }

// Every value is ready before out is written, so a field that throws while being stored leaves out
// as it was. Keys already in out stay unless a field has the same name.
void store_into(pyb::dict& out, const Shape& record, pyb::handle owner) {
  Slots keys, values;
  name_slots(record, keys);
  in_taking_order(record, [&](std::size_t i) {
    // A kept field is shared (an empty map when missing); another one is
    // stored from its value, or from nothing when that is empty.
    pyb::object v = lookup(owner, keys[i]);
    // A kept field is tested for null alone, so 0 or None stays; the others go by the host's
    // truth.
    const Shape& shape = *record.fields[i].shape;
    if (shape.form == Form::kept)
      values[i] = v ? v : pyb::dict();
    else
      values[i] = store_value(shape, truthy(v) ? pyb::handle(v) : pyb::handle());
  });
  put_fields(out, record, keys, values);
}

// The null object means no stored form; it is not None, which a kept shape can return. Callers
// must test for it before use.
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
