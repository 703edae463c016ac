// The indent layout pass: the special-byte table, the realloc storage, the baseline (SSE)
// block masks and the entry that runs the variant simd/dispatch.h has chosen.
#include "simd/indent_pass.h"

#include <immintrin.h>

#include <cstdlib>
#include <cstring>

#include "simd/dispatch.h"
#include "simd/escape_tables.h"
#include "simd/indent_pass_isa.h"

namespace quelm {

// One entry is 1 for each of seven bytes: 0x22, 0x2C, 0x3A, 0x5B, 0x5D, 0x7B and 0x7D. Backslash,
// control bytes and every byte from 0x80 are 0.
const uint8_t indent_special_table[256] = {
    // 0x00..0x1F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0x20..0x3F: '"' 0x22, ',' 0x2C, ':' 0x3A
    0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0,
    // 0x40..0x5F: '[' 0x5B, ']' 0x5D
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0,
    // 0x60..0x7F: '{' 0x7B, '}' 0x7D
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0,
    // 0x80..0xFF
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

// std::realloc keeps the first min(old, new) bytes, so the len bytes survive when capacity >= len.
// On failure the old block stays in place and text is left unchanged. len is never touched here.
bool grow_with_realloc(IndentedText* text, size_t capacity) {
  void* data = std::realloc(text->data, capacity);
  if (data == nullptr) return false;
  text->data = static_cast<uint8_t*>(data);
  text->cap = capacity;
  return true;
}

// The frame buffer did not come from malloc, so it cannot be handed to realloc. The first growth
// mallocs and copies len bytes instead. After that, data != owner and later growth goes through
// realloc. owner itself is never changed.
bool grow_off_frame(IndentedText* text, size_t capacity) {
  void* data;
  if (text->data == text->owner) {
    data = std::malloc(capacity);
    if (data != nullptr) std::memcpy(data, text->data, text->len);
  } else {
    // Storage already off the frame.
    data = std::realloc(text->data, capacity);
  }
  if (data == nullptr) return false;
  text->data = static_cast<uint8_t*>(data);
  text->cap = capacity;
  return true;
}

// Uses std::free, so it fits only malloc'd storage. A grow_off_frame text whose data still equals
// owner must not come here. grow and owner are left as they are.
void free_indented_text(IndentedText* text) {
  std::free(text->data);
  text->data = nullptr;
  text->len = 0;
  text->cap = 0;
}

namespace {

#include "simd/lanes_sse.inl"

using Lanes = SseLanes;

// Quotes and backslashes; separately the lanes holding '[' or '{', ']' or '}', and those or
// ',' or ':' ('[' and ']' become '{' and '}' with bit 5 set; no other byte does).
// Nothing to make per call: the constants are cheap to rebuild here.
struct ByteConstants {};

// Bit k is set when byte k of the 64-byte block is a quote (or a backslash).
struct StringMasks {
  uint64_t quote;
  uint64_t backslash;
};

// Reads 64 bytes at p, so they must be readable. Lane k's 16 movemask bits land at bits
// 16k..16k+15. For example, byte 20 is lane 1 bit 4, which becomes bit 20.
[[gnu::always_inline]] inline uint64_t lanes64(const uint8_t* p, __m128i (*test)(__m128i)) {
  uint64_t m = 0;
  for (int k = 0; k < 4; ++k) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    m |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(test(v)))) << (16 * k);
  }
  return m;
}

[[gnu::always_inline]] inline StringMasks string_masks64(const ByteConstants&,
                                                       const uint8_t* p) {
  // Each mask loads the block again.
  return {lanes64(p, [](__m128i v) { return _mm_cmpeq_epi8(v, _mm_set1_epi8('"')); }),
          lanes64(p, [](__m128i v) { return _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')); })};
}

// Whether the 64 bytes at p hold a quote or a backslash: one mask for all four lanes.
[[gnu::always_inline]] inline bool string_byte64(const ByteConstants&, const uint8_t* p) {
  // The compares are ORed across all four lanes so a single movemask answers.
  __m128i any = _mm_setzero_si128();
  for (int k = 0; k < 4; ++k) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    any = _mm_or_si128(any, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                         _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
  }
  return _mm_movemask_epi8(any) != 0;
}

// open is '[' or '{', close is ']' or '}', and marked is those plus ',' and ':'. Quotes are not in
// any of them.
struct LayoutMasks {
  uint64_t open;
  uint64_t close;
  uint64_t marked;
};

[[gnu::always_inline]] inline LayoutMasks layout_masks64(const ByteConstants&,
                                                       const uint8_t* p) {
  LayoutMasks m{0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    // Only the bracket compares use the folded bytes.
    __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
    __m128i open = _mm_cmpeq_epi8(folded, _mm_set1_epi8('{'));
    __m128i close = _mm_cmpeq_epi8(folded, _mm_set1_epi8('}'));
    // Separators are compared on the raw bytes. Folded, ',' would also match 0x0C and ':' would
    // also match 0x1A.
    __m128i sep = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')),
                               _mm_cmpeq_epi8(v, _mm_set1_epi8(':')));
    // Places lane k at bits 16k..16k+15 of each mask.
    int shift = 16 * k;
    m.open |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(open))) << shift;
    m.close |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(close))) << shift;
    m.marked |= static_cast<uint64_t>(static_cast<uint32_t>(
                    _mm_movemask_epi8(_mm_or_si128(sep, _mm_or_si128(open, close)))))
                << shift;
  }
  return m;
}

}  // namespace

#include "simd/indent_pass_blocks.inl"

// indent_blocks comes from the included indent_pass_blocks.inl, built with this file's SSE Lanes
// and mask functions.
bool indent_compact_json_sse(const uint8_t* in, size_t n, uint32_t indent, IndentedText* out) {
  return indent_blocks(in, n, indent, out);
}

// Runs whichever variant simd_dispatch holds.
bool indent_compact_json(const uint8_t* in, size_t n, uint32_t indent, IndentedText* out) {
  return simd_dispatch.indent_pass(in, n, indent, out);
}

}  // namespace quelm
