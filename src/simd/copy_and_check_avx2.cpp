// The AVX2 copy-and-check kernels of the dumps_str splice: a deferred string of the result's
// kind is stored and tested for units that need escaping in one pass. Each 128-byte block is
// loaded as four vectors, stored, narrowed to bytes (units of 0xFF or more saturate to 0xFF,
// which needs no escape) and tested; the text after the last whole block is handled by the
// last 128 bytes again, overlapping.
#include <immintrin.h>

#include "simd/copy_and_check_isa.h"

namespace quelm {
namespace {

inline __m256i load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline void store32(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

inline __m256i escape_hits(__m256i v) {
  __m256i hit = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x22)),
                                _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x5C)));
  return _mm256_or_si256(hit,
                         _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v));
}

inline __m256i narrow16(__m256i a, __m256i b) {
  const __m256i cap = _mm256_set1_epi16(0xFF);
  return _mm256_packus_epi16(_mm256_min_epu16(a, cap), _mm256_min_epu16(b, cap));
}

inline __m256i narrow32(__m256i a, __m256i b) {
  const __m256i cap = _mm256_set1_epi32(0xFFFF);
  return _mm256_packus_epi32(_mm256_min_epu32(a, cap), _mm256_min_epu32(b, cap));
}

struct Block {
  __m256i v0, v1, v2, v3;
};

inline Block load_block(const uint8_t* s) {
  return {load32(s), load32(s + 32), load32(s + 64), load32(s + 96)};
}

inline void store_block(uint8_t* d, const Block& b) {
  store32(d, b.v0);
  store32(d + 32, b.v1);
  store32(d + 64, b.v2);
  store32(d + 96, b.v3);
}

inline bool block_hits_ucs1(const Block& b) {
  __m256i h = _mm256_or_si256(_mm256_or_si256(escape_hits(b.v0), escape_hits(b.v1)),
                              _mm256_or_si256(escape_hits(b.v2), escape_hits(b.v3)));
  return !_mm256_testz_si256(h, h);
}

inline bool block_hits_ucs2(const Block& b) {
  __m256i h = _mm256_or_si256(escape_hits(narrow16(b.v0, b.v1)),
                              escape_hits(narrow16(b.v2, b.v3)));
  return !_mm256_testz_si256(h, h);
}

inline bool block_hits_ucs4(const Block& b) {
  __m256i h = escape_hits(narrow16(narrow32(b.v0, b.v1), narrow32(b.v2, b.v3)));
  return !_mm256_testz_si256(h, h);
}

template <bool (*Hits)(const Block&)>
bool copy_and_check(const void* src, void* dst, size_t nbytes) {
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  size_t i = 0;
  for (; i + 128 <= nbytes; i += 128) {
    Block b = load_block(s + i);
    store_block(d + i, b);
    if (Hits(b)) return true;
  }
  if (i == nbytes) return false;
  Block b = load_block(s + nbytes - 128);
  store_block(d + nbytes - 128, b);
  return Hits(b);
}

}  // namespace

bool copy_and_check_ucs1_avx2(const void* src, void* dst, size_t nbytes) {
  return copy_and_check<block_hits_ucs1>(src, dst, nbytes);
}
bool copy_and_check_ucs2_avx2(const void* src, void* dst, size_t nbytes) {
  return copy_and_check<block_hits_ucs2>(src, dst, nbytes);
}
bool copy_and_check_ucs4_avx2(const void* src, void* dst, size_t nbytes) {
  return copy_and_check<block_hits_ucs4>(src, dst, nbytes);
}

}  // namespace quelm
