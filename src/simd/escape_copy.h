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
//   escape_copy            the dispatch: AVX-512 for every n; else n < 16 small; n >= 48
//                          with AVX2 the AVX2 kernel; otherwise SSE2.
//   escape_copy_avx512     any n (out of line, AVX-512 F/BW/VL machines only)
//   escape_copy_avx2       n >= 16 (out of line, AVX2 machines only)
//   escape_copy_sse2       n >= 16 (inline)
//   escape_copy_small      n < 16 (inline)
//   escape_copy_vector16   0 <= n <= 16, the 16 bytes ending at src + n readable (inline)
//   count_escapes          the exact number of bytes of the run that need escaping (the
//                          AVX-512 count from 32 bytes, else 16-byte blocks and a table)
#pragma once
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/dispatch.h"
#include "simd/escape_copy_isa.h"
#include "simd/escape_tables.h"

namespace quelm {

namespace escape_detail {

[[gnu::always_inline]] inline uint8_t* put_escape(uint8_t* dst, uint8_t b) {
  uint64_t word = escape_text_table[b];
  std::memcpy(dst, &word, 8);
  return dst + (word >> 56);
}

// One bit per lane that needs escaping.
[[gnu::always_inline]] inline uint32_t lane_mask16(__m128i v) {
  const __m128i quote = _mm_set1_epi8(0x22);
  const __m128i backslash = _mm_set1_epi8(0x5C);
  const __m128i control = _mm_set1_epi8(0x1F);
  __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
  return static_cast<uint32_t>(_mm_movemask_epi8(hit));
}

// The block procedure for a block whose bytes sit in a scratch copy: `bytes` holds `count`
// block bytes and at least 16 readable bytes after them; `mask` marks the lanes to escape.
[[gnu::always_inline]] inline uint8_t* escape_block16(uint8_t* dst, const uint8_t* bytes,
                                                      uint32_t mask, uint32_t count) {
  uint32_t prev = 0;
  while (mask != 0) {
    uint32_t i = static_cast<uint32_t>(__builtin_ctz(mask));
    mask &= mask - 1;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + prev)));
    dst += i - prev;
    dst = put_escape(dst, bytes[i]);
    prev = i + 1;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + prev)));
  return dst + (count - prev);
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

}  // namespace escape_detail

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
  using namespace escape_detail;
  alignas(16) uint8_t scratch[32];
  const uint8_t* end = src + n;
  while (static_cast<size_t>(end - src) >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    uint32_t mask = lane_mask16(v);
    if (mask == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
      dst += 16;
    } else {
      _mm_store_si128(reinterpret_cast<__m128i*>(scratch), v);
      _mm_store_si128(reinterpret_cast<__m128i*>(scratch + 16), _mm_setzero_si128());
      dst = escape_block16(dst, scratch, mask, 16);
    }
    src += 16;
  }
  uint32_t r = static_cast<uint32_t>(end - src);
  if (r != 0) {
    // The 16 bytes ending at the run's end, the r new ones moved to lanes 0..r-1 (the others
    // were written with the previous block).
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
    v = _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                short_string_shuffle_table + 16 - r)));
    uint32_t mask = lane_mask16(v) & ((1u << r) - 1u);
    if (mask == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
      return dst + r;
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(scratch), v);
    _mm_store_si128(reinterpret_cast<__m128i*>(scratch + 16), _mm_setzero_si128());
    dst = escape_block16(dst, scratch, mask, r);
  }
  return dst;
}

// escape_copy_vector16 in two steps, for callers that size their room from the escape
// count first: the run in lanes 0..n-1 of *text (zero after) and the mask of its lanes
// that need escaping; then the store of that run.
[[gnu::always_inline]] inline uint32_t escape_mask_vector16(const uint8_t* src, size_t n,
                                                            __m128i* text) {
  __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n - 16));
  __m128i shuffle =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(short_string_shuffle_table + 16 - n));
  *text = _mm_shuffle_epi8(raw, shuffle);
  return escape_detail::lane_mask16(*text) & ((1u << n) - 1u);
}

[[gnu::always_inline]] inline uint8_t* escape_store_vector16(uint8_t* dst, __m128i v,
                                                             uint32_t mask, size_t n) {
  using namespace escape_detail;
  if (__builtin_expect(mask == 0, 1)) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
    return dst + n;
  }
  alignas(16) uint8_t scratch[32];
  _mm_store_si128(reinterpret_cast<__m128i*>(scratch), v);
  _mm_store_si128(reinterpret_cast<__m128i*>(scratch + 16), _mm_setzero_si128());
  return escape_block16(dst, scratch, mask, static_cast<uint32_t>(n));
}

[[gnu::always_inline]] inline uint8_t* escape_copy_vector16(uint8_t* dst, const uint8_t* src,
                                                            size_t n) {
  using namespace escape_detail;
  __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n - 16));
  __m128i shuffle =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(short_string_shuffle_table + 16 - n));
  __m128i v = _mm_shuffle_epi8(raw, shuffle);
  uint32_t mask = lane_mask16(v) & ((1u << n) - 1u);
  if (mask == 0) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
    return dst + n;
  }
  alignas(16) uint8_t scratch[32];
  _mm_store_si128(reinterpret_cast<__m128i*>(scratch), v);
  _mm_store_si128(reinterpret_cast<__m128i*>(scratch + 16), _mm_setzero_si128());
  return escape_block16(dst, scratch, mask, static_cast<uint32_t>(n));
}

[[gnu::always_inline]] inline size_t count_escapes_sse2(const uint8_t* src, size_t n) {
  using namespace escape_detail;
  size_t count = 0;
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    count += static_cast<size_t>(__builtin_popcount(lane_mask16(v)));
  }
  for (; i < n; ++i) count += needs_escape_table[src[i]];
  return count;
}

// The same count, by the widest kernel the processor has for runs long enough to gain.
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

}  // namespace quelm
