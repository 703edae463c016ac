// The AVX2 lane adapter, shared by the escape, unescape and indent kernels of AVX2 files:
// the baseline adapter (lanes_sse.inl, included here) with 32-byte escape blocks and 32-byte
// copies; the short text copy stays the baseline's. Included the same way, in files compiled
// for AVX2; lanes_avx512.inl builds on it.

#include "simd/lanes_sse.inl"

struct Avx2Lanes : SseLanes {
  static constexpr uint32_t kBlock = 32;
  using Block = __m256i;

  [[gnu::always_inline]] static Block load_block(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  [[gnu::always_inline]] static void store_block(uint8_t* p, Block v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  [[gnu::always_inline]] static uint32_t block_mask(Block v) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(escape_lanes(v)));
  }
  [[gnu::always_inline]] static void store_scratch(uint8_t* s, Block v) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(s), v);
    _mm256_store_si256(reinterpret_cast<__m256i*>(s + 32), _mm256_setzero_si256());
  }
  // Up to 16 bytes: the 16 that end at p + r, shuffled down. More: the first 16 as they are,
  // the rest from the 16 that end at p + r. The run has at least 16 bytes (kernel contract).
  [[gnu::always_inline]] static Block load_tail(const uint8_t* p, uint32_t r) {
    auto load16 = [](const uint8_t* q) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    };
    if (r <= 16) {
      __m128i low =
          _mm_shuffle_epi8(load16(p + r - 16), load16(short_string_shuffle_table + 16 - r));
      return _mm256_zextsi128_si256(low);
    }
    __m128i high =
        _mm_shuffle_epi8(load16(p + r - 16), load16(short_string_shuffle_table + 32 - r));
    return _mm256_set_m128i(high, load16(p));
  }

  [[gnu::always_inline]] static void copy32(uint8_t* dst, const uint8_t* src) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)));
  }
};
