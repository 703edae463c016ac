// The AVX-512 (F, BW, VL) lane adapter, shared by the escape and indent kernels of AVX-512
// files: the AVX2 adapter (lanes_avx2.inl, included here) with escape blocks tested into mask
// registers, a masked load for the tail, clean 64-byte stretches skipped first, and the short
// text copied by one masked load. Included the same way, in files compiled for AVX-512.

#include "simd/lanes_avx2.inl"

struct Avx512Lanes : Avx2Lanes {
  [[gnu::always_inline]] static uint32_t block_mask(Block v) {
    return static_cast<uint32_t>(escape_lane_mask(v));
  }
  [[gnu::always_inline]] static Block load_tail(const uint8_t* p, uint32_t r) {
    return _mm256_maskz_loadu_epi8(static_cast<__mmask32>((1u << r) - 1u), p);
  }
  // Clean 64-byte stretches are tested with one mask and stored whole; from the first stretch
  // with an escape on, the 32-byte blocks take over.
  [[gnu::always_inline]] static void skip_clean_prefix(uint8_t*& dst, const uint8_t*& src,
                                                       const uint8_t* end) {
    while (static_cast<size_t>(end - src) >= 64) {
      __m512i v = _mm512_loadu_si512(src);
      if (escape_lane_mask(v) != 0) break;
      _mm512_storeu_si512(dst, v);
      src += 64;
      dst += 64;
    }
  }

  // One masked load and one 64-byte store: the block's loads then take the store whole (a
  // zeroed block filled by smaller stores makes them wait).
  static void copy_short_text(uint8_t* block, const uint8_t* p, size_t len) {
    __m512i v = _mm512_maskz_loadu_epi8((uint64_t{1} << len) - 1, p);
    _mm512_storeu_si512(block, v);
  }
};
