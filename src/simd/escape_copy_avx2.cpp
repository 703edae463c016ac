// The AVX2 escape kernel: the generic escape copy (escape_blocks.inl) with 32-byte blocks;
// the last 1 to 31 bytes are gathered from 16-byte loads, the one that ends at the run's end
// shuffled into place. Byte-identical to the SSE2 and scalar paths.
#include <immintrin.h>

#include <cstring>

#include "simd/escape_copy_isa.h"
#include "simd/escape_tables.h"

namespace quelm {
namespace {

#include "simd/lanes_avx2.inl"

using Lanes = Avx2Lanes;

#include "simd/escape_blocks.inl"

}  // namespace

uint8_t* escape_copy_avx2(uint8_t* dst, const uint8_t* src, size_t n) {
  return escape_blocks<false>(dst, src, n, 0);
}

uint8_t* escape_copy_bounded_avx2(uint8_t* dst, const uint8_t* src, size_t n,
                                  size_t max_escapes) {
  return escape_blocks<true>(dst, src, n, max_escapes);
}

}  // namespace quelm
