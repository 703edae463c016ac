// The inline fast path of number reading, without the interpreter: settles the common short
// tokens (up to 15 integer digits, up to 19 significant digits, up to 4 exponent digits)
// with no bounds test, because the caller guarantees 48 readable bytes from the token start.
// Anything else is handed back as Slow, and the caller re-reads the token from its start
// with the slow path, which gives identical results and owns every error message.
#pragma once
#include <smmintrin.h>

#include <bit>
#include <cstdint>

#include "parser/kernels/decimal_tables.h"
#include "parser/kernels/digit_swar.h"
#include "parser/kernels/eisel_lemire.h"

namespace quelm {

// Bytes that must be readable from the token start for scan_number_fast.
inline constexpr uint64_t number_fast_path_window = 48;

// Shuffle masks that move the first n bytes of a vector to its top n lanes and zero the
// others: the 16 bytes from index n.
alignas(16) inline constexpr uint8_t digit_align_shuffle[32] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15};

// t: 16 bytes minus '0'. All ones in the lanes that hold a digit.
[[gnu::always_inline]] inline __m128i digit_lanes16(__m128i t) {
  return _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(9)), t);
}

// t: 16 bytes minus '0' that start with n digits (n <= 16); their value.
[[gnu::always_inline]] inline uint64_t digit_run_value16(__m128i t, unsigned n) {
  // Right-align the n digits over zeros, then pairs, quads and eights of digits.
  const __m128i aligned = _mm_shuffle_epi8(
      t, _mm_loadu_si128(reinterpret_cast<const __m128i*>(digit_align_shuffle + n)));
  const __m128i pairs = _mm_maddubs_epi16(aligned, _mm_set1_epi16(0x010A));
  const __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
  const __m128i eights =
      _mm_madd_epi16(_mm_packus_epi32(quads, quads), _mm_set1_epi32(0x00012710));
  const uint64_t both = static_cast<uint64_t>(_mm_cvtsi128_si64(eights));
  return (both & 0xFFFFFFFF) * 100000000 + (both >> 32);
}

enum class FastNumberKind : uint8_t { Int, Float, Slow };

struct FastNumber {
  FastNumberKind kind;
  const uint8_t* end;  // just after the token (Int and Float)
  union {
    int64_t int_value;
    double float_value;
  };
};

// InlineEiselLemire: expand the conversion here (the array element site) instead of calling
// eisel_lemire_to_double.
//
// The token's shape (where the integer part, the fraction and the token end) comes from one
// digit mask of its first 32 bytes, taken from loads at the token start alone: the position of
// the next token then waits for two vector loads and a few mask operations, not for a chain
// of loads each at an address found by the one before. The values are converted from there,
// off that chain.
template <bool InlineEiselLemire>
[[gnu::always_inline]] inline FastNumber scan_number_fast(const uint8_t* s) {
  FastNumber r;
  r.kind = FastNumberKind::Slow;
  r.end = s;
  r.int_value = 0;
  const bool negative = *s == '-';
  const __m128i text0 = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                                     _mm_set1_epi8('0'));
  const __m128i digits0 = digit_lanes16(text0);
  // Bit i set: byte i is not a digit (the sign excepted); the bits above the bytes looked at
  // stop every count. The next 16 bytes are looked at only when the token needs them (a
  // fraction, or an integer part that fills the first 16).
  const uint64_t digits_low =
      static_cast<uint32_t>(_mm_movemask_epi8(digits0)) | static_cast<uint64_t>(negative);
  const auto stops_in_32 = [&]() {
    const __m128i text1 = _mm_sub_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)), _mm_set1_epi8('0'));
    return ~(digits_low |
             static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(digit_lanes16(text1))))
                 << 16);
  };
  uint64_t stops = ~digits_low;

  // Integer part: 1 to 15 digits, no leading zero.
  unsigned int_end = static_cast<unsigned>(std::countr_zero(stops));
  if (__builtin_expect(int_end == 16, 0)) {
    stops = stops_in_32();
    int_end = static_cast<unsigned>(std::countr_zero(stops));
  }
  const unsigned int_digits = int_end - negative;
  if (int_digits - 1 >= 15) return r;  // none, or more than 15
  const uint8_t* p = s + negative;
  if (*p == '0' && int_digits > 1) return r;
  uint64_t int_value;
  if (int_digits <= 2) {
    // One or two digits (most ints, and the integer part of many floats) are converted
    // bytewise, which is shorter than the vector conversion.
    int_value = int_digits == 1 ? static_cast<uint64_t>(p[0] - '0')
                                : static_cast<uint64_t>(p[0] - '0') * 10 + (p[1] - '0');
  } else {
    // The sign byte, if any, zeroed: then it adds nothing as the leading "digit".
    int_value = digit_run_value16(_mm_and_si128(text0, digits0), int_end);
  }

  uint8_t c = s[int_end];
  if (c != '.' && (c | 0x20) != 'e') {
    r.kind = FastNumberKind::Int;
    r.end = s + int_end;
    r.int_value = negative ? -static_cast<int64_t>(int_value) : static_cast<int64_t>(int_value);
    return r;
  }

  // Fraction: up to 19 digits, and up to 19 significant digits in all.
  uint64_t m = int_value;
  unsigned fraction_digits = 0;
  unsigned token_end = int_end;
  if (c == '.') {
    // The token (or its mantissa) ends at the next stop after the point.
    stops = stops_in_32();
    token_end = static_cast<unsigned>(std::countr_zero(stops & (stops - 1)));
    fraction_digits = token_end - int_end - 1;
    if (fraction_digits - 1 >= 19) return r;  // none, or more than 19
    if ((int_value == 0 ? 0 : int_digits) + fraction_digits > 19) return r;
    const uint8_t* f = s + int_end + 1;
    const unsigned vector_digits = fraction_digits < 16 ? fraction_digits : 16;
    uint64_t fraction = digit_run_value16(
        _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f)), _mm_set1_epi8('0')),
        vector_digits);
    if (fraction_digits > 16) {
      const unsigned n = fraction_digits - 16;
      fraction = fraction * pow10_u64_table[n] + leading_digits_value(load_u64_le(f + 16), n);
    }
    m = int_value * pow10_u64_table[fraction_digits] + fraction;
    c = s[token_end];
  }

  const uint8_t* e = s + token_end;
  double value;
  if ((c | 0x20) != 'e') {
    // A fraction and no exponent: q = -fraction_digits is within -19..-1, where Eisel-Lemire
    // always decides and cannot overflow.
    if (m <= (uint64_t{1} << 53)) {
      value = static_cast<double>(m) / exact_pow10_table[fraction_digits];
    } else if constexpr (InlineEiselLemire) {
      value = eisel_lemire_inline(-static_cast<int64_t>(fraction_digits), m).value;
    } else {
      value = eisel_lemire_to_double(-static_cast<int64_t>(fraction_digits), m).value;
    }
  } else {
    ++e;
    bool exponent_negative = *e == '-';
    e += (*e == '-') | (*e == '+');
    const uint64_t word = load_u64_le(e);
    const unsigned n = leading_digit_count(word);
    if (n == 0 || n > 4) return r;
    int64_t exponent = static_cast<int64_t>(leading_digits_value(word, n));
    e += n;
    const int64_t q =
        (exponent_negative ? -exponent : exponent) - static_cast<int64_t>(fraction_digits);
    if (m == 0) {
      value = 0.0;
    } else if (m <= (uint64_t{1} << 53) && q >= -22 && q <= 22) {
      value = static_cast<double>(m);
      value = q >= 0 ? value * exact_pow10_table[q] : value / exact_pow10_table[-q];
    } else if (q < pow5_table_min_q) {
      value = 0.0;
    } else {
      EiselLemireResult el;
      if constexpr (InlineEiselLemire) {
        el = eisel_lemire_inline(q, m);
      } else {
        el = eisel_lemire_to_double(q, m);
      }
      if (!el.decided || el.value == __builtin_inf()) return r;
      value = el.value;
    }
  }
  r.kind = FastNumberKind::Float;
  r.end = e;
  // The sign bit set without a branch (value is +0.0 or positive): random signs mispredict.
  r.float_value = std::bit_cast<double>(std::bit_cast<uint64_t>(value) |
                                        static_cast<uint64_t>(negative) << 63);
  return r;
}

}  // namespace quelm
