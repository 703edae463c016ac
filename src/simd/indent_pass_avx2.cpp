// The indent pass with AVX2 block masks: two 32-byte lanes per block. Entered only on
// processors with AVX2.
#include <immintrin.h>

#include <cstdlib>
#include <cstring>

#include "simd/escape_tables.h"
#include "simd/indent_pass_isa.h"

namespace quelm {
namespace {

#include "simd/lanes_avx2.inl"

using Lanes = Avx2Lanes;

// Nothing to make per call: the constants are cheap to rebuild here.
struct ByteConstants {};

struct StringMasks {
  uint64_t quote;
  uint64_t backslash;
};

struct LayoutMasks {
  uint64_t open;
  uint64_t close;
  uint64_t marked;
};

[[gnu::always_inline]] inline uint64_t lane_bits(__m256i lo, __m256i hi) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(lo))) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hi))) << 32;
}

[[gnu::always_inline]] inline __m256i lane(const uint8_t* p, int k) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
}

[[gnu::always_inline]] inline StringMasks string_masks64(const ByteConstants&,
                                                       const uint8_t* p) {
  __m256i a = lane(p, 0);
  __m256i b = lane(p, 1);
  __m256i quote = _mm256_set1_epi8('"');
  __m256i backslash = _mm256_set1_epi8('\\');
  return {lane_bits(_mm256_cmpeq_epi8(a, quote), _mm256_cmpeq_epi8(b, quote)),
          lane_bits(_mm256_cmpeq_epi8(a, backslash), _mm256_cmpeq_epi8(b, backslash))};
}

// Whether the 64 bytes at p hold a quote or a backslash: one mask for both lanes.
[[gnu::always_inline]] inline bool string_byte64(const ByteConstants&, const uint8_t* p) {
  __m256i any = _mm256_setzero_si256();
  for (int k = 0; k < 2; ++k) {
    __m256i v = lane(p, k);
    any = _mm256_or_si256(any, _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')),
                                               _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))));
  }
  return !_mm256_testz_si256(any, any);
}

[[gnu::always_inline]] inline LayoutMasks layout_masks64(const ByteConstants&,
                                                       const uint8_t* p) {
  __m256i open[2], close[2], marked[2];
  for (int k = 0; k < 2; ++k) {
    __m256i v = lane(p, k);
    // '[' and ']' become '{' and '}' with bit 5 set; no other byte does.
    __m256i folded = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
    open[k] = _mm256_cmpeq_epi8(folded, _mm256_set1_epi8('{'));
    close[k] = _mm256_cmpeq_epi8(folded, _mm256_set1_epi8('}'));
    __m256i sep = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(',')),
                                  _mm256_cmpeq_epi8(v, _mm256_set1_epi8(':')));
    marked[k] = _mm256_or_si256(sep, _mm256_or_si256(open[k], close[k]));
  }
  return {lane_bits(open[0], open[1]), lane_bits(close[0], close[1]),
          lane_bits(marked[0], marked[1])};
}

}  // namespace

#include "simd/indent_pass_blocks.inl"

bool indent_compact_json_avx2(const uint8_t* in, size_t n, uint32_t indent, IndentedText* out) {
  return indent_blocks(in, n, indent, out);
}

}  // namespace quelm
