// Number reading: a JSON number token to a Python int or float.
//
// Contract for the value dispatch (top level, array elements, object values):
// - parse_number_fast(d, cursor) is expanded in place when the byte at the cursor is '-' or a digit.
//   It returns a new reference with the cursor just after the token, or null after
//   recording exactly one error (parser/decode_errors.h). The byte after the token is not
//   examined: the enclosing container or the top level judges it.
// - With at least 48 bytes from the token start to the end of the input, short tokens
//   (up to 15 integer digits, 19 significant digits, 4 exponent digits) are settled inline
//   with no bounds test; everything else, every error included, goes to parse_number_slow,
//   which re-reads the token from its start and gives identical results and positions.
// - parse_number_fast<true> expands its own copy of the Eisel-Lemire conversion (for the
//   array element site); the default calls the out-of-line one.
// - Ints are exact at any size (beyond 64 bits through the interpreter, within its digit
//   limit); floats are correctly rounded, half to even. Strict mode refuses float overflow;
//   lenient mode gives an infinite float and also reads "-Infinity" after a '-'.
#pragma once
#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "parser/decode_errors.h"
#include "parser/kernels/number_fast.h"
#include "parser/reader_state.h"

namespace quelm {

// The full grammar with its messages, from the token start; cursor after the token.
[[gnu::noinline]] PyObject* parse_number_slow(Deserializer& d, uint64_t start);

// An integer token beyond 64 bits (sign included), data[start..end).
PyObject* parse_big_integer(Deserializer& d, uint64_t start, uint64_t end);

// A float token through the correctly rounded full conversion.
PyObject* parse_float_token(Deserializer& d, uint64_t start, uint64_t end);

// Infinity (lenient) or "number is infinity when parsed as double" at the token start.
PyObject* handle_float_overflow(Deserializer& d, bool negative, uint64_t start);

// A new float (null with MemoryError set).
[[gnu::always_inline]] inline PyObject* new_float(double value) {
#if QUELM_DIRECT_OBJECTS
  PyFloatObject* f = static_cast<PyFloatObject*>(PyObject_Malloc(sizeof(PyFloatObject)));
  if (__builtin_expect(f == nullptr, 0)) return PyErr_NoMemory();
  // Plain stores: the reference count setter skips objects whose garbage looks immortal.
  f->ob_base.ob_refcnt = 1;
  f->ob_base.ob_type = &PyFloat_Type;
  f->ob_fval = value;
  return reinterpret_cast<PyObject*>(f);
#else
  return PyFloat_FromDouble(value);
#endif
}

// A new int from a signed 64-bit value (null with MemoryError set); the values of the
// interpreter's small-int cache are its shared objects.
[[gnu::always_inline]] inline PyObject* new_int(int64_t value) {
#if QUELM_DIRECT_OBJECTS && PY_VERSION_HEX < 0x030C0000 && PYLONG_BITS_IN_DIGIT == 30
  if (static_cast<uint64_t>(value + 5) > 261 && value >= -static_cast<int64_t>(PyLong_MASK) &&
      value <= static_cast<int64_t>(PyLong_MASK)) {
    // One digit; the size each version's constructor asks for.
#if PY_VERSION_HEX >= 0x030B0000
    constexpr size_t size = sizeof(PyLongObject);
#else
    constexpr size_t size = offsetof(PyLongObject, ob_digit) + sizeof(digit);
#endif
    PyLongObject* n = static_cast<PyLongObject*>(PyObject_Malloc(size));
    if (__builtin_expect(n == nullptr, 0)) return PyErr_NoMemory();
    n->ob_base.ob_base.ob_refcnt = 1;
    n->ob_base.ob_base.ob_type = &PyLong_Type;
    n->ob_base.ob_size = value < 0 ? -1 : 1;
    n->ob_digit[0] = static_cast<digit>(value < 0 ? -value : value);
    return reinterpret_cast<PyObject*>(n);
  }
#endif
  return PyLong_FromLongLong(value);
}

// A short integer token read byte by byte: the NUL at data[len] ends it like any other
// non-digit, so no byte is bounds-tested. False for anything else (a fraction, an exponent,
// a leading zero, more than 18 digits, no digit), which the callers then read in full.
[[gnu::always_inline]] inline bool scan_short_int(const uint8_t* p, int64_t* value,
                                                  const uint8_t** end) {
  const bool negative = *p == '-';
  p += negative;
  uint64_t v = static_cast<uint8_t>(*p - '0');
  if (v > 9) return false;
  unsigned n = 1;
  if (v != 0) {
    for (uint64_t digit; (digit = static_cast<uint8_t>(p[n] - '0')) <= 9; ++n) {
      if (n == 18) return false;
      v = v * 10 + digit;
    }
  }
  const uint8_t c = p[n];
  if (c == '.' || (c | 0x20) == 'e' || static_cast<uint8_t>(c - '0') <= 9) return false;
  *value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  *end = p + n;
  return true;
}

// The number made for the token that ends at the cursor, or null with out-of-memory recorded.
[[gnu::always_inline]] inline PyObject* number_or_out_of_memory(Deserializer& d, const Cursor& c,
                                                                PyObject* value) {
  if (__builtin_expect(value == nullptr, 0)) {
    d.pos = c.pos;
    set_out_of_memory_error(d);
  }
  return value;
}

template <bool InlineEiselLemire = false>
[[gnu::always_inline]] inline PyObject* parse_number_fast(Deserializer& d, Cursor& c) {
  const uint64_t start = c.pos;
  if (__builtin_expect(start + number_fast_path_window <= c.len, 1)) {
    const FastNumber r = scan_number_fast<InlineEiselLemire>(c.data + start);
    if (__builtin_expect(r.kind != FastNumberKind::Slow, 1)) {
      c.pos = static_cast<uint64_t>(r.end - c.data);
      return number_or_out_of_memory(
          d, c, r.kind == FastNumberKind::Int ? new_int(r.int_value) : new_float(r.float_value));
    }
  } else {
    // Within the window's reach of the end (the last number of most small documents): a short
    // int is read in place, without the call; parse_number_slow takes every other token.
    int64_t small;
    const uint8_t* end;
    if (__builtin_expect(scan_short_int(c.data + start, &small, &end), 1)) {
      c.pos = static_cast<uint64_t>(end - c.data);
      return number_or_out_of_memory(d, c, new_int(small));
    }
  }
  d.pos = start;
  PyObject* value = parse_number_slow(d, start);
  c.pos = d.pos;
  return value;
}

}  // namespace quelm
