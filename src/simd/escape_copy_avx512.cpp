// The AVX-512 escape kernel (F, BW, VL): 32-byte blocks tested into mask registers, and a
// masked load for the last 1 to 31 bytes, so every length takes the same path.
// Byte-identical to the SSE2 and scalar paths.
#include <immintrin.h>

#include <cstring>

#include "simd/escape_copy_isa.h"
#include "simd/escape_tables.h"

namespace quelm {
namespace {

inline uint8_t* put_escape(uint8_t* dst, uint8_t b) {
  uint64_t word = escape_text_table[b];
  std::memcpy(dst, &word, 8);
  return dst + (word >> 56);
}

inline uint32_t lane_mask32(__m256i v) {
  __mmask32 m = _mm256_cmpeq_epi8_mask(v, _mm256_set1_epi8(0x22)) |
                _mm256_cmpeq_epi8_mask(v, _mm256_set1_epi8(0x5C)) |
                _mm256_cmplt_epu8_mask(v, _mm256_set1_epi8(0x20));
  return static_cast<uint32_t>(m);
}

// `bytes` holds `count` block bytes (at most 32) followed by 32 readable scratch bytes.
inline uint8_t* escape_block(uint8_t* dst, const uint8_t* bytes, uint32_t mask, uint32_t count) {
  uint32_t prev = 0;
  while (mask != 0) {
    uint32_t i = static_cast<uint32_t>(__builtin_ctz(mask));
    mask &= mask - 1;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + prev)));
    dst += i - prev;
    dst = put_escape(dst, bytes[i]);
    prev = i + 1;
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + prev)));
  return dst + (count - prev);
}

}  // namespace

size_t count_escapes_avx512(const uint8_t* src, size_t n) {
  // 64 bytes per step, the three tests joined in mask registers; the tail by a masked load.
  const __m512i quote = _mm512_set1_epi8(0x22);
  const __m512i backslash = _mm512_set1_epi8(0x5C);
  const __m512i space = _mm512_set1_epi8(0x20);
  size_t count = 0;
  const uint8_t* end = src + n;
  while (static_cast<size_t>(end - src) >= 64) {
    __m512i v = _mm512_loadu_si512(src);
    __mmask64 m = _mm512_cmpeq_epi8_mask(v, quote) | _mm512_cmpeq_epi8_mask(v, backslash) |
                  _mm512_cmplt_epu8_mask(v, space);
    count += static_cast<size_t>(__builtin_popcountll(m));
    src += 64;
  }
  size_t r = static_cast<size_t>(end - src);
  if (r != 0) {
    __mmask64 lanes = (~uint64_t(0)) >> (64 - r);
    __m512i v = _mm512_maskz_loadu_epi8(lanes, src);
    __mmask64 m = _mm512_cmpeq_epi8_mask(v, quote) | _mm512_cmpeq_epi8_mask(v, backslash) |
                  _mm512_cmplt_epu8_mask(v, space);
    count += static_cast<size_t>(__builtin_popcountll(m & lanes));
  }
  return count;
}

namespace {

// Bounded: before a block with escapes is written, its escapes are added to the count so
// far, and the copy gives up (nullptr) as soon as the count would exceed max_escapes.
template <bool Bounded>
inline uint8_t* copy_escaped(uint8_t* dst, const uint8_t* src, size_t n, size_t max_escapes) {
  alignas(32) uint8_t scratch[64];
  size_t escapes = 0;
  const uint8_t* end = src + n;
  // Clean 64-byte stretches are tested with one mask and stored whole; a stretch with an
  // escape, and what is left below 64 bytes, go by 32-byte blocks.
  const __m512i quote = _mm512_set1_epi8(0x22);
  const __m512i backslash = _mm512_set1_epi8(0x5C);
  const __m512i space = _mm512_set1_epi8(0x20);
  while (static_cast<size_t>(end - src) >= 64) {
    __m512i v = _mm512_loadu_si512(src);
    __mmask64 m = _mm512_cmpeq_epi8_mask(v, quote) | _mm512_cmpeq_epi8_mask(v, backslash) |
                  _mm512_cmplt_epu8_mask(v, space);
    if (m != 0) break;
    _mm512_storeu_si512(dst, v);
    src += 64;
    dst += 64;
  }
  while (static_cast<size_t>(end - src) >= 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    uint32_t mask = lane_mask32(v);
    if (mask == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), v);
      dst += 32;
    } else {
      if constexpr (Bounded) {
        escapes += static_cast<size_t>(__builtin_popcount(mask));
        if (escapes > max_escapes) return nullptr;
      }
      _mm256_store_si256(reinterpret_cast<__m256i*>(scratch), v);
      _mm256_store_si256(reinterpret_cast<__m256i*>(scratch + 32), _mm256_setzero_si256());
      dst = escape_block(dst, scratch, mask, 32);
    }
    src += 32;
  }
  uint32_t r = static_cast<uint32_t>(end - src);
  if (r != 0) {
    __mmask32 lanes = static_cast<__mmask32>((1u << r) - 1u);
    __m256i v = _mm256_maskz_loadu_epi8(lanes, src);
    uint32_t mask = lane_mask32(v) & lanes;
    if (mask == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), v);
      return dst + r;
    }
    if constexpr (Bounded) {
      escapes += static_cast<size_t>(__builtin_popcount(mask));
      if (escapes > max_escapes) return nullptr;
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(scratch), v);
    _mm256_store_si256(reinterpret_cast<__m256i*>(scratch + 32), _mm256_setzero_si256());
    dst = escape_block(dst, scratch, mask, r);
  }
  (void)escapes;
  (void)max_escapes;
  return dst;
}

}  // namespace

uint8_t* escape_copy_avx512(uint8_t* dst, const uint8_t* src, size_t n) {
  return copy_escaped<false>(dst, src, n, 0);
}

uint8_t* escape_copy_bounded_avx512(uint8_t* dst, const uint8_t* src, size_t n,
                                    size_t max_escapes) {
  return copy_escaped<true>(dst, src, n, max_escapes);
}

}  // namespace quelm
