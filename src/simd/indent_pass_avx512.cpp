// The indent pass with AVX-512 block masks: one 64-byte load and a mask compare per byte
// class. Entered only on processors with AVX-512 F, BW and VL.
#include <immintrin.h>

#include <cstdlib>
#include <cstring>

#include "simd/indent_pass_isa.h"

namespace quelm {
namespace {

// The compared bytes, made once per call and hidden from the compiler, which would
// otherwise rebuild them from general registers in the loop (its calls clobber every vector
// register); so they are kept in the frame and read by the compares.
struct ByteConstants {
  __m512i quote, backslash, bit5, open, close, comma, colon;
  static __m512i opaque(char c) {
    __m512i v = _mm512_set1_epi8(c);
    asm("" : "+v"(v));
    return v;
  }
  ByteConstants()
      : quote(opaque('"')), backslash(opaque('\\')), bit5(opaque(0x20)), open(opaque('{')),
        close(opaque('}')), comma(opaque(',')), colon(opaque(':')) {}
};

struct StringMasks {
  uint64_t quote;
  uint64_t backslash;
};

inline StringMasks string_masks64(const ByteConstants& c, const uint8_t* p) {
  __m512i v = _mm512_loadu_si512(p);
  return {_mm512_cmpeq_epi8_mask(v, c.quote), _mm512_cmpeq_epi8_mask(v, c.backslash)};
}

struct LayoutMasks {
  uint64_t open;
  uint64_t close;
  uint64_t marked;
};

inline LayoutMasks layout_masks64(const ByteConstants& c, const uint8_t* p) {
  __m512i v = _mm512_loadu_si512(p);
  // '[' and ']' become '{' and '}' with bit 5 set; no other byte does.
  __m512i folded = _mm512_or_si512(v, c.bit5);
  uint64_t open = _mm512_cmpeq_epi8_mask(folded, c.open);
  uint64_t close = _mm512_cmpeq_epi8_mask(folded, c.close);
  return {open, close,
          open | close | _mm512_cmpeq_epi8_mask(v, c.comma) |
              _mm512_cmpeq_epi8_mask(v, c.colon)};
}

}  // namespace

#include "simd/indent_pass_blocks.inl"

bool indent_compact_json_avx512(const uint8_t* in, size_t n, uint32_t indent, IndentedText* out) {
  return indent_blocks(in, n, indent, out);
}

}  // namespace quelm
