// The escape step of the dumps_str splice: for code units of one width (1, 2 or 4 bytes),
// the number of extra units their escapes add, and the escaped copy into units of the same
// or a wider width. Units of 0x60 and above never need escaping, whatever their low byte.
// The vector forms (SSE2, 16 units per step) give the scalar forms' results exactly; the
// scalar forms are also the reference of the kernel tests.
#pragma once
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "simd/escape_tables.h"

namespace quelm {

[[gnu::always_inline]] inline bool unit_needs_escape(uint32_t u) {
  return u < 0x60 && needs_escape_table[u];
}

template <typename From>
uint64_t escape_units_extra_scalar(const From* s, uint64_t n) {
  uint64_t extra = 0;
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t u = s[i];
    if (unit_needs_escape(u)) extra += (escape_text_table[u] >> 56) - 1;
  }
  return extra;
}

template <typename To, typename From>
To* escape_units_write_scalar(To* dst, const From* s, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t u = s[i];
    if (!unit_needs_escape(u)) {
      *dst++ = static_cast<To>(u);
      continue;
    }
    uint64_t word = escape_text_table[u];
    uint32_t len = static_cast<uint32_t>(word >> 56);
    for (uint32_t k = 0; k < len; ++k) *dst++ = static_cast<To>((word >> (8 * k)) & 0xFF);
  }
  return dst;
}

namespace escape_units_detail {

// Lanes below 0x20 (no bit above bit 4 set), or equal to 0x22 or 0x5C.
[[gnu::always_inline]] inline __m128i hits8(__m128i v) {
  __m128i ctrl = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
  return _mm_or_si128(ctrl, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x22)),
                                         _mm_cmpeq_epi8(v, _mm_set1_epi8(0x5C))));
}
[[gnu::always_inline]] inline __m128i hits16(__m128i v) {
  __m128i ctrl = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFFE0))),
                                 _mm_setzero_si128());
  return _mm_or_si128(ctrl, _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(0x22)),
                                         _mm_cmpeq_epi16(v, _mm_set1_epi16(0x5C))));
}
[[gnu::always_inline]] inline __m128i hits32(__m128i v) {
  __m128i ctrl = _mm_cmpeq_epi32(_mm_and_si128(v, _mm_set1_epi32(~0x1F)), _mm_setzero_si128());
  return _mm_or_si128(ctrl, _mm_or_si128(_mm_cmpeq_epi32(v, _mm_set1_epi32(0x22)),
                                         _mm_cmpeq_epi32(v, _mm_set1_epi32(0x5C))));
}

[[gnu::always_inline]] inline __m128i load(const void* p, int k) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + k);
}
[[gnu::always_inline]] inline void store(void* p, int k, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p) + k, v);
}

// Bit k set when unit k of the 16 at s needs escaping.
template <typename From>
[[gnu::always_inline]] inline uint32_t mask16(const From* s) {
  __m128i hits;
  if constexpr (sizeof(From) == 1) {
    hits = hits8(load(s, 0));
  } else if constexpr (sizeof(From) == 2) {
    hits = _mm_packs_epi16(hits16(load(s, 0)), hits16(load(s, 1)));
  } else {
    hits = _mm_packs_epi16(_mm_packs_epi32(hits32(load(s, 0)), hits32(load(s, 1))),
                           _mm_packs_epi32(hits32(load(s, 2)), hits32(load(s, 3))));
  }
  return static_cast<uint32_t>(_mm_movemask_epi8(hits));
}

// The 16 units at s, widened to To, stored at dst.
template <typename To, typename From>
[[gnu::always_inline]] inline void copy16(To* dst, const From* s) {
  const __m128i zero = _mm_setzero_si128();
  if constexpr (sizeof(To) == sizeof(From)) {
    std::memcpy(dst, s, 16 * sizeof(To));
  } else if constexpr (sizeof(From) == 1 && sizeof(To) == 2) {
    __m128i v = load(s, 0);
    store(dst, 0, _mm_unpacklo_epi8(v, zero));
    store(dst, 1, _mm_unpackhi_epi8(v, zero));
  } else if constexpr (sizeof(From) == 1) {
    __m128i v = load(s, 0);
    __m128i lo = _mm_unpacklo_epi8(v, zero);
    __m128i hi = _mm_unpackhi_epi8(v, zero);
    store(dst, 0, _mm_unpacklo_epi16(lo, zero));
    store(dst, 1, _mm_unpackhi_epi16(lo, zero));
    store(dst, 2, _mm_unpacklo_epi16(hi, zero));
    store(dst, 3, _mm_unpackhi_epi16(hi, zero));
  } else {  // 2 to 4 bytes
    __m128i a = load(s, 0);
    __m128i b = load(s, 1);
    store(dst, 0, _mm_unpacklo_epi16(a, zero));
    store(dst, 1, _mm_unpackhi_epi16(a, zero));
    store(dst, 2, _mm_unpacklo_epi16(b, zero));
    store(dst, 3, _mm_unpackhi_epi16(b, zero));
  }
}

}  // namespace escape_units_detail

// Extra units the escapes of s[0, n) add (an escape of length L adds L - 1).
template <typename From>
uint64_t escape_units_extra(const From* s, uint64_t n) {
  uint64_t extra = 0;
  uint64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    uint32_t m = escape_units_detail::mask16(s + i);
    while (m != 0) {
      uint32_t k = static_cast<uint32_t>(__builtin_ctz(m));
      m &= m - 1;
      extra += (escape_text_table[s[i + k]] >> 56) - 1;
    }
  }
  return extra + escape_units_extra_scalar(s + i, n - i);
}

// s[0, n) escaped into dst (To at least as wide as From); returns the end. Writes exactly
// the escaped units, nothing past them.
template <typename To, typename From>
To* escape_units_write(To* dst, const From* s, uint64_t n) {
  static_assert(sizeof(To) >= sizeof(From));
  uint64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    uint32_t m = escape_units_detail::mask16(s + i);
    if (m == 0) {
      escape_units_detail::copy16(dst, s + i);
      dst += 16;
      continue;
    }
    // Clean units between the escapes are copied without testing each again.
    const From* b = s + i;
    uint32_t prev = 0;
    while (m != 0) {
      uint32_t k = static_cast<uint32_t>(__builtin_ctz(m));
      m &= m - 1;
      for (uint32_t j = prev; j < k; ++j) *dst++ = static_cast<To>(b[j]);
      uint64_t word = escape_text_table[b[k]];
      uint32_t len = static_cast<uint32_t>(word >> 56);
      dst[0] = static_cast<To>(word & 0xFF);
      dst[1] = static_cast<To>((word >> 8) & 0xFF);
      for (uint32_t t = 2; t < len; ++t) dst[t] = static_cast<To>((word >> (8 * t)) & 0xFF);
      dst += len;
      prev = k + 1;
    }
    for (uint32_t j = prev; j < 16; ++j) *dst++ = static_cast<To>(b[j]);
  }
  return escape_units_write_scalar(dst, s + i, n - i);
}

}  // namespace quelm
