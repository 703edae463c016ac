// The indent pass with AVX-512 (BW, VL) block masks: each 64-byte block as two 32-byte lanes,
// compared straight into mask registers (no byte-mask move per class as with AVX2). Entered
// only on processors with AVX-512 F, BW and VL.
//
// No 512-bit vector is used, not even for the scan through long strings or their copy (see
// lanes_avx512.inl): with 64-byte loads, stores and compares the pass measured a quarter to a
// third slower on documents of many short strings and numbers, and no faster on long ones.
#include <immintrin.h>

#include <cstdlib>
#include <cstring>

#include "simd/escape_tables.h"
#include "simd/indent_pass_isa.h"

namespace quelm {
namespace {

#include "simd/lanes_avx512.inl"

using Lanes = Avx512Lanes;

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

[[gnu::always_inline]] inline __m256i lane(const uint8_t* p, int k) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
}

// The lanes' bytes equal to c, as one 64-bit mask.
[[gnu::always_inline]] inline uint64_t lanes_equal(__m256i lo, __m256i hi, char c) {
  const __m256i b = _mm256_set1_epi8(c);
  return static_cast<uint64_t>(_mm256_cmpeq_epi8_mask(lo, b)) |
         static_cast<uint64_t>(_mm256_cmpeq_epi8_mask(hi, b)) << 32;
}

[[gnu::always_inline]] inline StringMasks string_masks64(const ByteConstants&,
                                                       const uint8_t* p) {
  __m256i a = lane(p, 0);
  __m256i b = lane(p, 1);
  return {lanes_equal(a, b, '"'), lanes_equal(a, b, '\\')};
}

[[gnu::always_inline]] inline bool string_byte64(const ByteConstants& c, const uint8_t* p) {
  StringMasks m = string_masks64(c, p);
  return (m.quote | m.backslash) != 0;
}

[[gnu::always_inline]] inline LayoutMasks layout_masks64(const ByteConstants&,
                                                       const uint8_t* p) {
  __m256i a = lane(p, 0);
  __m256i b = lane(p, 1);
  // '[' and ']' become '{' and '}' with bit 5 set; no other byte does.
  const __m256i bit5 = _mm256_set1_epi8(0x20);
  __m256i folded_a = _mm256_or_si256(a, bit5);
  __m256i folded_b = _mm256_or_si256(b, bit5);
  uint64_t open = lanes_equal(folded_a, folded_b, '{');
  uint64_t close = lanes_equal(folded_a, folded_b, '}');
  return {open, close, open | close | lanes_equal(a, b, ',') | lanes_equal(a, b, ':')};
}

}  // namespace

#include "simd/indent_pass_blocks.inl"

bool indent_compact_json_avx512(const uint8_t* in, size_t n, uint32_t indent, IndentedText* out) {
  return indent_blocks(in, n, indent, out);
}

}  // namespace quelm
