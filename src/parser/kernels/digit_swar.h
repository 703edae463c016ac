// Decimal digits eight at a time in one 64-bit word (first byte of the text in the low byte).
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

namespace quelm {

[[gnu::always_inline]] inline uint64_t load_u64_le(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// How many of the eight bytes, from the first, are ASCII digits (0..8).
[[gnu::always_inline]] inline unsigned leading_digit_count(uint64_t v) {
  // A byte is a digit when byte ^ 0x30 is below 10; the high bit of the sum marks the others
  // (masking to 7 bits first keeps the addition from carrying between bytes).
  uint64_t x = v ^ 0x3030303030303030ull;
  uint64_t non_digit = (((x & 0x7F7F7F7F7F7F7F7Full) + 0x7676767676767676ull) | x) &
                       0x8080808080808080ull;
  return non_digit ? static_cast<unsigned>(std::countr_zero(non_digit)) >> 3 : 8;
}

// The value of eight digit bytes.
[[gnu::always_inline]] inline uint64_t eight_digits_value(uint64_t v) {
  v -= 0x3030303030303030ull;
  v = v * 10 + (v >> 8);  // even bytes now hold two-digit pairs
  const uint64_t mask = 0x000000FF000000FFull;
  return ((v & mask) * (100 + (1000000ull << 32)) +
          ((v >> 16) & mask) * (1 + (10000ull << 32))) >>
         32;
}

// The value of the first n (1..8) bytes, all digits; the rest of the word is ignored.
[[gnu::always_inline]] inline uint64_t leading_digits_value(uint64_t v, unsigned n) {
  // Move the n digits to the top and fill the bytes below with ASCII 0s: leading zeros.
  const unsigned shift = 64 - 8 * n;
  v = (v << shift) | (~(~uint64_t{0} << shift) & 0x3030303030303030ull);
  return eight_digits_value(v);
}

}  // namespace quelm
