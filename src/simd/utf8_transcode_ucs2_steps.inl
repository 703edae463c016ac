// The UCS-2 block loop of the AVX2 and AVX-512 transcoders: each block of 16 units is loaded
// once into a 32-byte vector and tested there, in its 16-bit lanes, for escapes and
// surrogates together (the scalar transcoder takes the rare block holding either), then for
// a unit from 0x800 on (the 1- to 3-byte forms), all ASCII (narrowed and stored), or else all
// below 0x800 (2-byte forms). The last 0 to 15 units are left to the scalar transcoder.
// Included inside an anonymous namespace after "simd/utf8_transcode_wide_steps.inl".

// 16 units, none needing an escape nor a surrogate, by their class.
[[gnu::always_inline]] inline uint8_t* put_ucs2_block(uint8_t* dst, __m256i u, __m256i high5) {
  // Mixed text takes the 1- to 3-byte forms at nearly every block: one test on its way (a
  // movemask rather than vptest, one operation instead of two).
  __m256i two = _mm256_cmpeq_epi16(high5, _mm256_setzero_si256());
  if (_mm256_movemask_epi8(two) != -1) return put_bmp16(dst, u, two);
  if (_mm256_testz_si256(u, kept(_mm256_set1_epi16(static_cast<short>(0xFF80))))) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_packus_epi16(_mm256_castsi256_si128(u), _mm256_extracti128_si256(u, 1)));
    return dst + 16;
  }
  return put_two_byte16(dst, u);
}

// Units i and on, by whole blocks of 16; advances i. nullptr on a surrogate. (Two blocks per
// step, sharing the escape branch, measured no faster.)
[[gnu::always_inline]] inline uint8_t* ucs2_blocks16(uint8_t* dst, const uint16_t* src,
                                                    size_t& i, size_t n) {
  const Lanes16Tests tests;
  for (; i + 16 <= n; i += 16) {
    __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    __m256i high5;
    __m256i rare = tests.rare(u, &high5);
    if (__builtin_expect(_mm256_movemask_epi8(rare) != 0, 0)) {
      dst = utf8_from_ucs2_scalar(dst, src + i, 16);
      if (dst == nullptr) return nullptr;
      continue;
    }
    dst = put_ucs2_block(dst, u, high5);
  }
  return dst;
}
