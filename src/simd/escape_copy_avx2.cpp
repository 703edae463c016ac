// The AVX2 escape kernel: 32-byte blocks, then one 16-byte block, then the last 1 to 15 bytes
// through the 16 bytes that end at the run's end. Byte-identical to the SSE2 and scalar paths.
#include <immintrin.h>

#include <cstring>

#include "simd/escape_copy_isa.h"
#include "simd/escape_tables.h"

namespace quelm {
namespace {

inline uint8_t* put_escape(uint8_t* dst, uint8_t b) {
  uint64_t word = escape_text_table[b];
  std::memcpy(dst, &word, 8);
  return dst + (word >> 56);
}

inline uint32_t lane_mask32(__m256i v) {
  __m256i hit = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x22)),
                                _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x5C)));
  hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v));
  return static_cast<uint32_t>(_mm256_movemask_epi8(hit));
}

inline uint32_t lane_mask16(__m128i v) {
  __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x22)),
                             _mm_cmpeq_epi8(v, _mm_set1_epi8(0x5C)));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v));
  return static_cast<uint32_t>(_mm_movemask_epi8(hit));
}

// `bytes` holds `count` block bytes (at most 32) followed by 32 readable scratch bytes.
inline uint8_t* escape_block(uint8_t* dst, const uint8_t* bytes, uint32_t mask, uint32_t count) {
  uint32_t prev = 0;
  while (mask != 0) {
    uint32_t i = static_cast<uint32_t>(__builtin_ctz(mask));
    mask &= mask - 1;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + prev)));
    dst += i - prev;
    dst = put_escape(dst, bytes[i]);
    prev = i + 1;
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + prev)));
  return dst + (count - prev);
}

}  // namespace

uint8_t* escape_copy_avx2(uint8_t* dst, const uint8_t* src, size_t n) {
  alignas(32) uint8_t scratch[64];
  const uint8_t* end = src + n;
  while (static_cast<size_t>(end - src) >= 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    uint32_t mask = lane_mask32(v);
    if (mask == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), v);
      dst += 32;
    } else {
      _mm256_store_si256(reinterpret_cast<__m256i*>(scratch), v);
      _mm256_store_si256(reinterpret_cast<__m256i*>(scratch + 32), _mm256_setzero_si256());
      dst = escape_block(dst, scratch, mask, 32);
    }
    src += 32;
  }
  if (end - src >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    uint32_t mask = lane_mask16(v);
    if (mask == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
      dst += 16;
    } else {
      _mm256_store_si256(reinterpret_cast<__m256i*>(scratch), _mm256_setzero_si256());
      _mm256_store_si256(reinterpret_cast<__m256i*>(scratch + 32), _mm256_setzero_si256());
      _mm_store_si128(reinterpret_cast<__m128i*>(scratch), v);
      dst = escape_block(dst, scratch, mask, 16);
    }
    src += 16;
  }
  uint32_t r = static_cast<uint32_t>(end - src);
  if (r != 0) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
    v = _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                short_string_shuffle_table + 16 - r)));
    uint32_t mask = lane_mask16(v) & ((1u << r) - 1u);
    if (mask == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
      return dst + r;
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(scratch), _mm256_setzero_si256());
    _mm256_store_si256(reinterpret_cast<__m256i*>(scratch + 32), _mm256_setzero_si256());
    _mm_store_si128(reinterpret_cast<__m128i*>(scratch), v);
    dst = escape_block(dst, scratch, mask, r);
  }
  return dst;
}

}  // namespace quelm
