// The indent pass with AVX-512 block masks: one 64-byte load and a mask compare per byte
// class. Entered only on processors with AVX-512 F, BW and VL.
#include <immintrin.h>

#include <cstdlib>
#include <cstring>

#include "simd/escape_tables.h"
#include "simd/indent_pass_isa.h"

namespace quelm {
namespace {

#include "simd/lanes_avx512.inl"

using Lanes = Avx512Lanes;

// The compared bytes, read by the compares from a table behind a pointer the compiler cannot
// see through: held in registers they would be rebuilt or kept in a realigned frame (the
// loop's calls clobber every vector register), which costs each call its set-up.
#define QUELM_BYTES16(c) c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c
#define QUELM_BYTES64(c) \
  { QUELM_BYTES16(c), QUELM_BYTES16(c), QUELM_BYTES16(c), QUELM_BYTES16(c) }
alignas(64) constexpr uint8_t byte_table[7][64] = {
    QUELM_BYTES64('"'), QUELM_BYTES64('\\'), QUELM_BYTES64(0x20), QUELM_BYTES64('{'),
    QUELM_BYTES64('}'), QUELM_BYTES64(','),   QUELM_BYTES64(':'),
};
#undef QUELM_BYTES64
#undef QUELM_BYTES16

struct ByteConstants {
  const __m512i* table;
  ByteConstants() : table(reinterpret_cast<const __m512i*>(byte_table)) {
    asm("" : "+r"(table));
  }
  __m512i get(int k) const { return _mm512_load_si512(table + k); }
};

struct StringMasks {
  uint64_t quote;
  uint64_t backslash;
};

inline StringMasks string_masks64(const ByteConstants& c, const uint8_t* p) {
  __m512i v = _mm512_loadu_si512(p);
  return {_mm512_cmpeq_epi8_mask(v, c.get(0)), _mm512_cmpeq_epi8_mask(v, c.get(1))};
}

inline bool string_byte64(const ByteConstants& c, const uint8_t* p) {
  StringMasks m = string_masks64(c, p);
  return (m.quote | m.backslash) != 0;
}

struct LayoutMasks {
  uint64_t open;
  uint64_t close;
  uint64_t marked;
};

inline LayoutMasks layout_masks64(const ByteConstants& c, const uint8_t* p) {
  __m512i v = _mm512_loadu_si512(p);
  // '[' and ']' become '{' and '}' with bit 5 set; no other byte does.
  __m512i folded = _mm512_or_si512(v, c.get(2));
  uint64_t open = _mm512_cmpeq_epi8_mask(folded, c.get(3));
  uint64_t close = _mm512_cmpeq_epi8_mask(folded, c.get(4));
  return {open, close,
          open | close | _mm512_cmpeq_epi8_mask(v, c.get(5)) |
              _mm512_cmpeq_epi8_mask(v, c.get(6))};
}

}  // namespace

#include "simd/indent_pass_blocks.inl"

bool indent_compact_json_avx512(const uint8_t* in, size_t n, uint32_t indent, IndentedText* out) {
  return indent_blocks(in, n, indent, out);
}

}  // namespace quelm
