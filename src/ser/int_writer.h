// The integer writers.
//
// write_small_int(ser, cursor, sep_byte, sep_len, obj): an exact int whose digit count is at
//   most 2 (30-bit digits), read straight from the object; valid only while
//   int_layout_verified is set. Makes sure of small_int_room bytes, stores the separator, then
//   the sign and digits. Never fails except when growing the output fails (nullptr).
//   Performed in place by the callers.
// write_small_int_digits(p, obj): the same sign and digits at p with no room test (the
//   caller has made sure of small_int_text_max bytes; up to 4 of them after short digits
//   may be overwritten); returns the position after the digits.
// write_int(ser, cursor, obj): any int or int subclass instance (its stored value; no method
//   of the subclass is called). Returns the position after the digits, or nullptr after
//   recording EncodeErrorKind::ExceptionPending with the interpreter's exception set (for
//   instance its refusal to convert an int above the int-to-text digit limit, or a failed
//   growth).
// write_decimal_u32 / write_decimal_u64: ser/kernels/decimal_digits.h.
#pragma once
#include <Python.h>

#include <cstdint>

#include "core/int_layout.h"
#include "ser/kernels/decimal_digits.h"
#include "ser/serializer.h"

namespace quelm {

// The longest small int text: '-' and the 19 digits of 2^60 - 1 (two 30-bit digits).
inline constexpr uint64_t small_int_text_max = 1 + 19;
static_assert((uint64_t{1} << 60) - 1 >= 1'000'000'000'000'000'000u &&
              (uint64_t{1} << 60) - 1 < 10'000'000'000'000'000'000u);
// The room of a small int at a value position: the separator, the longest text and, counted
// on top of it, the 4-byte store of write_small_decimal_wide (which in fact stays within
// the text's bytes).
inline constexpr uint64_t small_int_room = 1 + small_int_text_max + 4;

[[gnu::always_inline]] inline uint8_t* write_small_int_digits(uint8_t* p, PyObject* obj) {
  Py_ssize_t size = int_signed_digit_count(obj);
  const uint32_t* digit = int_digits(obj);
  // The '-' is overwritten by the first digit when the value is not negative.
  *p = '-';
  p += size < 0;
  // One digit first, the usual int of a JSON document.
  if (size == 1 || size == -1) {
    uint32_t v = digit[0];
    if (v < 10000) return p + write_small_decimal_wide(v, p);
    return p + write_decimal_u32(v, p);
  }
  if (size == 0) {
    *p = '0';
    return p + 1;
  }
  return p + write_decimal_u64(uint64_t(digit[0]) | (uint64_t(digit[1]) << 30), p);
}

[[gnu::always_inline]] inline uint8_t* write_small_int(Serializer& ser, uint8_t* cursor,
                                                       uint32_t sep_byte, uint64_t sep_len,
                                                       PyObject* obj) {
  cursor = ensure_room(ser, cursor, small_int_room);
  if (cursor == nullptr) return nullptr;
  cursor[0] = static_cast<uint8_t>(sep_byte);
  return write_small_int_digits(cursor + sep_len, obj);
}

uint8_t* write_int(Serializer& ser, uint8_t* cursor, PyObject* obj);

}  // namespace quelm
