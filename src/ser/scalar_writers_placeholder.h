// TEMPORARY stand-ins for write_escaped_utf8, write_int, write_small_int and write_float,
// used only until their own headers (ser/string_escape.h, ser/int_writer.h,
// ser/float_writer.h) land. The digit and escaping kernels they call are the real ones.
// Delete when swapped out.
#pragma once
#include <Python.h>

#include <cstdio>
#include <cstring>

#include "module/int_layout.h"
#include "module/startup_records.h"
#include "ser/kernels/decimal_digits.h"
#include "ser/kernels/escape_copy.h"
#include "ser/kernels/shortest_double.h"
#include "ser/serializer.h"

namespace quelm {

// ---- escaping (the kernels are real; only write_escaped_utf8 is a stand-in) ---------

static inline uint8_t* write_escaped_utf8(Serializer& ser, uint8_t* cursor, const uint8_t* data,
                                          uint64_t n, uint32_t sep_byte, uint64_t sep_len) {
  uint64_t e = count_escapes(data, n);
  cursor = ensure_room(ser, cursor, n + 5 * e + 35);
  if (!cursor) return nullptr;
  // The separator byte is stored even when sep_len is 0; the cursor then stays put and the opening
  // quote overwrites it.
  cursor[0] = uint8_t(sep_byte);
  cursor += sep_len;
  *cursor++ = '"';
  cursor = escape_copy(cursor, data, n);
  *cursor++ = '"';
  return cursor;
}

// ---- integers -------------------------------------------------------------------------

// Sign and digits of an exact int of at most two 30-bit digits, no room test.
static inline uint8_t* write_small_int_digits(uint8_t* p, PyObject* obj) {
  Py_ssize_t size = int_signed_digit_count(obj);
  const uint32_t* d = int_digits(obj);
  *p = '-';
  uint8_t* start = p + (size < 0 ? 1 : 0);
  if (size == 0) {
    *start = '0';
    return start + 1;
  }
  if (size == 1 || size == -1) {
    uint32_t v = d[0];
    if (v < 10000) return start + write_small_decimal(v, start);
    return start + write_decimal_u32(v, start);
  }
  // Two 30-bit digits combine below 2^60, so a uint64_t holds them. For example, d[0] = 1 and d[1]
  // = 1 give 1073741825.
  return start + write_decimal_u64(uint64_t(d[0]) + (uint64_t(d[1]) << 30), start);
}

static inline uint8_t* write_small_int(Serializer& ser, uint8_t* cursor, uint32_t sep_byte,
                                       uint64_t sep_len, PyObject* obj) {
  // The 25 bytes cover the separator, a sign and the at most 19 decimal digits of a value below
  // 2^60.
  cursor = ensure_room(ser, cursor, 25);
  if (!cursor) return nullptr;
  cursor[0] = uint8_t(sep_byte);
  return write_small_int_digits(cursor + sep_len, obj);
}

static inline uint8_t* write_int(Serializer& ser, uint8_t* cursor, PyObject* obj) {
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
  if (overflow == 0) {
    // A result of -1 is ambiguous: only a pending exception tells a failed conversion from the
    // value -1.
    if (v == -1 && PyErr_Occurred()) {
      set_encode_error(ser, EncodeErrorKind::ExceptionPending);
      return nullptr;
    }
    cursor = ensure_room(ser, cursor, 24);
    if (!cursor) return nullptr;
    uint64_t mag = static_cast<uint64_t>(v);
    if (v < 0) {
      *cursor++ = '-';
      // Unsigned negation also covers LLONG_MIN. For v = -5, mag starts as 2^64 - 5, and 0 - mag
      // gives 5.
      mag = 0 - mag;
    }
    return cursor + write_decimal_u64(mag, cursor);
  }
  if (overflow > 0) {
    unsigned long long u = PyLong_AsUnsignedLongLong(obj);
    // Only a positive overflow is retried as unsigned, which covers values up to 2^64 - 1. A
    // negative overflow, or an OverflowError cleared here, falls through to the decimal text.
    if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
      cursor = ensure_room(ser, cursor, 24);
      if (!cursor) return nullptr;
      return cursor + write_decimal_u64(u, cursor);
    }
    PyErr_Clear();
  }
  // The interpreter's base-10 text already includes any sign. It is copied as it stands, with no
  // separator in front.
  OwnedRef text(PyNumber_ToBase(obj, 10));
  if (!text) {
    set_encode_error(ser, EncodeErrorKind::ExceptionPending);
    return nullptr;
  }
  Py_ssize_t len = 0;
  const char* s = PyUnicode_AsUTF8AndSize(text.get(), &len);
  if (!s) {
    set_encode_error(ser, EncodeErrorKind::ExceptionPending);
    return nullptr;
  }
  cursor = ensure_room(ser, cursor, uint64_t(len));
  if (!cursor) return nullptr;
  std::memcpy(cursor, s, size_t(len));
  return cursor + len;
}

// ---- floats ---------------------------------------------------------------------------

static inline uint8_t* write_float(Serializer& ser, uint8_t* cursor, uint32_t sep_byte,
                                   uint64_t sep_len, PyObject* obj) {
  double v = PyFloat_AS_DOUBLE(obj);
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  // An exponent field of all ones means infinity or NaN. The value is kept so that the error can
  // report it.
  if (((bits >> 52) & 0x7FF) == 0x7FF) {
    ser.error_float = v;
    set_encode_error(ser, EncodeErrorKind::NonFiniteFloat);
    return nullptr;
  }
  cursor = ensure_room(ser, cursor, 33);
  if (!cursor) return nullptr;
  cursor[0] = uint8_t(sep_byte);
  return write_shortest_double(cursor + sep_len, v);
}

}  // namespace quelm
