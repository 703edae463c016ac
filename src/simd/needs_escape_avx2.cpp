// The AVX2 scans of str_needs_escape: 128 bytes of text per step, narrowed to bytes (units
// above 0xFF saturate to 0xFF), then the last 128 bytes when text remains.
#include <immintrin.h>

#include "simd/needs_escape_isa.h"

namespace quelm {
namespace {

inline __m256i load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline __m256i hits(__m256i v) {
  __m256i hit = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x22)),
                                _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x5C)));
  return _mm256_or_si256(hit,
                         _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v));
}

inline __m256i narrow16to8(__m256i a, __m256i b) {
  const __m256i cap = _mm256_set1_epi16(0xFF);
  return _mm256_packus_epi16(_mm256_min_epu16(a, cap), _mm256_min_epu16(b, cap));
}

inline __m256i narrow32to8(const uint8_t* p) {
  const __m256i cap = _mm256_set1_epi32(0xFF);
  __m256i a = _mm256_packus_epi32(_mm256_min_epu32(load32(p), cap),
                                  _mm256_min_epu32(load32(p + 32), cap));
  __m256i b = _mm256_packus_epi32(_mm256_min_epu32(load32(p + 64), cap),
                                  _mm256_min_epu32(load32(p + 96), cap));
  return _mm256_packus_epi16(a, b);
}

inline bool block_ucs1(const uint8_t* p) {
  __m256i h = _mm256_or_si256(_mm256_or_si256(hits(load32(p)), hits(load32(p + 32))),
                              _mm256_or_si256(hits(load32(p + 64)), hits(load32(p + 96))));
  return !_mm256_testz_si256(h, h);
}

inline bool block_ucs2(const uint8_t* p) {
  __m256i h = _mm256_or_si256(hits(narrow16to8(load32(p), load32(p + 32))),
                              hits(narrow16to8(load32(p + 64), load32(p + 96))));
  return !_mm256_testz_si256(h, h);
}

inline bool block_ucs4(const uint8_t* p) {
  __m256i h = hits(narrow32to8(p));
  return !_mm256_testz_si256(h, h);
}

template <bool (*Block)(const uint8_t*)>
bool scan(const void* data, size_t nbytes) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t i = 0;
  for (; i + 128 <= nbytes; i += 128) {
    if (Block(p + i)) return true;
  }
  return i != nbytes && Block(p + nbytes - 128);
}

}  // namespace

bool needs_escape_ucs1_avx2(const void* data, size_t nbytes) { return scan<block_ucs1>(data, nbytes); }
bool needs_escape_ucs2_avx2(const void* data, size_t nbytes) { return scan<block_ucs2>(data, nbytes); }
bool needs_escape_ucs4_avx2(const void* data, size_t nbytes) { return scan<block_ucs4>(data, nbytes); }

}  // namespace quelm
