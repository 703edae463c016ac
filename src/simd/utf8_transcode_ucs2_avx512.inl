// The UCS-2 block loop of the AVX-512 transcoder: blocks of 32 units in 64-byte vectors, tested
// into mask registers for escapes and surrogates together (the scalar transcoder takes the
// rare block holding either), then for all ASCII (narrowed and stored), all below 0x800 (the
// 2-byte step on each half) and otherwise packed as the 1- to 3-byte forms of put_bmp16, four
// 16-byte rows per vector. Mixed text (spaces between words of 2- and 3-byte letters) takes
// that last step at nearly every block, so it does the work of two 32-byte steps with one set
// of vector operations. The last 0 to 31 units are left to the 16-unit loop.
// Included inside an anonymous namespace after "simd/utf8_transcode_wide_steps.inl", in the
// AVX-512 (F, BW, VL) file.

// The halves of a 64-byte vector. (GCC 12's _mm512_castsi512_si256 is an extract from an
// undefined value, which -Wmaybe-uninitialized reports.)
[[gnu::always_inline]] inline __m256i low_half(__m512i v) {
  __v8di w = reinterpret_cast<__v8di>(v);
  return reinterpret_cast<__m256i>(__v4di{w[0], w[1], w[2], w[3]});
}
[[gnu::always_inline]] inline __m256i high_half(__m512i v) {
  return _mm512_maskz_extracti64x4_epi64(0xFF, v, 1);
}

[[gnu::always_inline]] inline __m512i load_rows4(const uint8_t* r0, const uint8_t* r1,
                                                 const uint8_t* r2, const uint8_t* r3) {
  __m512i v = _mm512_castsi128_si512(_mm_load_si128(reinterpret_cast<const __m128i*>(r0)));
  v = _mm512_inserti32x4(v, _mm_load_si128(reinterpret_cast<const __m128i*>(r1)), 1);
  v = _mm512_inserti32x4(v, _mm_load_si128(reinterpret_cast<const __m128i*>(r2)), 2);
  return _mm512_inserti32x4(v, _mm_load_si128(reinterpret_cast<const __m128i*>(r3)), 3);
}

// 32 units up to 0xFFFF (none a surrogate), with the masks of the ASCII ones and of those
// below 0x800: the lanes of put_bmp16, 4 units to a 16-byte row.
[[gnu::always_inline]] inline uint8_t* put_bmp32(uint8_t* dst, __m512i u, __mmask32 ascii,
                                                 __mmask32 two) {
  const __m512i dup_low = kept(_mm512_set4_epi32(0x0E0E0C0C, 0x0A0A0808, 0x06060404, 0x02020000));
  // (A & B) | C: the low byte twice, as 0ccccccc and 10cccccc.
  __m512i low = _mm512_ternarylogic_epi32(_mm512_shuffle_epi8(u, dup_low),
                                          kept(_mm512_set1_epi16(0x3F7F)),
                                          kept(_mm512_set1_epi16(static_cast<short>(0x8000))),
                                          0xEA);
  __m512i high = _mm512_maddubs_epi16(
      _mm512_and_si512(_mm512_srli_epi16(u, 4), kept(_mm512_set1_epi16(0x0FFC))),
      kept(_mm512_set1_epi16(0x0140)));
  high = _mm512_or_si512(high, _mm512_mask_blend_epi16(
                                   two, kept(_mm512_set1_epi16(static_cast<short>(0x80E0))),
                                   kept(_mm512_set1_epi16(static_cast<short>(0xC0E0)))));
  __m512i lo = _mm512_unpacklo_epi16(low, high);  // units 0-3, 8-11, 16-19, 24-27
  __m512i hi = _mm512_unpackhi_epi16(low, high);  // units 4-7, 12-15, 20-23, 28-31
  // 0xFFFF in ASCII lanes, 0xFF00 in the other 2-byte ones: one row byte per 4 units.
  uint64_t rows = _mm512_movepi8_mask(_mm512_mask_blend_epi16(
      ascii, _mm512_maskz_mov_epi16(two, kept(_mm512_set1_epi16(static_cast<short>(0xFF00)))),
      kept(_mm512_set1_epi16(-1))));
  const uint8_t* t = transcode_bmp_rows.row[0];
  const uint8_t *t0 = t + bmp_row_offset<0>(rows), *t1 = t + bmp_row_offset<1>(rows);
  const uint8_t *t2 = t + bmp_row_offset<2>(rows), *t3 = t + bmp_row_offset<3>(rows);
  const uint8_t *t4 = t + bmp_row_offset<4>(rows), *t5 = t + bmp_row_offset<5>(rows);
  const uint8_t *t6 = t + bmp_row_offset<6>(rows), *t7 = t + bmp_row_offset<7>(rows);
  __m512i a = _mm512_shuffle_epi8(lo, load_rows4(t0, t2, t4, t6));
  __m512i b = _mm512_shuffle_epi8(hi, load_rows4(t1, t3, t5, t7));
  // Each 16-byte lane stored from a 32-byte half, which the store takes from its register
  // directly (a lane extract from 64 bytes would be a shuffle of its own).
  __m256i a0 = low_half(a), a1 = high_half(a), b0 = low_half(b), b1 = high_half(b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(a0));
  dst += t0[15];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(b0));
  dst += t1[15];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_extracti128_si256(a0, 1));
  dst += t2[15];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_extracti128_si256(b0, 1));
  dst += t3[15];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(a1));
  dst += t4[15];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(b1));
  dst += t5[15];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_extracti128_si256(a1, 1));
  dst += t6[15];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_extracti128_si256(b1, 1));
  return dst + t7[15];
}

// Units i and on, by whole blocks of 32; advances i. nullptr on a surrogate.
[[gnu::always_inline]] inline uint8_t* ucs2_blocks32(uint8_t* dst, const uint16_t* src,
                                                    size_t& i, size_t n) {
  const __m512i quote = kept(_mm512_set1_epi16(0x22));
  const __m512i backslash = kept(_mm512_set1_epi16(0x5C));
  const __m512i x20 = kept(_mm512_set1_epi16(0x20));
  const __m512i x80 = kept(_mm512_set1_epi16(0x80));
  const __m512i x800 = kept(_mm512_set1_epi16(0x800));
  const __m512i hi5 = kept(_mm512_set1_epi16(static_cast<short>(0xF800)));
  const __m512i d800 = kept(_mm512_set1_epi16(static_cast<short>(0xD800)));
  for (; i + 32 <= n; i += 32) {
    __m512i u = _mm512_loadu_si512(src + i);
    // The lanes that need neither an escape nor are a surrogate, one compare after another.
    __mmask32 plain = _mm512_cmpneq_epi16_mask(u, quote);
    plain = _mm512_mask_cmpneq_epi16_mask(plain, u, backslash);
    plain = _mm512_mask_cmpge_epu16_mask(plain, u, x20);
    plain = _mm512_mask_cmpneq_epi16_mask(plain, _mm512_and_si512(u, hi5), d800);
    if (__builtin_expect(plain != 0xFFFFFFFFu, 0)) {
      dst = utf8_from_ucs2_scalar(dst, src + i, 32);
      if (dst == nullptr) return nullptr;
      continue;
    }
    __mmask32 ascii = _mm512_cmplt_epu16_mask(u, x80);
    __mmask32 two = _mm512_cmplt_epu16_mask(u, x800);
    if (two == 0xFFFFFFFFu) {
      if (ascii == 0xFFFFFFFFu) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                            _mm512_maskz_cvtepi16_epi8(~__mmask32(0), u));
        dst += 32;
      } else {
        dst = put_two_byte16(dst, low_half(u));
        dst = put_two_byte16(dst, high_half(u));
      }
      continue;
    }
    dst = put_bmp32(dst, u, ascii, two);
  }
  return dst;
}
