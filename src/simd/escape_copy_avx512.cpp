// The AVX-512 escape kernel (F, BW, VL): the generic escape copy (escape_blocks.inl) with
// 32-byte blocks tested into mask registers, clean 64-byte stretches first, and a masked load
// for the last 1 to 31 bytes, so every length takes the same path. Byte-identical to the SSE2
// and scalar paths.
#include <immintrin.h>

#include <cstring>

#include "simd/escape_copy_isa.h"
#include "simd/escape_tables.h"

namespace quelm {
namespace {

#include "simd/escape_lanes.inl"

constexpr uint32_t kBlock = 32;
using Block = __m256i;

inline Block load_block(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void store_block(uint8_t* p, Block v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
inline uint32_t block_mask(Block v) { return static_cast<uint32_t>(escape_lane_mask(v)); }
inline void store_scratch(uint8_t* s, Block v) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(s), v);
  _mm256_store_si256(reinterpret_cast<__m256i*>(s + 32), _mm256_setzero_si256());
}
inline Block load_tail(const uint8_t* p, uint32_t r) {
  return _mm256_maskz_loadu_epi8(static_cast<__mmask32>((1u << r) - 1u), p);
}
// Clean 64-byte stretches are tested with one mask and stored whole; from the first stretch
// with an escape on, the 32-byte blocks take over.
inline void skip_clean_prefix(uint8_t*& dst, const uint8_t*& src, const uint8_t* end) {
  while (static_cast<size_t>(end - src) >= 64) {
    __m512i v = _mm512_loadu_si512(src);
    if (escape_lane_mask(v) != 0) break;
    _mm512_storeu_si512(dst, v);
    src += 64;
    dst += 64;
  }
}

#include "simd/escape_blocks.inl"

}  // namespace

size_t count_escapes_avx512(const uint8_t* src, size_t n) {
  // 64 bytes per step; the tail by a masked load.
  size_t count = 0;
  const uint8_t* end = src + n;
  while (static_cast<size_t>(end - src) >= 64) {
    count += static_cast<size_t>(__builtin_popcountll(escape_lane_mask(_mm512_loadu_si512(src))));
    src += 64;
  }
  size_t r = static_cast<size_t>(end - src);
  if (r != 0) {
    __mmask64 lanes = (~uint64_t(0)) >> (64 - r);
    __m512i v = _mm512_maskz_loadu_epi8(lanes, src);
    count += static_cast<size_t>(__builtin_popcountll(escape_lane_mask(v) & lanes));
  }
  return count;
}

uint8_t* escape_copy_avx512(uint8_t* dst, const uint8_t* src, size_t n) {
  return escape_blocks<false>(dst, src, n, 0);
}

uint8_t* escape_copy_bounded_avx512(uint8_t* dst, const uint8_t* src, size_t n,
                                    size_t max_escapes) {
  return escape_blocks<true>(dst, src, n, max_escapes);
}

}  // namespace quelm
