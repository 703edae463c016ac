// The UCS-4 block loop of the AVX2 and AVX-512 transcoders: each block of 16 units is loaded
// once into two 32-byte vectors and packed with unsigned saturation to 16-bit lanes (a unit
// above 0xFFFF becomes 0xFFFF, neither an escape nor a surrogate), which are tested for
// escapes and surrogates together (the scalar transcoder takes the rare block holding
// either), then by the OR of its units for all ASCII (narrowed and stored), all below 0x800
// and all below 0x10000 (the 2-byte or the 1- to 3-byte step on the 16-bit lanes); other
// blocks take the 1- to 4-byte step. The last 0 to 15 units are left to the scalar transcoder.
// Included inside an anonymous namespace after "simd/utf8_transcode_wide_steps.inl".

// Units i and on, by whole blocks of 16; advances i. nullptr on a surrogate.
[[gnu::always_inline]] inline uint8_t* ucs4_blocks16(uint8_t* dst, const uint32_t* src,
                                                    size_t& i, size_t n) {
#ifndef __AVX512VL__
  const Lanes16Tests tests;
#endif
  for (; i + 16 <= n; i += 16) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 8));
    // Units 0-3, 8-11, 4-7, 12-15.
    __m256i p = _mm256_packus_epi32(a, b);
#ifdef __AVX512VL__
    // The units that need no escape and are no surrogate, by compares under the mask of the
    // previous ones: one mask to test, none to OR.
    __mmask16 plain = _mm256_cmpgt_epu16_mask(p, kept(_mm256_set1_epi16(0x1F)));
    plain = _mm256_mask_cmpneq_epi16_mask(plain, p, kept(_mm256_set1_epi16(0x22)));
    plain = _mm256_mask_cmpneq_epi16_mask(plain, p, kept(_mm256_set1_epi16(0x5C)));
    plain = _mm256_mask_cmpge_epu16_mask(
        plain, _mm256_sub_epi16(p, kept(_mm256_set1_epi16(static_cast<short>(0xD800)))),
        kept(_mm256_set1_epi16(0x800)));
    if (__builtin_expect(plain != 0xFFFF, 0)) {
#else
    __m256i high5;
    if (__builtin_expect(_mm256_movemask_epi8(tests.rare(p, &high5)) != 0, 0)) {
#endif
      dst = utf8_from_ucs4_scalar(dst, src + i, 16);
      if (dst == nullptr) return nullptr;
      continue;
    }
    __m256i o = _mm256_or_si256(a, b);
    if (_mm256_testz_si256(o, kept(_mm256_set1_epi32(~0xFFFF)))) {
      // Units 0-15 in order in 16-bit lanes.
      __m256i u = _mm256_permute4x64_epi64(p, 0xD8);
      if (_mm256_testz_si256(o, kept(_mm256_set1_epi32(~0x7F)))) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                         _mm_packus_epi16(_mm256_castsi256_si128(u),
                                          _mm256_extracti128_si256(u, 1)));
        dst += 16;
      } else if (_mm256_testz_si256(o, kept(_mm256_set1_epi32(~0x7FF)))) {
        dst = put_two_byte16(dst, u);
      } else {
        dst = put_bmp16(dst, u);
      }
      continue;
    }
    dst = put_quads16(dst, a, b);
  }
  return dst;
}
