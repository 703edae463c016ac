// UTF-8 validation: the scalar check, the tail copy and the 128-bit (SSSE3/SSE4.1) lookup
// validator, whose loop (utf8_validate_blocks.inl) the AVX2 validator in
// utf8_validate_avx2.cpp shares.
//
// Lookup method (Keiser and Lemire, 2021): each byte is classified with its predecessor
// through three nibble tables whose AND is a set of error classes; a byte two places after
// a lead of E0+ or three places after F0+ must be the two-continuations class, tested with
// saturating subtractions. Errors accumulate in one vector over the whole input.
#include "simd/utf8_validate.h"

#include <immintrin.h>

#include <cstring>

#include "simd/utf8_lookup_tables.h"

namespace quelm {

// ---- scalar ---------------------------------------------------------------------------

bool is_invalid_utf8_scalar(const uint8_t* data, size_t len) {
  size_t i = 0;
  while (i < len) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= len) {
      uint64_t word;
      std::memcpy(&word, data + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const uint8_t b = data[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t need;
    uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return true;  // a continuation byte without lead, C0, C1, F5..FF
    }
    if (len - i <= need) return true;  // cut off by the end
    if (data[i + 1] < lo || data[i + 1] > hi) return true;
    for (size_t k = 2; k <= need; ++k)
      if ((data[i + k] & 0xC0) != 0x80) return true;
    i += need + 1;
  }
  return false;
}

// ---- tail copy ------------------------------------------------------------------------

void copy_tail_below_64(uint8_t* dst, const uint8_t* src, size_t n) {
  if (n & 32) {
    std::memcpy(dst, src, 32);
    dst += 32;
    src += 32;
  }
  if (n & 16) {
    std::memcpy(dst, src, 16);
    dst += 16;
    src += 16;
  }
  if (n & 8) {
    std::memcpy(dst, src, 8);
    dst += 8;
    src += 8;
  }
  for (size_t k = 0; k < (n & 7); ++k) dst[k] = src[k];
}

// ---- 128-bit lookup validator ---------------------------------------------------------

namespace {

using Vec = __m128i;
constexpr int kVectors = 4;

inline Vec load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline Vec zero() { return _mm_setzero_si128(); }
inline Vec splat(uint8_t b) { return _mm_set1_epi8(static_cast<char>(b)); }
inline Vec vor(Vec a, Vec b) { return _mm_or_si128(a, b); }
inline Vec vand(Vec a, Vec b) { return _mm_and_si128(a, b); }
inline Vec vxor(Vec a, Vec b) { return _mm_xor_si128(a, b); }
inline Vec subs(Vec a, Vec b) { return _mm_subs_epu8(a, b); }
inline Vec high_nibbles(Vec v) { return _mm_and_si128(_mm_srli_epi16(v, 4), splat(0x0F)); }
inline Vec low_nibbles(Vec v) { return _mm_and_si128(v, splat(0x0F)); }
inline Vec lookup(Vec table, Vec nibbles) { return _mm_shuffle_epi8(table, nibbles); }
template <int N>
inline Vec preceding(Vec input, Vec prev) {
  return _mm_alignr_epi8(input, prev, 16 - N);
}
inline bool any_high_bit(Vec v) { return _mm_movemask_epi8(v) != 0; }
inline bool any_bit(Vec v) { return !_mm_testz_si128(v, v); }

struct Tables {
  Vec prev_high, prev_low, cur_high, maxima;
};

inline Tables load_tables() {
  return {_mm_load_si128(reinterpret_cast<const __m128i*>(utf8_prev_high_table)),
          _mm_load_si128(reinterpret_cast<const __m128i*>(utf8_prev_low_table)),
          _mm_load_si128(reinterpret_cast<const __m128i*>(utf8_cur_high_table)),
          _mm_load_si128(reinterpret_cast<const __m128i*>(utf8_incomplete_maxima))};
}

#include "simd/utf8_validate_blocks.inl"

}  // namespace

bool is_invalid_utf8_sse(const uint8_t* data, size_t len) { return utf8_blocks_invalid(data, len); }

}  // namespace quelm
