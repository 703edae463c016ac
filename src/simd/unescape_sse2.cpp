// Block unescaper with 128-bit vectors (the baseline): each 32-byte block as two halves.
#include <immintrin.h>

#include <cstring>

#include "simd/escape_tables.h"
#include "simd/unescape.h"

namespace quelm {

namespace {

#include "simd/lanes_sse.inl"

using Lanes = SseLanes;

struct BlockMasks {
  uint32_t stops;
  uint32_t top;
};

// The bytes a string body stops at are the ones escaping would change: '"', '\\', below 0x20.
inline uint32_t stop_mask16(__m128i v) {
  return static_cast<uint32_t>(_mm_movemask_epi8(escape_lanes(v)));
}

inline BlockMasks block_masks(const uint8_t* p) {
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  BlockMasks m;
  m.stops = stop_mask16(a) | (stop_mask16(b) << 16);
  m.top = static_cast<uint32_t>(_mm_movemask_epi8(a)) |
          (static_cast<uint32_t>(_mm_movemask_epi8(b)) << 16);
  return m;
}

}  // namespace

#include "simd/unescape_blocks.inl"

UnescapeStop unescape_blocks_sse2(const uint8_t* data, size_t len, uint8_t* out,
                                  size_t capacity, UnescapeState& state) {
  return run_unescape_blocks(data, len, out, capacity, state);
}

}  // namespace quelm
