// write_float: a float (exact or a subclass instance, read from its stored double) at a value
// position, its separator in front. Performed in place by the callers.
//
// NaN and the infinities record EncodeErrorKind::NonFiniteFloat with the value kept in
// Serializer::error_float and return nullptr, writing nothing. Otherwise 33 bytes of room are
// made sure of (separator included), the separator is stored and write_shortest_double
// writes the text after it. nullptr also when growing the output failed.
#pragma once
#include <Python.h>

#include <cstdint>
#include <cstring>

#include "ser/kernels/shortest_double.h"
#include "ser/serializer.h"

namespace quelm {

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
  cursor = ensure_room(ser, cursor, 33);
  if (cursor == nullptr) return nullptr;
  cursor[0] = static_cast<uint8_t>(sep_byte);
  return write_shortest_double(cursor + sep_len, v);
}

}  // namespace quelm
