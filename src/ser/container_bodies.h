// The member loops shared by the fast and the guarded container writers: both write the
// same text with the same reservations. The guarded forms re-read what Python code may have
// changed, hold what it may drop, and check a dict's size after every member.
#pragma once
#include <Python.h>

#include "ser/dict_entries.h"
#include "ser/value_writer.h"

namespace quelm {

// Items of a non-empty list between the brackets, with the numeric run: consecutive small
// ints and finite floats written in one loop under a single 40-byte room test each. The
// length and item array are read again after every item written through write_value, so a
// list changed by Python code is followed (never an error).
[[gnu::always_inline]] inline uint8_t* write_list_items(Serializer& ser, uint8_t* cursor,
                                                        PyObject* list) {
  auto* lst = reinterpret_cast<PyListObject*>(list);
  Py_ssize_t i = 0;
  Py_ssize_t n = Py_SIZE(lst);
  while (i < n) {
    PyObject* item = lst->ob_item[i];
    PyTypeObject* t = Py_TYPE(item);
    if (t == &PyLong_Type || t == &PyFloat_Type) {
      PyObject** items = lst->ob_item;
      Py_ssize_t j = i;
      uint8_t* limit = ser.output.data + ser.output.cap - 40;
      while (j < n) {
        if (cursor > limit) {
          cursor = reserve_at_cursor(ser, cursor, 40);
          if (cursor == nullptr) return nullptr;
          limit = ser.output.data + ser.output.cap - 40;
        }
        cursor[0] = ',';
        uint8_t* start = cursor + (j != 0);
        PyObject* v = items[j];
        PyTypeObject* vt = Py_TYPE(v);
        if (vt == &PyLong_Type && is_small_int(v)) {
          cursor = write_small_int_digits(start, v);
        } else if (vt == &PyFloat_Type) {
          double d = PyFloat_AS_DOUBLE(v);
          if (!double_is_finite(d)) break;
          cursor = write_shortest_double(start, d);
        } else {
          break;
        }
        ++j;
      }
      if (j != i) {
        i = j;
        n = Py_SIZE(lst);
        continue;
      }
    }
    cursor = write_value(ser, cursor, ',', i != 0, item);
    if (cursor == nullptr) return nullptr;
    ++i;
    n = Py_SIZE(lst);
  }
  return cursor;
}

// Items of a non-empty tuple of length n (read once) between the brackets.
[[gnu::always_inline]] inline uint8_t* write_tuple_items(Serializer& ser, uint8_t* cursor,
                                                         PyObject* tuple, Py_ssize_t n) {
  for (Py_ssize_t i = 0; i < n; ++i) {
    cursor = write_value(ser, cursor, ',', i != 0, PyTuple_GET_ITEM(tuple, i));
    if (cursor == nullptr) return nullptr;
  }
  return cursor;
}

// Members of a non-empty dict between the braces, in PyDict_Next order. Guarded: each key
// and value is held while its member is written (writing a non-str key or a value may run
// Python code that removes the entry), and the entry count must stay `size_at_start`.
template <bool Guarded>
[[gnu::always_inline]] inline uint8_t* write_dict_members(Serializer& ser, uint8_t* cursor,
                                                          PyObject* dict,
                                                          Py_ssize_t size_at_start) {
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  uint64_t sep_len = 0;
  while (dict_next(dict, &pos, &key, &value)) {
    if constexpr (Guarded) {
      OwnedRef held_key = OwnedRef::from_borrowed(key);
      OwnedRef held_value = OwnedRef::from_borrowed(value);
      cursor = write_dict_key(ser, cursor, sep_len, key);
      if (cursor == nullptr) return nullptr;
      cursor = write_value(ser, cursor, ':', 1, value);
      if (cursor == nullptr) return nullptr;
      if (PyDict_Size(dict) != size_at_start) {
        PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
        set_encode_error(ser, EncodeErrorKind::ExceptionPending);
        return nullptr;
      }
    } else {
      (void)size_at_start;
      cursor = write_dict_key(ser, cursor, sep_len, key);
      if (cursor == nullptr) return nullptr;
      cursor = write_value(ser, cursor, ':', 1, value);
      if (cursor == nullptr) return nullptr;
    }
    sep_len = 1;
  }
  return cursor;
}

// An opening or closing bracket: one byte, reserved only when no room is left.
[[gnu::always_inline]] inline uint8_t* write_bracket(Serializer& ser, uint8_t* cursor, uint8_t b) {
  cursor = ensure_room(ser, cursor, 1);
  if (cursor == nullptr) return nullptr;
  *cursor = b;
  return cursor + 1;
}

[[gnu::always_inline]] inline uint8_t* write_empty_container(Serializer& ser, uint8_t* cursor,
                                                             char open, char close) {
  cursor = ensure_room(ser, cursor, 2);
  if (cursor == nullptr) return nullptr;
  cursor[0] = static_cast<uint8_t>(open);
  cursor[1] = static_cast<uint8_t>(close);
  return cursor + 2;
}

// The whole-container frame around a members loop: depth test, empty form, depth count.
template <typename Members>
[[gnu::always_inline]] inline uint8_t* write_container(Serializer& ser, uint8_t* cursor,
                                                       Py_ssize_t size, char open, char close,
                                                       Members&& members) {
  if (!may_open_level(ser)) return nullptr;
  if (size == 0) return write_empty_container(ser, cursor, open, close);
  ser.depth += 1;
  cursor = write_bracket(ser, cursor, static_cast<uint8_t>(open));
  if (cursor == nullptr) return nullptr;
  cursor = members(cursor);
  if (cursor == nullptr) return nullptr;
  ser.depth -= 1;
  return write_bracket(ser, cursor, static_cast<uint8_t>(close));
}

}  // namespace quelm
