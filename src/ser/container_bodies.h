// The member loops shared by the fast and the guarded container writers: both write the
// same text with the same reservations. The guarded forms re-read what Python code may have
// changed, hold what it may drop, and check a dict's size after every member.
#pragma once
#include <Python.h>

#include "core/known_layouts.h"
#include "ser/dict_entries.h"
#include "ser/value_writer.h"

namespace quelm {

// A list's item array (read afresh at every use: the list may have grown or shrunk).
[[gnu::always_inline]] inline PyObject** list_item_array(PyObject* list) {
#if QUELM_KNOWN_LAYOUTS
  return reinterpret_cast<PyListObject*>(list)->ob_item;
#else
  return PySequence_Fast_ITEMS(list);
#endif
}

// The room each item of a numeric run tests for: its comma and the longest item text (a
// double's; a small int's is shorter), and numeric_run_spare bytes left after the run's
// last item, where write_number_list stores its closing bracket without a test.
inline constexpr uint64_t numeric_run_spare = 15;
inline constexpr uint64_t numeric_item_room = 1 + shortest_double_max_text + numeric_run_spare;
static_assert(numeric_item_room == 40 && small_int_text_max <= shortest_double_max_text);
// A pair of floats written without the run's tests: the comma and '[', the first text, the
// test before the second item, the ']'.
inline constexpr uint64_t float_pair_room = 2 + shortest_double_max_text + numeric_item_room + 1;
static_assert(float_pair_room == 67);

// The numeric run of a list from item j of n: consecutive small ints and finite floats
// written under a single numeric_item_room test each, against `end`, the end of the output
// (updated when the output grows). Returns the first item not written (j itself when item j
// is not one of them), or -1 when growing the output failed. After a run that wrote an item
// at least numeric_run_spare bytes of room are left.
[[gnu::always_inline]] inline Py_ssize_t write_numeric_run_within(Serializer& ser,
                                                                  uint8_t*& cursor_ref,
                                                                  uint8_t*& end, PyObject** items,
                                                                  Py_ssize_t j, Py_ssize_t n) {
  uint8_t* cursor = cursor_ref;
  uint8_t* limit = end - numeric_item_room;
  while (j < n) {
    if (cursor > limit) {
      cursor = reserve_at_cursor(ser, cursor, numeric_item_room);
      if (cursor == nullptr) return -1;
      end = ser.output.data + ser.output.cap;
      limit = end - numeric_item_room;
    }
    cursor[0] = ',';
    uint8_t* start = cursor + (j != 0);
    PyObject* v = items[j];
    PyTypeObject* vt = Py_TYPE(v);
    if (vt == &PyFloat_Type) {
      double d = PyFloat_AS_DOUBLE(v);
      if (!double_is_finite(d)) break;
      cursor = write_shortest_double(start, d);
    } else if (vt == &PyLong_Type && int_layout_verified) {
      // One digit below 1000, the usual int of a JSON array, in a straight line: the sign,
      // then the text (write_small_decimal_wide's table word).
      Py_ssize_t size = int_signed_digit_count(v);
      // Read before the sign is stored, which the compiler must assume could change it.
      uint32_t low = size == 1 || size == -1 ? int_digits(v)[0] : 1000;
      if (__builtin_expect(low < 1000, 1)) {
        *start = '-';
        start += size < 0;
        cursor = start + write_small_decimal_wide(low, start);
      } else {
        if (size < -2 || size > 2) break;
        cursor = write_small_int_digits(start, v);
      }
    } else {
      break;
    }
    ++j;
  }
  cursor_ref = cursor;
  return j;
}

[[gnu::always_inline]] inline Py_ssize_t write_numeric_run(Serializer& ser, uint8_t*& cursor_ref,
                                                           PyObject** items, Py_ssize_t j,
                                                           Py_ssize_t n) {
  uint8_t* end = ser.output.data + ser.output.cap;
  return write_numeric_run_within(ser, cursor_ref, end, items, j, n);
}

// The items a literal and str run writes (non-ASCII strs in str output are deferred one by
// one by write_value).
[[gnu::always_inline]] inline bool run_item(const Serializer& ser, PyObject* o) {
  PyTypeObject* t = Py_TYPE(o);
  if (t == &PyUnicode_Type) return ser.str_output == 0 || str_is_compact_ascii(o);
  return t == &PyBool_Type || o == Py_None;
}

struct ScalarRunEnd {
  uint8_t* cursor;
  Py_ssize_t next;
};

// The literal and str run of a list from item j of n: consecutive True, False, None, exact
// compact ASCII strs and, in bytes output, exact compact strs with cached UTF-8. Written
// while at least short_str_room bytes of room remain (the room test of a literal, 9 bytes,
// and of a str of at most 16 characters) and, for a longer str, its quoted_run_room(n) bytes
// are there, so the text and the reservations are those of write_value. Returns the first
// item not written (j itself when item j is not one of them, or the room is short) and the
// position after the last item written.
// Out of line: entered once per run, and kept out of the register use of the item loop.
// Entered after an item of the list was written (j >= 1): every item here takes a comma.
// StrFirst: an ASCII str is asked for before the literals, the order for a run that
// follows a str (and the literals first for a run that follows a literal).
template <bool StrFirst>
[[gnu::noinline]] inline ScalarRunEnd write_short_scalar_run(Serializer& ser, uint8_t* cursor,
                                                             PyObject** items, Py_ssize_t j,
                                                             Py_ssize_t n) {
  uint8_t* end = ser.output.data + ser.output.cap;
  while (j < n && static_cast<uint64_t>(end - cursor) >= short_str_room) {
    PyObject* v = items[j];
    cursor[0] = ',';
    uint8_t* start = cursor + 1;
    if (!StrFirst && v == Py_True) {
      cursor = write_literal(start, "true\0\0\0\0", 4);
    } else if (!StrFirst && v == Py_None) {
      cursor = write_literal(start, "null\0\0\0\0", 4);
    } else if (!StrFirst && v == Py_False) {
      cursor = write_literal(start, "false\0\0\0", 5);
    } else if (Py_TYPE(v) == &PyUnicode_Type && str_is_compact_ascii(v)) {
      uint64_t len = str_length(v);
      *start++ = '"';
      if (len <= 16) {
        cursor = escape_copy_vector16(start, compact_ascii_chars(v), len);
      } else if (len <= escaped_run_limit &&
                 static_cast<uint64_t>(end - cursor) >= quoted_run_room(len)) {
        cursor = len <= 32 ? escape_copy_vector32(start, compact_ascii_chars(v), len)
                           : escape_copy(start, compact_ascii_chars(v), len);
      } else {
        break;
      }
      *cursor++ = '"';
    } else if (StrFirst && v == Py_True) {
      cursor = write_literal(start, "true\0\0\0\0", 4);
    } else if (StrFirst && v == Py_None) {
      cursor = write_literal(start, "null\0\0\0\0", 4);
    } else if (StrFirst && v == Py_False) {
      cursor = write_literal(start, "false\0\0\0", 5);
    } else if (Py_TYPE(v) == &PyUnicode_Type && ser.str_output == 0 && PyUnicode_IS_COMPACT(v) &&
               str_is_ready(v)) {
      uint64_t len;
      const uint8_t* utf8 = compact_cached_utf8(v, &len);
      if (utf8 == nullptr || len > escaped_run_limit ||
          static_cast<uint64_t>(end - cursor) < quoted_run_room(len))
        break;
      *start++ = '"';
      cursor = len >= 16 && len <= 32 ? escape_copy_vector32(start, utf8, len)
                                      : escape_copy(start, utf8, len);
      *cursor++ = '"';
    } else {
      break;
    }
    ++j;
  }
  return {cursor, j};
}

// A non-empty list whose first item is an exact int or float.
[[gnu::always_inline]] inline bool starts_with_number(PyObject* list) {
  if (Py_SIZE(list) == 0) return false;
  PyTypeObject* t0 = Py_TYPE(list_item_array(list)[0]);
  return t0 == &PyFloat_Type || t0 == &PyLong_Type;
}

// The rest of a fast-mode list from item `start`, after a numeric run that stopped early
// (defined with the fast writers).
uint8_t* write_list_items_from(Serializer& ser, uint8_t* cursor, PyObject* list,
                               Py_ssize_t start);

// A non-empty exact list starting with a number, as an item of a fast-mode list with
// `sep_len`: the steps of write_value (reserve 1, separator) and write_list (the depth test
// passes below 16, non-empty, depth + 1, reserve 1, '[', items, depth - 1, reserve 1, ']');
// its run is written here, the rest by the full loop. In the caller's loop: the small
// numeric arrays of coordinate pairs and triples come one after another.
[[gnu::always_inline]] inline uint8_t* write_number_list(Serializer& ser, uint8_t* cursor,
                                                         uint64_t sep_len, PyObject* list) {
  // The two one-byte reservations grow nothing when two bytes are left; the end of the
  // output is read once for them and the run.
  uint8_t* end = ser.output.data + ser.output.cap;
  Py_ssize_t m = Py_SIZE(list);
  PyObject** items = list_item_array(list);
  // A pair of finite floats with float_pair_room bytes of room: none of the reservations
  // below (2 bytes, then numeric_item_room before each item) would grow the output, so they
  // are skipped.
  if (m == 2 && static_cast<uint64_t>(end - cursor) >= float_pair_room && Py_TYPE(items[0]) == &PyFloat_Type &&
      Py_TYPE(items[1]) == &PyFloat_Type) {
    const double x = PyFloat_AS_DOUBLE(items[0]);
    const double y = PyFloat_AS_DOUBLE(items[1]);
    if (double_is_finite(x) && double_is_finite(y)) {
      cursor[0] = ',';
      cursor += sep_len;
      *cursor++ = '[';
      cursor = write_shortest_double(cursor, x);
      *cursor++ = ',';
      cursor = write_shortest_double(cursor, y);
      *cursor++ = ']';
      return cursor;
    }
  }
  if (__builtin_expect(end - cursor >= 2, 1)) {
    cursor[0] = ',';
    cursor += sep_len;
    *cursor++ = '[';
  } else {
    cursor = ensure_room(ser, cursor, 1);
    if (cursor == nullptr) return nullptr;
    cursor[0] = ',';
    cursor += sep_len;
    cursor = ensure_room(ser, cursor, 1);
    if (cursor == nullptr) return nullptr;
    *cursor++ = '[';
    end = ser.output.data + ser.output.cap;
  }
  Py_ssize_t j = write_numeric_run_within(ser, cursor, end, items, 0, m);
  if (j < 0) return nullptr;
  if (__builtin_expect(j == m, 1)) {
    // The whole list was the run: nothing in it reads the depth, and its last room test
    // left room for the bracket.
    *cursor++ = ']';
    return cursor;
  }
  ser.depth += 1;
  cursor = write_list_items_from(ser, cursor, list, j);
  if (cursor == nullptr) return nullptr;
  ser.depth -= 1;
  cursor = ensure_room(ser, cursor, 1);
  if (cursor == nullptr) return nullptr;
  *cursor++ = ']';
  return cursor;
}

#if QUELM_DIRECT_DICT_ENTRIES
// A list of dicts: each dict is three dependent reads away from its first entry (object,
// key table, entries), mostly not in the cache. While item i is written, item i + 2's
// object and item i + 1's key table are asked for (item i + 1's object was asked for one
// item earlier). Only reads of the list and of an item's own fields; nothing is written.
[[gnu::always_inline]] inline void prefetch_next_dicts(PyObject** items, Py_ssize_t i,
                                                       Py_ssize_t n) {
  if (i + 2 < n) __builtin_prefetch(items[i + 2]);
  if (i + 1 < n) {
    PyObject* next = items[i + 1];
    if (Py_TYPE(next) == &PyDict_Type) {
      const char* keys = reinterpret_cast<const char*>(
          reinterpret_cast<PyDictObject*>(next)->ma_keys);
      __builtin_prefetch(keys);
      __builtin_prefetch(keys + 64);
    }
  }
}
#endif

// Items of a non-empty list between the brackets, from item `start` (0 for a whole list),
// with the numeric run. The length and item array are read again after every item written
// through write_value, so a list changed by Python code is followed (never an error).
// Nested (fast mode only): an item that is a non-empty exact list starting with a number is
// written by write_number_list as write_value and write_list would write it (same
// reservations, depth count and text), lighter than write_list for the small numeric arrays
// of coordinate pairs and triples.
template <bool Nested = false>
[[gnu::always_inline]] inline uint8_t* write_list_items(Serializer& ser, uint8_t* cursor,
                                                        PyObject* list, Py_ssize_t start = 0) {
  Py_ssize_t i = start;
  Py_ssize_t n = Py_SIZE(list);
  while (i < n) {
    PyObject* item = list_item_array(list)[i];
    PyTypeObject* t = Py_TYPE(item);
    if (t == &PyLong_Type || t == &PyFloat_Type) {
      Py_ssize_t j = write_numeric_run(ser, cursor, list_item_array(list), i, n);
      if (j < 0) return nullptr;
      if (j != i) {
        i = j;
        n = Py_SIZE(list);
        continue;
      }
    }
    if constexpr (Nested) {
      if (t == &PyList_Type && ser.depth < depth_check_start && starts_with_number(item)) {
        // Such lists one after another (a ring of coordinate pairs) in a loop of their own:
        // the depth is the same for all of them.
        do {
          cursor = write_number_list(ser, cursor, i != 0, item);
          if (cursor == nullptr) return nullptr;
          ++i;
          n = Py_SIZE(list);
          if (i >= n) return cursor;
          item = list_item_array(list)[i];
        } while (Py_TYPE(item) == &PyList_Type && starts_with_number(item));
        continue;
      }
    }
#if QUELM_DIRECT_DICT_ENTRIES
    if constexpr (Nested) {
      if (t == &PyDict_Type) prefetch_next_dicts(list_item_array(list), i, n);
    }
#endif
    // Asked before the item is written: writing another kind of item may run Python code
    // that drops the item's last reference (a literal or an exact str runs none).
    const bool item_runs = run_item(ser, item);
    cursor = write_value(ser, cursor, ',', i != 0, item);
    if (cursor == nullptr) return nullptr;
    ++i;
    n = Py_SIZE(list);
    // A literal or str followed by another: the rest of such items as one run.
    if (item_runs && i < n && run_item(ser, list_item_array(list)[i])) {
      ScalarRunEnd run =
          t == &PyUnicode_Type
              ? write_short_scalar_run<true>(ser, cursor, list_item_array(list), i, n)
              : write_short_scalar_run<false>(ser, cursor, list_item_array(list), i, n);
      cursor = run.cursor;
      i = run.next;
    }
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

// Guarded mode, after a member: false after recording the RuntimeError when the dict's entry
// count is no longer the one it had on entry (Python code run by the member changed it).
[[gnu::always_inline]] inline bool dict_size_unchanged(Serializer& ser, PyObject* dict,
                                                       Py_ssize_t size_at_start) {
  if (PyDict_Size(dict) == size_at_start) return true;
  PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
  set_encode_error(ser, EncodeErrorKind::ExceptionPending);
  return false;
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
  if constexpr (!Guarded) {
    // Nothing can change the dict while it is written: its entry array is read once (the
    // output stores could otherwise alias the table fields, re-read for every entry).
    DictEntryTable table;
    if (dict_entry_table(dict, &table)) {
      const char* entry = table.entries + table.key_at;
      for (Py_ssize_t i = 0; i < table.count; ++i, entry += table.stride) {
        value = *reinterpret_cast<PyObject* const*>(entry + sizeof(void*));
        if (value == nullptr) continue;
        key = *reinterpret_cast<PyObject* const*>(entry);
        cursor = write_dict_member(ser, cursor, sep_len, key, value);
        if (cursor == nullptr) return nullptr;
        sep_len = 1;
      }
      return cursor;
    }
  }
  while (dict_next(dict, &pos, &key, &value)) {
    if constexpr (Guarded) {
      OwnedRef held_key = OwnedRef::from_borrowed(key);
      OwnedRef held_value = OwnedRef::from_borrowed(value);
      // Written out, not through write_dict_member and dict_size_unchanged, which GCC lays
      // out worse in this loop.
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
      (void)pos;
      cursor = write_dict_member(ser, cursor, sep_len, key, value);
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

// The brackets and the depth count around a members loop of a non-empty container whose
// level was already allowed.
template <typename Members>
[[gnu::always_inline]] inline uint8_t* write_members_between(Serializer& ser, uint8_t* cursor,
                                                             char open, char close,
                                                             Members&& members) {
  ser.depth += 1;
  cursor = write_bracket(ser, cursor, static_cast<uint8_t>(open));
  if (cursor == nullptr) return nullptr;
  cursor = members(cursor);
  if (cursor == nullptr) return nullptr;
  ser.depth -= 1;
  return write_bracket(ser, cursor, static_cast<uint8_t>(close));
}

// The whole-container frame around a members loop: depth test, empty form, depth count.
template <typename Members>
[[gnu::always_inline]] inline uint8_t* write_container(Serializer& ser, uint8_t* cursor,
                                                       Py_ssize_t size, char open, char close,
                                                       Members&& members) {
  if (!may_open_level(ser)) return nullptr;
  if (size == 0) return write_empty_container(ser, cursor, open, close);
  return write_members_between(ser, cursor, open, close, static_cast<Members&&>(members));
}

}  // namespace quelm
