// Copying a run of UTF-8 bytes into the output with JSON escapes (the rule of
// escape_tables.h), without quotes.
//
// Contract shared by every kernel here, called as kernel(dst, src, n): writes the escaped
// form of the n bytes at src from dst on and returns the position after the last character
// written. Every kernel gives the same bytes as every other. Kernels store whole
// vectors and 8-byte escape words, so they may write up to 32 bytes past the returned
// position: the caller must have at least 6 * n + 32 bytes of room at dst, or n + 5 * e + 32
// with e = count_escapes(src, n). Kernels never read outside [src, src + n), except
// escape_copy_vector16, which reads the 16 bytes that end at src + n.
//
//   escape_copy            the dispatch, following simd_dispatch (simd/dispatch.h): the
//                          AVX-512 kernel for every n when chosen; else n < 16 small;
//                          n >= 48 the AVX2 kernel when chosen; otherwise SSE2.
//   escape_copy_avx512     any n (out of line, AVX-512 F/BW/VL machines only)
//   escape_copy_avx2       n >= 16 (out of line, AVX2 machines only)
//   escape_copy_sse2       n >= 16 (inline; the generic loop of escape_blocks.inl, as are
//                          the AVX2 and AVX-512 kernels)
//   escape_copy_small      n < 16 (inline)
//   escape_copy_vector16   0 <= n <= 16, the 16 bytes ending at src + n readable (inline)
//   escape_copy_vector32   16 <= n <= 32: two overlapping vectors when nothing needs
//                          escaping, else the dispatch (inline)
//   count_escapes          the exact number of bytes of the run that need escaping (the
//                          AVX-512 count from 32 bytes, else 16-byte blocks and a table)
//   escape_copy_bounded    escape_copy that gives up (nullptr) before a block that would
//                          bring the run's escapes above a limit, so that the room need
//                          not be counted first; only where has_bounded_escape_copy(n)
#pragma once
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/dispatch.h"
#include "simd/escape_copy_isa.h"
#include "simd/escape_tables.h"

namespace quelm {

// The room sizes of the contract above: the longest escape text of one byte ("\u00XX"), and
// how far past the returned position a kernel may store (a whole 32-byte vector at the last
// position; an 8-byte escape word never reaches further).
inline constexpr uint64_t escape_text_max = 6;
inline constexpr uint64_t escape_copy_slack = 32;
static_assert(escape_copy_slack >= 8, "an escape word is stored whole");

// The baseline (SSE) instantiation of the generic escape copy, with its primitives.
namespace escape_detail {
namespace {

#include "simd/lanes_sse.inl"

using Lanes = SseLanes;

#include "simd/escape_blocks.inl"

}  // namespace
}  // namespace escape_detail

// One bit per lane of v that needs escaping, for baseline code elsewhere (the reader's
// string stops are the same bytes).
[[gnu::always_inline]] inline uint32_t escape_lane_mask16(__m128i v) {
  return escape_detail::Lanes::block_mask(v);
}

// Exact word test: non-zero when one of the 8 bytes is below 0x20, 0x22 or 0x5C. Borrows
// only start at a byte that really matches, so the test never lets an escape pass.
[[gnu::always_inline]] inline uint64_t word_needs_escape(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t high = 0x8080808080808080ull;
  uint64_t below = (w - ones * 0x20) & ~w;
  uint64_t q = w ^ (ones * 0x22);
  uint64_t b = w ^ (ones * 0x5C);
  uint64_t quote = (q - ones) & ~q;
  uint64_t backslash = (b - ones) & ~b;
  return (below | quote | backslash) & high;
}

[[gnu::always_inline]] inline uint8_t* escape_copy_small(uint8_t* dst, const uint8_t* src,
                                                         size_t n) {
  using namespace escape_detail;
  if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + n - 8, 8);
    if (word_needs_escape(a) == 0 && word_needs_escape(b) == 0) {
      std::memcpy(dst, &a, 8);
      std::memcpy(dst + n - 8, &b, 8);
      return dst + n;
    }
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + n - 4, 4);
    if (word_needs_escape(uint64_t(a) | (uint64_t(b) << 32)) == 0) {
      std::memcpy(dst, &a, 4);
      std::memcpy(dst + n - 4, &b, 4);
      return dst + n;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = src[i];
    if (needs_escape_table[c]) {
      dst = put_escape(dst, c);
    } else {
      *dst++ = c;
    }
  }
  return dst;
}

[[gnu::always_inline]] inline uint8_t* escape_copy_sse2(uint8_t* dst, const uint8_t* src,
                                                        size_t n) {
  return escape_detail::escape_blocks<false>(dst, src, n, 0);
}

// escape_copy_vector16 in two steps, for callers that size their room from the escape
// count first: the run in lanes 0..n-1 of *text (zero after) and the mask of its lanes
// that need escaping; then the store of that run.
[[gnu::always_inline]] inline uint32_t escape_mask_vector16(const uint8_t* src, size_t n,
                                                            __m128i* text) {
  using namespace escape_detail;
  *text = Lanes::load_tail(src, static_cast<uint32_t>(n));
  return Lanes::block_mask(*text) & ((1u << n) - 1u);
}

[[gnu::always_inline]] inline uint8_t* escape_store_vector16(uint8_t* dst, __m128i v,
                                                             uint32_t mask, size_t n) {
  using namespace escape_detail;
  if (__builtin_expect(mask == 0, 1)) {
    Lanes::store_block(dst, v);
    return dst + n;
  }
  alignas(16) uint8_t scratch[32];
  Lanes::store_scratch(scratch, v);
  return escape_block(dst, scratch, mask, static_cast<uint32_t>(n));
}

[[gnu::always_inline]] inline uint8_t* escape_copy_vector16(uint8_t* dst, const uint8_t* src,
                                                            size_t n) {
  __m128i text;
  uint32_t mask = escape_mask_vector16(src, n, &text);
  return escape_store_vector16(dst, text, mask, n);
}

[[gnu::always_inline]] inline size_t count_escapes_sse2(const uint8_t* src, size_t n) {
  using namespace escape_detail;
  size_t count = 0;
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    count += static_cast<size_t>(__builtin_popcount(Lanes::block_mask(v)));
  }
  for (; i < n; ++i) count += needs_escape_table[src[i]];
  return count;
}

// The same count, by the AVX-512 kernel when the dispatch has chosen it and the run is long
// enough to gain.
[[gnu::always_inline]] inline size_t count_escapes(const uint8_t* src, size_t n) {
  if (n >= 32 && simd_dispatch.escape_avx512) return count_escapes_avx512(src, n);
  return count_escapes_sse2(src, n);
}

[[gnu::always_inline]] inline uint8_t* escape_copy(uint8_t* dst, const uint8_t* src, size_t n) {
  if (simd_dispatch.escape_avx512) return escape_copy_avx512(dst, src, n);
  if (n < 16) return escape_copy_small(dst, src, n);
  if (n >= 48 && simd_dispatch.escape_avx2) return escape_copy_avx2(dst, src, n);
  return escape_copy_sse2(dst, src, n);
}

// A bounded kernel for n bytes: the AVX-512 one for every n, the AVX2 one from 48 bytes (as
// escape_copy chooses them).
[[gnu::always_inline]] inline bool has_bounded_escape_copy(size_t n) {
  return simd_dispatch.escape_avx512 || (n >= 48 && simd_dispatch.escape_avx2);
}

// escape_copy_bounded_avx512's contract, by the kernel has_bounded_escape_copy(n) found.
[[gnu::always_inline]] inline uint8_t* escape_copy_bounded(uint8_t* dst, const uint8_t* src,
                                                           size_t n, size_t max_escapes) {
  if (simd_dispatch.escape_avx512) return escape_copy_bounded_avx512(dst, src, n, max_escapes);
  return escape_copy_bounded_avx2(dst, src, n, max_escapes);
}

// Short strs just past one vector are common (keys, names): without an escape they take two
// overlapping loads and stores in place instead of a call to the dispatched kernel.
[[gnu::always_inline]] inline uint8_t* escape_copy_vector32(uint8_t* dst, const uint8_t* src,
                                                            size_t n) {
  using namespace escape_detail;
  __m128i head = Lanes::load_block(src);
  __m128i tail = Lanes::load_block(src + n - 16);
  __m128i lanes = _mm_or_si128(escape_lanes(head), escape_lanes(tail));
  if (__builtin_expect(_mm_movemask_epi8(lanes) == 0, 1)) {
    Lanes::store_block(dst, head);
    Lanes::store_block(dst + n - 16, tail);
    return dst + n;
  }
  return escape_copy(dst, src, n);
}

}  // namespace quelm
