// write_int: ints of any size and int subclass instances. 64-bit values are formatted
// directly; only values of 2^64 and above or below -2^63 take the interpreter's decimal text.
#include "ser/int_writer.h"

#include <cstring>

#include "core/owned_ref.h"

namespace quelm {

namespace {

// The room of a 64-bit value's text: its sign and the 20 digits of the largest magnitude,
// 2^64 - 1 (write_decimal_u64 stores no byte past the digits it reports), rounded up to a
// whole 8-byte word.
constexpr uint64_t int64_text_room = 24;
static_assert(int64_text_room >= 1 + sizeof("18446744073709551615") - 1);

[[gnu::noinline]] uint8_t* write_int_text(Serializer& ser, uint8_t* cursor, PyObject* obj) {
  OwnedRef text(PyNumber_ToBase(obj, 10));
  if (!text) {
    set_encode_error(ser, EncodeErrorKind::ExceptionPending);
    return nullptr;
  }
  Py_ssize_t len = 0;
  const char* s = PyUnicode_AsUTF8AndSize(text.get(), &len);
  if (s == nullptr) {
    set_encode_error(ser, EncodeErrorKind::ExceptionPending);
    return nullptr;
  }
  cursor = ensure_room(ser, cursor, static_cast<uint64_t>(len));
  if (cursor == nullptr) return nullptr;
  std::memcpy(cursor, s, static_cast<size_t>(len));
  return cursor + len;
}

}  // namespace

uint8_t* write_int(Serializer& ser, uint8_t* cursor, PyObject* obj) {
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
  if (overflow == 0) {
    if (v == -1 && PyErr_Occurred()) {
      set_encode_error(ser, EncodeErrorKind::ExceptionPending);
      return nullptr;
    }
    cursor = ensure_room(ser, cursor, int64_text_room);
    if (cursor == nullptr) return nullptr;
    uint64_t magnitude = static_cast<uint64_t>(v);
    if (v < 0) {
      *cursor++ = '-';
      magnitude = 0 - magnitude;
    }
    return cursor + write_decimal_u64(magnitude, cursor);
  }
  if (overflow > 0) {
    unsigned long long u = PyLong_AsUnsignedLongLong(obj);
    if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
      cursor = ensure_room(ser, cursor, int64_text_room);
      if (cursor == nullptr) return nullptr;
      return cursor + write_decimal_u64(u, cursor);
    }
    PyErr_Clear();
  }
  return write_int_text(ser, cursor, obj);
}

}  // namespace quelm
