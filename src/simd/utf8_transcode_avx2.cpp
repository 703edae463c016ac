// The AVX2 UTF-8 transcoder: clean ASCII stretches of 32 units per step in 32-byte vectors,
// then the shared block loop, with the table-driven packing on 32-byte vectors.
#include <immintrin.h>

#include <bit>
#include <cstring>

#include "simd/escape_tables.h"
#include "simd/utf8_transcode_isa.h"

namespace quelm {
namespace {

#include "simd/escape_lanes.inl"
#include "simd/utf8_transcode_kept.inl"

[[gnu::always_inline]] inline __m256i load32(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

// 32 units narrowed into *out when all are ASCII and none needs escaping.
[[gnu::always_inline]] inline bool clean_ascii32(const uint8_t* s, __m256i* out) {
  __m256i v = load32(s);
  if (_mm256_movemask_epi8(_mm256_or_si256(v, escape_lanes(v))) != 0) return false;
  *out = v;
  return true;
}
[[gnu::always_inline]] inline bool clean_ascii32(const uint16_t* s, __m256i* out) {
  __m256i a = load32(s), b = load32(s + 16);
  if (!_mm256_testz_si256(_mm256_or_si256(a, b), _mm256_set1_epi16(static_cast<short>(0xFF80))))
    return false;
  __m256i v = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
  if (_mm256_movemask_epi8(escape_lanes(v)) != 0) return false;
  *out = v;
  return true;
}
[[gnu::always_inline]] inline bool clean_ascii32(const uint32_t* s, __m256i* out) {
  __m256i a = load32(s), b = load32(s + 8), c = load32(s + 16), d = load32(s + 24);
  __m256i o = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
  if (!_mm256_testz_si256(o, _mm256_set1_epi32(~0x7F))) return false;
  __m256i v = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
  v = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  if (_mm256_movemask_epi8(escape_lanes(v)) != 0) return false;
  *out = v;
  return true;
}

template <typename Unit>
[[gnu::always_inline]] inline void skip_clean_ascii(uint8_t*& dst, const Unit* src, size_t& i,
                                                    size_t n) {
  __m256i v;
  while (i + 32 <= n && clean_ascii32(src + i, &v)) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), v);
    dst += 32;
    i += 32;
  }
}

#include "simd/utf8_transcode_wide_steps.inl"
#include "simd/utf8_transcode_blocks.inl"
#include "simd/utf8_transcode_latin1_steps.inl"
#include "simd/utf8_transcode_ucs2_steps.inl"
#include "simd/utf8_transcode_ucs4_steps.inl"

}  // namespace

uint8_t* utf8_from_ucs1_avx2(uint8_t* dst, const uint8_t* src, size_t n) {
  size_t i = 0;
  dst = latin1_blocks32(dst, src, i, n);
  return transcode_blocks(dst, src + i, n - i);
}
uint8_t* utf8_from_ucs2_avx2(uint8_t* dst, const uint16_t* src, size_t n) {
  size_t i = 0;
  dst = ucs2_blocks16(dst, src, i, n);
  if (dst == nullptr) return nullptr;
  return transcode_blocks(dst, src + i, n - i);
}
uint8_t* utf8_from_ucs4_avx2(uint8_t* dst, const uint32_t* src, size_t n) {
  size_t i = 0;
  dst = ucs4_blocks16(dst, src, i, n);
  if (dst == nullptr) return nullptr;
  return transcode_blocks(dst, src + i, n - i);
}

}  // namespace quelm
