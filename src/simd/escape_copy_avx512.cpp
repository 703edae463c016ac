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

#include "simd/lanes_avx512.inl"

using Lanes = Avx512Lanes;

#include "simd/escape_blocks.inl"

}  // namespace

size_t count_escapes_avx512(const uint8_t* src, size_t n) {
  // 32 bytes per step; the tail by a masked load.
  size_t count = 0;
  const uint8_t* end = src + n;
  while (static_cast<size_t>(end - src) >= 32) {
    count += static_cast<size_t>(__builtin_popcount(
        escape_lane_mask(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)))));
    src += 32;
  }
  size_t r = static_cast<size_t>(end - src);
  if (r != 0) {
    __mmask32 lanes = (~uint32_t(0)) >> (32 - r);
    __m256i v = _mm256_maskz_loadu_epi8(lanes, src);
    count += static_cast<size_t>(__builtin_popcount(escape_lane_mask(v) & lanes));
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
