// The value dispatch: how each object met at a value position is written, in a fixed order
// of exact-type tests (no attribute lookups, no Python code), then the subclass and native
// routes. Also the key rules of dicts. Performed in place at every value position.
#pragma once
#include <Python.h>

#include <cstring>

#include "core/int_layout.h"
#include "core/startup_records.h"
#include "ser/float_writer.h"
#include "ser/int_writer.h"
#include "ser/native/native_values.h"
#include "ser/serializer.h"
#include "ser/str_writer.h"

namespace quelm {

// Container writers (fast bodies and their hand-over to the guarded ones). The caller has
// written the separator; the container starts at the cursor.
uint8_t* write_dict(Serializer& ser, uint8_t* cursor, PyObject* dict);
uint8_t* write_list(Serializer& ser, uint8_t* cursor, PyObject* list);
uint8_t* write_tuple(Serializer& ser, uint8_t* cursor, PyObject* tuple);
// Subclass instances of the JSON types, then the native route. Separator already written.
uint8_t* dispatch_subclass_value(Serializer& ser, uint8_t* cursor, PyObject* obj);

// Literals are stored as one 8-byte word, zero-filled after the text.
inline constexpr uint64_t literal_word = 8;
// The room of a literal at a value position: the separator and the stored word.
inline constexpr uint64_t literal_room = 1 + literal_word;
static_assert(literal_word >= sizeof("false") - 1);
[[gnu::always_inline]] inline uint8_t* write_literal(uint8_t* p, const char (&word)[9],
                                                     uint64_t len) {
  std::memcpy(p, word, literal_word);
  return p + len;
}

[[gnu::always_inline]] inline bool is_small_int(PyObject* o) {
  Py_ssize_t size = int_signed_digit_count(o);
  return int_layout_verified && size >= -2 && size <= 2;
}

// Reserve one byte, store the separator and hand the object to an out-of-line writer.
template <uint8_t* (*Writer)(Serializer&, uint8_t*, PyObject*)>
[[gnu::always_inline]] inline uint8_t* write_after_separator(Serializer& ser, uint8_t* cursor,
                                                             uint32_t sep_byte, uint64_t sep_len,
                                                             PyObject* o) {
  cursor = ensure_room(ser, cursor, 1);
  if (cursor == nullptr) return nullptr;
  cursor[0] = static_cast<uint8_t>(sep_byte);
  return Writer(ser, cursor + sep_len, o);
}

// An empty list or dict below the depth where levels are checked: the steps of its writer
// (reserve 1, separator, reserve 2, brackets) in place, the same in every dict route.
[[gnu::always_inline]] inline bool writes_as_empty(const Serializer& ser, Py_ssize_t size) {
  return size == 0 && ser.depth < depth_check_start;
}

[[gnu::always_inline]] inline uint8_t* write_empty_after_separator(Serializer& ser,
                                                                   uint8_t* cursor,
                                                                   uint32_t sep_byte,
                                                                   uint64_t sep_len,
                                                                   uint16_t brackets) {
  cursor = ensure_room(ser, cursor, 1);
  if (cursor == nullptr) return nullptr;
  cursor[0] = static_cast<uint8_t>(sep_byte);
  cursor = ensure_room(ser, cursor + sep_len, 2);
  if (cursor == nullptr) return nullptr;
  std::memcpy(cursor, &brackets, 2);
  return cursor + 2;
}

// The two bracket bytes as stored by one 2-byte store.
inline constexpr uint16_t bracket_pair(char open, char close) {
  return static_cast<uint16_t>(static_cast<uint8_t>(open) |
                               static_cast<uint16_t>(static_cast<uint8_t>(close)) << 8);
}

[[gnu::always_inline]] inline uint8_t* write_value(Serializer& ser, uint8_t* cursor,
                                                   uint32_t sep_byte, uint64_t sep_len,
                                                   PyObject* o) {
  PyTypeObject* t = Py_TYPE(o);
  if (t == &PyUnicode_Type) return write_str_inline(ser, cursor, sep_byte, sep_len, o);
  if (t == &PyLong_Type) {
    if (is_small_int(o)) return write_small_int(ser, cursor, sep_byte, sep_len, o);
    return write_after_separator<write_int>(ser, cursor, sep_byte, sep_len, o);
  }
  if (t == &PyFloat_Type) return write_float(ser, cursor, sep_byte, sep_len, o);
  if (t == &PyDict_Type) {
    if (writes_as_empty(ser, PyDict_GET_SIZE(o)))
      return write_empty_after_separator(ser, cursor, sep_byte, sep_len, bracket_pair('{', '}'));
    return write_after_separator<write_dict>(ser, cursor, sep_byte, sep_len, o);
  }
  if (t == &PyList_Type) {
    if (writes_as_empty(ser, Py_SIZE(o)))
      return write_empty_after_separator(ser, cursor, sep_byte, sep_len, bracket_pair('[', ']'));
    return write_after_separator<write_list>(ser, cursor, sep_byte, sep_len, o);
  }
  if (t == &PyBool_Type || o == Py_None) {
    cursor = ensure_room(ser, cursor, literal_room);
    if (cursor == nullptr) return nullptr;
    cursor[0] = static_cast<uint8_t>(sep_byte);
    cursor += sep_len;
    if (o == Py_True) return write_literal(cursor, "true\0\0\0\0", 4);
    if (o == Py_None) return write_literal(cursor, "null\0\0\0\0", 4);
    return write_literal(cursor, "false\0\0\0", 5);
  }
  if (t == &PyTuple_Type)
    return write_after_separator<write_tuple>(ser, cursor, sep_byte, sep_len, o);
  return write_after_separator<dispatch_subclass_value>(ser, cursor, sep_byte, sep_len, o);
}

// A dict key with its comma: exact str in place, str subclass instances from their stored
// characters, anything else through non_str_keys or refused.
[[gnu::always_inline]] inline uint8_t* write_dict_key(Serializer& ser, uint8_t* cursor,
                                                      uint64_t sep_len, PyObject* key) {
  PyTypeObject* t = Py_TYPE(key);
  if (t == &PyUnicode_Type) return write_str_inline(ser, cursor, ',', sep_len, key);
  if (PyType_FastSubclass(t, Py_TPFLAGS_UNICODE_SUBCLASS))
    return write_after_separator<write_str>(ser, cursor, ',', sep_len, key);
  if (ser.options.non_str_keys == 0) {
    set_encode_error_with_object(ser, EncodeErrorKind::UnsupportedDictKey, key);
    return nullptr;
  }
  return write_after_separator<write_non_str_key>(ser, cursor, ',', sep_len, key);
}

// A dict member, as every dict body writes it: the key with its comma (sep_len 0 for the
// first member, 1 after), then the value after its colon.
[[gnu::always_inline]] inline uint8_t* write_dict_member(Serializer& ser, uint8_t* cursor,
                                                         uint64_t sep_len, PyObject* key,
                                                         PyObject* value) {
  cursor = write_dict_key(ser, cursor, sep_len, key);
  if (cursor == nullptr) return nullptr;
  return write_value(ser, cursor, ':', 1, value);
}

}  // namespace quelm
