// Eisel-Lemire conversion of a decimal w * 10^q (w: up to 19 digits) to the nearest double,
// with the 128-bit power-of-five table. It settles almost every input; the few whose
// truncated product cannot decide the rounding are reported as undecided and go to the
// full decimal conversion.
//
// eisel_lemire_inline is the body, for the hot array path that wants its own copy;
// eisel_lemire_to_double is the same out of line.
#pragma once
#include <bit>
#include <cstdint>
#include <limits>

#include "core/kernels/pow5_128_table.h"

namespace quelm {

// Every decimal exponent above this overflows a double whatever the digits (10^309 > max).
inline constexpr int eisel_lemire_max_q = 308;

struct EiselLemireResult {
  bool decided;
  double value;  // non-negative; +infinity past the largest finite double
};

[[gnu::always_inline]] inline EiselLemireResult eisel_lemire_inline(int64_t q, uint64_t w) {
  constexpr uint64_t mantissa_mask = (uint64_t{1} << 52) - 1;
  if (w == 0 || q < pow5_table_min_q) return {true, 0.0};
  if (q > eisel_lemire_max_q) return {true, std::numeric_limits<double>::infinity()};

  const int l = std::countl_zero(w);
  w <<= l;
  const uint64_t* entry = pow5_128_table[q - pow5_table_min_q];
  unsigned __int128 product = static_cast<unsigned __int128>(w) * entry[0];
  uint64_t hi = static_cast<uint64_t>(product >> 64);
  uint64_t lo = static_cast<uint64_t>(product);
  // Only when the bits below the 54 we keep are all ones can the truncated low word matter.
  if ((hi & 0x1FF) == 0x1FF) {
    // The table rounds down; this conversion wants -27 <= q < 0 rounded up (never a carry).
    const uint64_t entry_lo = entry[1] + static_cast<uint64_t>(
        static_cast<uint64_t>(q - pow5_rounded_up_min_q) < static_cast<uint64_t>(-pow5_rounded_up_min_q));
    uint64_t second_hi =
        static_cast<uint64_t>((static_cast<unsigned __int128>(w) * entry_lo) >> 64);
    lo += second_hi;
    hi += lo < second_hi;
  }
  // Outside -27..55 the table entry is itself truncated; all ones leaves the rounding open.
  if (lo == ~uint64_t{0} && (q < -27 || q > 55)) return {false, 0.0};

  const int u = static_cast<int>(hi >> 63);
  uint64_t mantissa = hi >> (u + 9);
  // floor(q * log2(10)) + 63, then the normalisation shifts.
  int64_t biased = ((217706 * q) >> 16) + 63 - l + u + 1023;

  if (biased <= 0) {  // subnormal or zero
    if (biased <= -63) return {true, 0.0};
    mantissa >>= 1 - biased;
    mantissa += mantissa & 1;
    mantissa >>= 1;
    uint64_t exponent = mantissa >= (uint64_t{1} << 52) ? 1 : 0;
    return {true, std::bit_cast<double>((exponent << 52) | (mantissa & mantissa_mask))};
  }

  // A product exactly halfway between two doubles (only possible for small q) rounds to even.
  if (lo <= 1 && q >= -4 && q <= 23 && (mantissa & 3) == 1 && (mantissa << (u + 9)) == hi)
    mantissa &= ~uint64_t{1};
  mantissa += mantissa & 1;
  mantissa >>= 1;
  if (mantissa >= (uint64_t{2} << 52)) {
    mantissa = uint64_t{1} << 52;
    ++biased;
  }
  if (biased >= 2047) return {true, std::numeric_limits<double>::infinity()};
  return {true, std::bit_cast<double>((static_cast<uint64_t>(biased) << 52) |
                                      (mantissa & mantissa_mask))};
}

EiselLemireResult eisel_lemire_to_double(int64_t q, uint64_t w);

}  // namespace quelm
