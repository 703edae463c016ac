// write_shortest_double(out, value): the text of a finite double, with the digits of Python's
// repr (the shortest that reads back as the same double, the nearest one when several of that
// length do), laid out by the decimal exponent E of d1.d2...dn * 10^E:
//   E -5..-1          "0." then -E-1 zeros then the digits
//   E 0..15           the digits with '.' after E + 1 of them, or zero-padded plus ".0"
//   otherwise         d1[.d2...dn] then "e+E" / "e-|E|" without zero padding
// '-' first when the sign bit is set (-0.0 included); zero is "0.0". Writes at most 24 bytes
// from `out`, sign included, and touches nothing beyond them (bytes past the returned end
// within those 24 are scratch). Never fails. NaN and infinities must not be passed.
//
// Digits: the value's 53-bit significand is scaled by one 128-bit power of ten to
// value * 10^(-k-1) with k = floor(log10 2^b), whose integer part has 15 or 16 digits. The
// rounding interval (half an ulp each side, narrower below for powers of two) is under one
// unit wide at that scale, so either it holds the integer part or the next integer, which is
// then the shortest text, or one more digit (the nearest) is needed.
#pragma once
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "ser/kernels/decimal_digits.h"
#include "core/kernels/pow5_128_table.h"
#include "ser/kernels/float_tables.h"

namespace quelm {

// The longest text write_shortest_double writes: the sign and the longest layout of 17
// digits, "0.0000" before them at E = -5 or "." and "e-308" among and after them
// (-2.2250738585072014e-308); the layouts of E 0..15 take at most 17 digits and ".0".
inline constexpr uint64_t shortest_double_max_text = 24;
static_assert(shortest_double_max_text == 1 + 6 + 17);      // "-0.0000" and 17 digits
static_assert(shortest_double_max_text == 1 + 17 + 1 + 5);  // 17 digits, "." and "e-308"

// Per E = 0..14: the shuffle that keeps digits 0..E, leaves lane E + 1 zero and moves the
// rest one lane on, then the '.' to put in lane E + 1.
inline constexpr struct PointLayoutTable {
  alignas(16) uint8_t rows[15][32];
  constexpr PointLayoutTable() : rows{} {
    for (int e = 0; e < 15; ++e)
      for (int i = 0; i < 16; ++i) {
        rows[e][i] = static_cast<uint8_t>(i <= e ? i : i == e + 1 ? 0x80 : i - 1);
        rows[e][16 + i] = i == e + 1 ? '.' : 0;
      }
  }
  constexpr const uint8_t* operator[](int e) const { return rows[e]; }
} point_layout_table;

// The shortest digits of a finite double (the sign bit is ignored): a 16-digit block whose
// first digit is significant, an optional 17th digit, the count of significant digits and
// the decimal exponent of the first one. Zero is the one digit '0' at exponent 0.
struct ShortestDigits {
  __m128i block;      // 16 digit characters
  uint8_t extra;      // the 17th digit character, '0' when there are at most 16
  uint32_t count;     // significant digits, 1..17
  int32_t exp10;      // the value is d1.d2...dn * 10^exp10
};

// The scaled value of a finite nonzero double: its integer part I (15 or 16 digits; fewer
// only for subnormals, which arrive here already normalised to 15 digits) and the digit
// `add` (0 to 10) that follows it, so that I * 10 + add is the digit string before trailing
// zeros are dropped, and the decimal exponent k of the scaling.
struct ScaledDecimal {
  uint64_t integer;
  uint64_t add;
  int32_t k;
};

// The scaling of the normal doubles with biased exponent e (1..2046) that are not powers of
// two: k = floor((e - 1075) * log10 2), the power 10^(-k-1) and the significand's shift
// (7 - half_shift). Half a unit of the last binary place is pow[0] >> half_shift in fraction
// units: always above 2^64 / 20, since 2^(e-1075) * 10^(-k-1) exceeds a tenth.
struct ExponentScale {
  const uint64_t* pow;
  uint32_t half_shift;
  int32_t k;
};

[[gnu::always_inline]] inline const uint64_t* pow10_row(uint32_t pow_offset) {
  return reinterpret_cast<const uint64_t*>(reinterpret_cast<const char*>(pow5_128_table) +
                                           pow_offset);
}

[[gnu::always_inline]] inline ExponentScale exponent_scale(uint32_t e) {
  const FloatScale f = float_scale_table[e];
  const int32_t k = ((static_cast<int32_t>(e) - 1075) * 315652) >> 20;
  return {pow10_row(f.pow_offset), f.half_shift, k};
}

// Subnormals and exact powers of two: their own exponent estimate and rounding interval.
// Out of line, away from the register use of the common path.
[[gnu::noinline]] inline ScaledDecimal scale_rare_double(uint64_t bits) {
  const uint64_t m = bits & ((uint64_t(1) << 52) - 1);
  const uint32_t e = static_cast<uint32_t>(bits >> 52) & 0x7FF;
  uint64_t sig;
  int32_t k;
  uint32_t shift;
  const bool power_of_two = e != 0;
  if (!power_of_two) {
    sig = m;
    k = -324;
    shift = 7 - float_scale_table[1].half_shift;
  } else {
    sig = uint64_t(1) << 52;
    int32_t b = static_cast<int32_t>(e) - 1075;
    k = (b * 315653 - 131072) >> 20;
    int32_t p = -k - 1;
    shift = static_cast<uint32_t>(b + 7 + ((p * 217707) >> 16));
  }
  const uint64_t* pow = pow5_128_table[-k - 1 - pow5_table_min_q];
  const uint64_t pow_hi = pow[0];
  const uint64_t pow_lo = pow[1];
  const uint64_t scaled = sig << shift;
  unsigned __int128 low = static_cast<unsigned __int128>(scaled) * pow_lo;
  unsigned __int128 high =
      static_cast<unsigned __int128>(scaled) * pow_hi + static_cast<uint64_t>(low >> 64);
  const uint64_t integer = static_cast<uint64_t>(high >> 70);
  const uint64_t frac = static_cast<uint64_t>(high >> 6);
  uint64_t half = pow_hi >> (7 - shift);
  uint64_t digits;
  if (!power_of_two) {
    half += (m & 1) == 0;
    unsigned __int128 f10 = static_cast<unsigned __int128>(frac) * 10;
    uint64_t d = static_cast<uint64_t>(f10 >> 64);
    uint64_t rest = static_cast<uint64_t>(f10);
    const uint64_t halfway = uint64_t(1) << 63;
    d += (rest > halfway) | ((rest == halfway) & (d & 1));
    uint64_t add = frac < half ? 0 : frac >= 0 - half ? 10 : d;
    digits = integer * 10 + add;
    // I * 10 + add scaled up to 16 digits: 15 of them as the integer part, the last as add.
    while (digits < 1000000000000000ull) {
      digits *= 10;
      --k;
    }
    return {digits / 10, digits % 10, k};
  }
  // The interval below is half as wide as above.
  const uint64_t half_below = half >> 1;
  if (frac < half_below) return {integer, 0, k};
  if (frac >= 0 - half) return {integer, 10, k};
  unsigned __int128 f10 = static_cast<unsigned __int128>(frac) * 10;
  uint64_t d = static_cast<uint64_t>(f10 >> 64);
  d += static_cast<uint64_t>(f10) > (uint64_t(1) << 63);
  unsigned __int128 lower = static_cast<unsigned __int128>(frac - half_below) * 10;
  uint64_t at_least = static_cast<uint64_t>(lower >> 64) + (static_cast<uint64_t>(lower) != 0);
  return {integer, d > at_least ? d : at_least, k};
}

// The text digits of I * 10 + add in general: a 16-digit block and an optional 17th digit.
// A 16-digit integer part is the block and `add` the 17th digit (10 carries into the
// block); a 15-digit one takes `add` as its last digit. Trailing zeros are dropped.
[[gnu::always_inline]] inline ShortestDigits digits_of_scaled(const ScaledDecimal& s) {
  const bool sixteen = s.integer >= 1000000000000000ull;
  const uint64_t carry = s.add == 10;
  uint64_t block = sixteen ? s.integer + carry : s.integer * 10 + s.add;
  const uint64_t extra = sixteen && !carry ? s.add : 0;
  int32_t exp10 = s.k + 15 + sixteen;
  if (__builtin_expect(block >= 10000000000000000ull, 0)) {  // rounded up to 10^16
    block = 1000000000000000ull;
    ++exp10;
  }
  const __m128i text = digits16_vector(block);
  uint32_t n = 17;
  if (extra == 0) {
    const uint32_t significant = static_cast<uint32_t>(_mm_movemask_epi8(
                                     _mm_cmpeq_epi8(text, _mm_set1_epi8('0')))) ^ 0xFFFFu;
    n = 32 - static_cast<uint32_t>(__builtin_clz(significant));
  }
  return {text, static_cast<uint8_t>('0' + extra), n, exp10};
}

// Zero (one digit '0' at E = 0, laid out as "0.0"), subnormals and powers of two.
[[gnu::noinline]] inline ShortestDigits rare_shortest_digits(uint64_t bits) {
  if ((bits << 1) == 0) return {_mm_set1_epi8('0'), '0', 1, 0};
  return digits_of_scaled(scale_rare_double(bits));
}

[[gnu::always_inline]] inline ShortestDigits shortest_digits(uint64_t bits) {
  const uint64_t m = bits & ((uint64_t(1) << 52) - 1);
  const uint32_t e = static_cast<uint32_t>(bits >> 52) & 0x7FF;
  if (__builtin_expect(e == 0 || m == 0, 0)) return rare_shortest_digits(bits);
  const uint64_t sig = m | (uint64_t(1) << 52);
  const ExponentScale x = exponent_scale(e);
  const int32_t k = x.k;
  const uint64_t pow_hi = x.pow[0];
  const uint64_t pow_lo = x.pow[1];
  const uint64_t scaled = (sig << 7) >> x.half_shift;  // sig << shift, one count for both
  unsigned __int128 low = static_cast<unsigned __int128>(scaled) * pow_lo;
  unsigned __int128 high =
      static_cast<unsigned __int128>(scaled) * pow_hi + static_cast<uint64_t>(low >> 64);
  const uint64_t integer = static_cast<uint64_t>(high >> 70);
  const uint64_t frac = static_cast<uint64_t>(high >> 6);
  // Half an ulp in fraction units; with an even significand the interval's ends read back too.
  const uint64_t half = (pow_hi >> x.half_shift) + ((m & 1) == 0);
  const bool sixteen = integer >= 1000000000000000ull;

  // frac in [half, 2^64 - half): neither the integer part nor the next integer is inside the
  // interval, and the nearest extra digit follows (the usual case for long texts).
  if (__builtin_expect(frac - half < 0 - 2 * half, 1)) {
    // frac * 10 / 2^64 rounded to nearest, ties to even: the carry of the low word plus
    // 2^63 - 1, plus one more when the digit below is odd.
    unsigned __int128 f10 = static_cast<unsigned __int128>(frac) * 10;
    const uint64_t d0 = static_cast<uint64_t>(f10 >> 64);
    const uint64_t rest = static_cast<uint64_t>(f10);
    const uint64_t bias = ((uint64_t(1) << 63) - 1) + (d0 & 1);
    const uint64_t d = d0 + (rest + bias < rest);
    // With half above 2^64 / 20 that digit is 1 to 9, and it ends the text: 16 digits, or
    // 17 after a 16-digit integer part. The block's halves are split off the integer part
    // while the digit is computed (a 15-digit one at 10^7, the digit then joins the low half).
    if (sixteen) {
      const uint64_t hi = quotient_by_1e8(integer);
      return {digits16_vector_of_halves(hi, integer - hi * 100000000u),
              static_cast<uint8_t>('0' + d), 17, k + 16};
    }
    const uint64_t hi = quotient_by_1e7(integer);
    return {digits16_vector_of_halves(hi, (integer - hi * 10000000u) * 10 + d), '0', 16, k + 15};
  }
  // The integer part (frac below half) or the next integer is inside: trailing zeros go.
  const uint64_t next = integer + (frac >= half);
  uint64_t block = sixteen ? next : next * 10;
  int32_t exp10 = k + 15 + sixteen;
  if (__builtin_expect(block >= 10000000000000000ull, 0)) {  // rounded up to 10^16
    block = 1000000000000000ull;
    ++exp10;
  }
  const __m128i text = digits16_vector(block);
  const uint32_t significant = static_cast<uint32_t>(_mm_movemask_epi8(
                                   _mm_cmpeq_epi8(text, _mm_set1_epi8('0')))) ^ 0xFFFFu;
  return {text, '0', 32 - static_cast<uint32_t>(__builtin_clz(significant)), exp10};
}

// The digits laid out by the writer's rule (see the top of this file), after the sign.
[[gnu::always_inline]] inline uint8_t* lay_out_shortest(uint8_t* out, const ShortestDigits& sd) {
  const __m128i text = sd.block;
  const uint32_t n = sd.count;
  const int32_t exp10 = sd.exp10;
  const uint8_t extra_char = sd.extra;

  if (static_cast<uint32_t>(exp10) <= 15) {
    if (n <= static_cast<uint32_t>(exp10) + 1) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), text);
      std::memcpy(out + exp10 + 1, ".0", 2);
      return out + exp10 + 3;
    }
    if (exp10 == 15) {  // 17 digits: the point falls after the whole block
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), text);
      out[16] = '.';
      out[17] = extra_char;
      return out + 18;
    }
    // digits 0..E stay, '.' at E + 1, the rest one lane further on: the last digit lands in
    // byte 16 from the block stored one byte on, the others from the shuffled block
    const __m128i* row = reinterpret_cast<const __m128i*>(point_layout_table[exp10]);
    const __m128i moved = _mm_or_si128(_mm_shuffle_epi8(text, _mm_load_si128(row)),
                                       _mm_load_si128(row + 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 1), text);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), moved);
    out[17] = extra_char;
    return out + n + 1;
  }
  if (exp10 < 0 && exp10 >= -5) {
    std::memcpy(out, "0.000000", 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 1 - exp10), text);
    out[17 - exp10] = extra_char;
    return out + 1 - exp10 + n;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 1), text);
  out[0] = static_cast<uint8_t>(_mm_cvtsi128_si32(text));
  out[1] = '.';
  out[17] = extra_char;
  uint8_t* q = out + (n == 1 ? 1 : n + 1);
  uint64_t word = exponent_text_table[exp10 - exponent_text_min];
  std::memcpy(q, &word, 4);
  q[4] = static_cast<uint8_t>(word >> 32);
  return q + (word >> 48);
}

[[gnu::always_inline]] inline uint8_t* write_shortest_double(uint8_t* out, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  *out = '-';
  out += bits >> 63;
  return lay_out_shortest(out, shortest_digits(bits));
}

}  // namespace quelm
