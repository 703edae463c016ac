// Block unescaper with 256-bit vectors: each 32-byte block as one vector.
#include <immintrin.h>

#include <cstring>

#include "simd/escape_tables.h"
#include "simd/unescape.h"

namespace quelm {

namespace {

#include "simd/lanes_avx2.inl"

using Lanes = Avx2Lanes;

struct BlockMasks {
  uint32_t stops;
  uint32_t top;
};

inline BlockMasks block_masks(const uint8_t* p) {
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  BlockMasks m;
  // The bytes a string body stops at are the ones escaping would change.
  m.stops = static_cast<uint32_t>(_mm256_movemask_epi8(escape_lanes(v)));
  m.top = static_cast<uint32_t>(_mm256_movemask_epi8(v));
  return m;
}

}  // namespace

#include "simd/unescape_blocks.inl"

UnescapeStop unescape_blocks_avx2(const uint8_t* data, size_t len, uint8_t* out,
                                  size_t capacity, UnescapeState& state) {
  return run_unescape_blocks(data, len, out, capacity, state);
}

}  // namespace quelm
