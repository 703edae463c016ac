// Decimal digits of unsigned integers, two per table lookup and eight at once in a vector.
//
//   write_decimal_u32(v, out)  v >= 10000: writes the 5 to 10 digits of v, returns the count.
//                              (A smaller v would get a leading zero.)
//   write_decimal_u64(v, out)  any v: the 1 to 20 digits without leading zeros ("0" for 0),
//                              returns the count.
//   write_small_decimal(v, out) v < 10000: 1 to 4 digits, returns the count.
//   write_small_decimal_wide(v, out)  the same digits and count, with fewer branches on the
//                              count; stores 4 bytes (those after the count are scratch).
//   digits8_vector(v)          v < 10^8: the eight digits of v (leading zeros kept) in the
//                              low 8 bytes of a vector.
//   digits16_vector(v)         v < 10^16: the sixteen digits of v, leading zeros kept.
//   digits16_vector_of_halves(hi, lo)  the same for v = hi * 10^8 + lo, hi and lo < 10^8.
// The other writers store exactly the bytes they report, never past them.
#pragma once
#include <immintrin.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace quelm {

// "00" .. "99", two ASCII bytes each.
extern const char digit_pair_table[200];

// The text of v < 1000 in one little-endian word: its 1 to 3 digits from the low byte, the
// digit count in the high byte.
extern const std::array<uint32_t, 1000> small_decimal_words;

namespace digits_detail {

[[gnu::always_inline]] inline void put_pair(uint8_t* out, uint32_t v) {
  std::memcpy(out, digit_pair_table + 2 * v, 2);
}

// [x0, x1] (each < 10^8) in the two 64-bit lanes -> 32-bit lanes [x0/1e4, x0%1e4, x1/1e4,
// x1%1e4] -> 16-bit digit pairs -> digits, as ASCII, in text order.
[[gnu::always_inline]] inline __m128i digits_of_two_blocks(__m128i x) {
  // floor(x / 10^4) = (x * 3518437209) >> 45 for x < 10^8; x + q * (2^32 - 10^4) is
  // x % 10^4 in the low and q in the high 32 bits, swapped back into text order.
  __m128i q = _mm_srli_epi64(_mm_mul_epu32(x, _mm_set1_epi64x(3518437209u)), 45);
  __m128i r_q = _mm_add_epi64(x, _mm_mul_epu32(q, _mm_set1_epi64x(0x100000000ll - 10000)));
  __m128i quads = _mm_shuffle_epi32(r_q, 0xB1);
  // per 32-bit lane y < 10^4: y / 100 = (y * 5243) >> 19
  __m128i hi = _mm_srli_epi16(_mm_mulhi_epu16(quads, _mm_set1_epi32(5243)), 3);
  __m128i lo = _mm_sub_epi16(quads, _mm_mullo_epi16(hi, _mm_set1_epi32(100)));
  __m128i pairs = _mm_or_si128(hi, _mm_slli_epi32(lo, 16));
  // per 16-bit lane p < 100: p / 10 = (p * 6554) >> 16, and (p << 8) - 2559 * tens is the
  // ones digit in the high byte and the tens digit in the low one
  __m128i tens = _mm_mulhi_epu16(pairs, _mm_set1_epi16(6554));
  __m128i times = _mm_set1_epi16(2559);
  __asm__("" : "+x"(times));  // one multiply, not the compiler's four shifts and adds
  __m128i digits = _mm_sub_epi16(_mm_slli_epi16(pairs, 8), _mm_mullo_epi16(tens, times));
  return _mm_add_epi8(digits, _mm_set1_epi8('0'));
}

}  // namespace digits_detail

// floor(x / 10^8) and floor(x / 10^7) for every 64-bit x, by a multiply with the rounded-up
// reciprocal (its error times 2^64 stays below 2^shift). Spelt out: in a block that the
// compiler rates as rarely run it would otherwise use the divide instruction.
[[gnu::always_inline]] inline uint64_t quotient_by_1e8(uint64_t x) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(x) * 0xABCC77118461CEFDull) >> 90);
}

[[gnu::always_inline]] inline uint64_t quotient_by_1e7(uint64_t x) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(x) * 0xD6BF94D5E57A42BDull) >> 87);
}

// floor(v / 100) for v < 43699 and floor(v / 10^4) for every 32-bit v, the same way.
[[gnu::always_inline]] inline uint32_t quotient_by_100(uint32_t v) { return (v * 5243u) >> 19; }

[[gnu::always_inline]] inline uint32_t quotient_by_1e4(uint32_t v) {
  return static_cast<uint32_t>((static_cast<uint64_t>(v) * 3518437209u) >> 45);
}

// The sixteen digits of hi * 10^8 + lo, both below 10^8.
[[gnu::always_inline]] inline __m128i digits16_vector_of_halves(uint64_t hi, uint64_t lo) {
  return digits_detail::digits_of_two_blocks(_mm_set_epi64x(static_cast<long long>(lo),
                                                            static_cast<long long>(hi)));
}

[[gnu::always_inline]] inline __m128i digits16_vector(uint64_t v) {
  uint64_t hi = quotient_by_1e8(v);
  return digits16_vector_of_halves(hi, v - hi * 100000000u);
}

[[gnu::always_inline]] inline __m128i digits8_vector(uint32_t v) {
  return digits_detail::digits_of_two_blocks(_mm_cvtsi64_si128(static_cast<long long>(v)));
}

[[gnu::always_inline]] inline uint32_t write_small_decimal(uint32_t v, uint8_t* out) {
  using digits_detail::put_pair;
  if (v < 10) {
    out[0] = uint8_t('0' + v);
    return 1;
  }
  if (v < 100) {
    put_pair(out, v);
    return 2;
  }
  uint32_t h = quotient_by_100(v);
  uint32_t l = v - h * 100;
  if (v < 1000) {
    out[0] = uint8_t('0' + h);
    put_pair(out + 1, l);
    return 3;
  }
  put_pair(out, h);
  put_pair(out + 2, l);
  return 4;
}

// The digit count of random small ints is a coin toss for the branch predictor: below 1000
// the text and its count come from one table word, 1000 to 9999 always have four digits.
[[gnu::always_inline]] inline uint32_t write_small_decimal_wide(uint32_t v, uint8_t* out) {
  if (__builtin_expect(v < 1000, 1)) {  // the usual int of a JSON document
    uint32_t word = small_decimal_words[v];
    std::memcpy(out, &word, 4);
    return word >> 24;
  }
  uint32_t h = quotient_by_100(v);
  digits_detail::put_pair(out, h);
  digits_detail::put_pair(out + 2, v - h * 100);
  return 4;
}

// The four digits of v < 10^4, leading zeros kept.
[[gnu::always_inline]] inline void write_four_digits(uint32_t v, uint8_t* out) {
  uint32_t h = quotient_by_100(v);
  digits_detail::put_pair(out, h);
  digits_detail::put_pair(out + 2, v - h * 100);
}

[[gnu::always_inline]] inline void write_eight_digits(uint32_t v, uint8_t* out) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), digits8_vector(v));
}

[[gnu::always_inline]] inline uint32_t write_decimal_u32(uint32_t v, uint8_t* out) {
  if (v < 100000000u) {
    uint32_t h = quotient_by_1e4(v);
    uint32_t n = write_small_decimal(h, out);
    write_four_digits(v - h * 10000, out + n);
    return n + 4;
  }
  uint32_t h = v / 100000000u;
  uint32_t n = write_small_decimal(h, out);
  write_eight_digits(v - h * 100000000u, out + n);
  return n + 8;
}

// 1 to 8 digits of v < 10^8.
[[gnu::always_inline]] inline uint32_t write_up_to_eight(uint32_t v, uint8_t* out) {
  if (v < 10000) return write_small_decimal(v, out);
  uint32_t h = quotient_by_1e4(v);
  uint32_t n = write_small_decimal(h, out);
  write_four_digits(v - h * 10000, out + n);
  return n + 4;
}

[[gnu::always_inline]] inline uint32_t write_decimal_u64(uint64_t v, uint8_t* out) {
  if (v < 100000000u) return write_up_to_eight(static_cast<uint32_t>(v), out);
  if (v < 10000000000000000ull) {
    uint64_t h = v / 100000000u;
    uint32_t n = write_up_to_eight(static_cast<uint32_t>(h), out);
    write_eight_digits(static_cast<uint32_t>(v - h * 100000000u), out + n);
    return n + 8;
  }
  uint64_t h = v / 10000000000000000ull;
  uint32_t n = write_small_decimal(static_cast<uint32_t>(h), out);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n),
                   digits16_vector(v - h * 10000000000000000ull));
  return n + 16;
}

}  // namespace quelm
