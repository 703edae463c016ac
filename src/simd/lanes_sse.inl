// The baseline (SSE4.1/SSSE3) lane adapter, shared by the escape, unescape and indent kernels
// of baseline files: what each of them does with a vector, at this instruction set's width.
// Included inside an anonymous namespace, after <immintrin.h>, <cstring> and
// "simd/escape_tables.h", so that each file keeps its own copy (an inline function shared
// across files could run wider code on a machine without it); lanes_avx2.inl and
// lanes_avx512.inl build on it.
//
//   the escape copy's block (escape_blocks.inl):
//     kBlock, Block                  16 bytes, __m128i
//     load_block(p), store_block(p, v)
//     block_mask(v)                  bit i set: lane i needs escaping
//     store_scratch(s, v)            v at s (aligned to kBlock), kBlock zero bytes after it
//     load_tail(p, r)                the r bytes at p (0 < r <= 16) in lanes 0..r-1, zero lanes
//                                    after; reads the 16 bytes that end at p + r
//     skip_clean_prefix(dst, src, end)   a wider clean stretch first (here: nothing)
//   copy32(dst, src)                 32 bytes (unescape, indent)
//   copy_short_text(block, p, len)   the len (< 64) bytes at p into the 64-byte block, zeros
//                                    after them (indent)

#include "simd/escape_lanes.inl"

struct SseLanes {
  static constexpr uint32_t kBlock = 16;
  using Block = __m128i;

  [[gnu::always_inline]] static Block load_block(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  [[gnu::always_inline]] static void store_block(uint8_t* p, Block v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
  [[gnu::always_inline]] static uint32_t block_mask(Block v) {
    return static_cast<uint32_t>(_mm_movemask_epi8(escape_lanes(v)));
  }
  [[gnu::always_inline]] static void store_scratch(uint8_t* s, Block v) {
    _mm_store_si128(reinterpret_cast<__m128i*>(s), v);
    _mm_store_si128(reinterpret_cast<__m128i*>(s + 16), _mm_setzero_si128());
  }
  // The 16 bytes ending at p + r, the last r moved to lanes 0..r-1 and the others zeroed.
  [[gnu::always_inline]] static Block load_tail(const uint8_t* p, uint32_t r) {
    return _mm_shuffle_epi8(load_block(p + r - 16),
                            load_block(short_string_shuffle_table + 16 - r));
  }
  [[gnu::always_inline]] static void skip_clean_prefix(uint8_t*&, const uint8_t*&,
                                                       const uint8_t*) {}

  [[gnu::always_inline]] static void copy32(uint8_t* dst, const uint8_t* src) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), b);
  }

  // Byte stores, then wide loads of the block: slower than a masked load, which these
  // instruction sets lack at byte granularity.
  static void copy_short_text(uint8_t* block, const uint8_t* p, size_t len) {
    std::memset(block, 0, 64);
    std::memcpy(block, p, len);
  }
};
