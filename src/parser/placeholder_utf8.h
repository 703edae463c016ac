// TEMPORARY stand-in for the UTF-8 validation of parser/kernels/utf8_validate.h until it
// lands: a plain scalar check with the same definition of validity.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quelm {

// True when data[0..n) is not well-formed UTF-8.
inline bool placeholder_utf8_invalid(const uint8_t* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t need;
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return true;
    }
    if (i + need >= n + 1) return true;
    if (s[i + 1] < lo || s[i + 1] > hi) return true;
    for (size_t k = 2; k <= need; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return true;
    i += need + 1;
  }
  return false;
}

}  // namespace quelm
