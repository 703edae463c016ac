// write_float: a float (exact or a subclass instance, read from its stored double) at a value
// position, its separator in front. Performed in place by the callers.
//
// NaN and the infinities record EncodeErrorKind::NonFiniteFloat with the value kept in
// Serializer::error_float and return nullptr, writing nothing. Otherwise float_value_room
// bytes of room are made sure of (separator included), the separator is stored and
// write_shortest_double writes the text after it. nullptr also when growing the output failed.
#pragma once
#include <Python.h>

#include <cstdint>
#include <cstring>

#include "ser/kernels/shortest_double.h"
#include "ser/serializer.h"

namespace quelm {

// The room of a float at a value position: the separator and the longest text (25 bytes),
// rounded up to the separator and two whole 16-byte vectors.
inline constexpr uint64_t float_value_room = 1 + 2 * 16;
static_assert(float_value_room >= 1 + shortest_double_max_text);

[[gnu::always_inline]] inline bool double_is_finite(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  return ((bits >> 52) & 0x7FF) != 0x7FF;
}

[[gnu::always_inline]] inline uint8_t* write_float(Serializer& ser, uint8_t* cursor,
                                                   uint32_t sep_byte, uint64_t sep_len,
                                                   PyObject* obj) {
  double v = PyFloat_AS_DOUBLE(obj);
  if (__builtin_expect(!double_is_finite(v), 0)) {
    ser.error_float = v;
    set_encode_error(ser, EncodeErrorKind::NonFiniteFloat);
    return nullptr;
  }
  cursor = ensure_room(ser, cursor, float_value_room);
  if (cursor == nullptr) return nullptr;
  cursor[0] = static_cast<uint8_t>(sep_byte);
  return write_shortest_double(cursor + sep_len, v);
}

}  // namespace quelm
