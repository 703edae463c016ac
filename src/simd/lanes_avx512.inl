// The AVX-512 (F, BW, VL) lane adapter, shared by the escape and indent kernels of AVX-512
// files: the AVX2 adapter (lanes_avx2.inl, included here) with escape blocks tested into mask
// registers, a masked load for the tail, clean 64-byte stretches skipped first, and the short
// text copied by masked loads. Included the same way, in files compiled for AVX-512.
//
// Every vector is 256 bits wide: on processors that lower their clock while 512-bit
// instructions run (and for a while after), 64-byte loads and stores of clean string
// stretches made whole dumps calls a quarter slower on documents of many strings (twitter,
// github events), the indented ones too, for no gain on long strings.

#include "simd/lanes_avx2.inl"

struct Avx512Lanes : Avx2Lanes {
  [[gnu::always_inline]] static uint32_t block_mask(Block v) {
    return static_cast<uint32_t>(escape_lane_mask(v));
  }
  [[gnu::always_inline]] static Block load_tail(const uint8_t* p, uint32_t r) {
    return _mm256_maskz_loadu_epi8(static_cast<__mmask32>((1u << r) - 1u), p);
  }
  // Clean 64-byte stretches are tested with one mask test and stored whole; from the first
  // stretch with an escape on, the 32-byte blocks take over.
  [[gnu::always_inline]] static void skip_clean_prefix(uint8_t*& dst, const uint8_t*& src,
                                                       const uint8_t* end) {
    while (static_cast<size_t>(end - src) >= 64) {
      __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
      __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32));
      if ((escape_lane_mask(a) | escape_lane_mask(b)) != 0) break;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), a);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32), b);
      src += 64;
      dst += 64;
    }
  }

  // Two masked loads and 32-byte stores: the block's loads then take the stores whole (a
  // zeroed block filled by smaller stores makes them wait).
  static void copy_short_text(uint8_t* block, const uint8_t* p, size_t len) {
    const uint64_t bits = (uint64_t{1} << len) - 1;  // len < 64
    __m256i lo = _mm256_maskz_loadu_epi8(static_cast<__mmask32>(bits), p);
    __m256i hi = _mm256_maskz_loadu_epi8(static_cast<__mmask32>(bits >> 32), p + 32);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(block), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 32), hi);
  }
};
