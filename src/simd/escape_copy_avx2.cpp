// The AVX2 escape kernel: the generic escape copy (escape_blocks.inl) with 32-byte blocks;
// the last 1 to 31 bytes are gathered from 16-byte loads, the one that ends at the run's end
// shuffled into place. Byte-identical to the SSE2 and scalar paths.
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
inline uint32_t block_mask(Block v) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(escape_lanes(v)));
}
inline void store_scratch(uint8_t* s, Block v) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(s), v);
  _mm256_store_si256(reinterpret_cast<__m256i*>(s + 32), _mm256_setzero_si256());
}
// Up to 16 bytes: the 16 that end at p + r, shuffled down. More: the first 16 as they are,
// the rest from the 16 that end at p + r. The run has at least 16 bytes (kernel contract).
inline Block load_tail(const uint8_t* p, uint32_t r) {
  auto load16 = [](const uint8_t* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  };
  if (r <= 16) {
    __m128i low = _mm_shuffle_epi8(load16(p + r - 16), load16(short_string_shuffle_table + 16 - r));
    return _mm256_zextsi128_si256(low);
  }
  __m128i high =
      _mm_shuffle_epi8(load16(p + r - 16), load16(short_string_shuffle_table + 32 - r));
  return _mm256_set_m128i(high, load16(p));
}
inline void skip_clean_prefix(uint8_t*&, const uint8_t*&, const uint8_t*) {}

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
