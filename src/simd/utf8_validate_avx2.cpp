// The AVX2 form of the lookup UTF-8 validator: the loop of utf8_validate_blocks.inl with each
// 64-byte block as two 32-byte vectors. Entered only on processors with AVX2; its helpers
// stay in this file so that no AVX2 code can be shared with the baseline build.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/utf8_lookup_tables.h"

namespace quelm {

// Declared in utf8_validate.h, whose inline functions stay out of this file.
bool is_invalid_utf8_avx2(const uint8_t* data, size_t len);
void copy_tail_below_64(uint8_t* dst, const uint8_t* src, size_t n);

namespace {

using Vec = __m256i;
constexpr int kVectors = 2;

inline Vec load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline Vec zero() { return _mm256_setzero_si256(); }
inline Vec splat(uint8_t b) { return _mm256_set1_epi8(static_cast<char>(b)); }
inline Vec vor(Vec a, Vec b) { return _mm256_or_si256(a, b); }
inline Vec vand(Vec a, Vec b) { return _mm256_and_si256(a, b); }
inline Vec vxor(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
inline Vec subs(Vec a, Vec b) { return _mm256_subs_epu8(a, b); }
inline Vec high_nibbles(Vec v) { return _mm256_and_si256(_mm256_srli_epi16(v, 4), splat(0x0F)); }
inline Vec low_nibbles(Vec v) { return _mm256_and_si256(v, splat(0x0F)); }
inline Vec lookup(Vec table, Vec nibbles) { return _mm256_shuffle_epi8(table, nibbles); }
template <int N>
inline Vec preceding(Vec input, Vec prev) {
  const __m256i shifted_in = _mm256_permute2x128_si256(prev, input, 0x21);
  return _mm256_alignr_epi8(input, shifted_in, 16 - N);
}
inline bool any_high_bit(Vec v) { return _mm256_movemask_epi8(v) != 0; }
inline bool any_bit(Vec v) { return !_mm256_testz_si256(v, v); }

struct Tables {
  Vec prev_high, prev_low, cur_high, maxima;
};

inline Tables load_tables() {
  const __m128i maxima = _mm_load_si128(reinterpret_cast<const __m128i*>(utf8_incomplete_maxima));
  return {_mm256_load_si256(reinterpret_cast<const __m256i*>(utf8_prev_high_table)),
          _mm256_load_si256(reinterpret_cast<const __m256i*>(utf8_prev_low_table)),
          _mm256_load_si256(reinterpret_cast<const __m256i*>(utf8_cur_high_table)),
          // The maxima apply to the last 16 bytes: upper lane; the lower lane never flags.
          _mm256_inserti128_si256(_mm256_set1_epi8(static_cast<char>(0xFF)), maxima, 1)};
}

#include "simd/utf8_validate_blocks.inl"

}  // namespace

bool is_invalid_utf8_avx2(const uint8_t* data, size_t len) {
  return utf8_blocks_invalid(data, len);
}

}  // namespace quelm
