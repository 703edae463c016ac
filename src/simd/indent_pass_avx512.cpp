// The indent pass with AVX-512 block masks: one 64-byte load and a mask compare per byte
// class. Entered only on processors with AVX-512 F, BW and VL.
#include <immintrin.h>

#include <cstdlib>
#include <cstring>

#include "simd/indent_pass_isa.h"

namespace quelm {
namespace {

struct StringMasks {
  uint64_t quote;
  uint64_t backslash;
};

inline StringMasks string_masks64(const uint8_t* p) {
  __m512i v = _mm512_loadu_si512(p);
  return {_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"')),
          _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\\'))};
}

struct LayoutMasks {
  uint64_t open;
  uint64_t close;
  uint64_t marked;
};

inline LayoutMasks layout_masks64(const uint8_t* p) {
  __m512i v = _mm512_loadu_si512(p);
  // '[' and ']' become '{' and '}' with bit 5 set; no other byte does.
  __m512i folded = _mm512_or_si512(v, _mm512_set1_epi8(0x20));
  uint64_t open = _mm512_cmpeq_epi8_mask(folded, _mm512_set1_epi8('{'));
  uint64_t close = _mm512_cmpeq_epi8_mask(folded, _mm512_set1_epi8('}'));
  return {open, close,
          open | close | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(',')) |
              _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(':'))};
}

}  // namespace

#include "simd/indent_pass_blocks.inl"

bool indent_compact_json_avx512(const uint8_t* in, size_t n, uint32_t indent, IndentedText* out) {
  return indent_blocks(in, n, indent, out);
}

}  // namespace quelm
