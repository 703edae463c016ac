// put_block16 of the SSE transcoder: 16 units below 0x800 as two 8-unit steps of 2-byte
// forms, up to 0xFFFF as two 8-unit steps of 1- to 3-byte forms, anything wider as four
// 4-unit steps of 1- to 4-byte forms, each packed by byte shuffles from the rows of
// utf8_transcode_tables.cpp.
// Included inside an anonymous namespace after <immintrin.h> and "simd/utf8_transcode_isa.h".

// 8 units below 0x800 in 16-bit lanes.
[[gnu::always_inline]] inline uint8_t* put_two_byte8(uint8_t* dst, __m128i u) {
  __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(u, kept(_mm_set1_epi16(static_cast<short>(0xFF80)))),
                                  _mm_setzero_si128());
  __m128i lead = _mm_or_si128(_mm_srli_epi16(u, 6), kept(_mm_set1_epi16(0xC0)));
  __m128i cont = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(u, kept(_mm_set1_epi16(0x3F))), 8),
                              kept(_mm_set1_epi16(static_cast<short>(0x8000))));
  __m128i w = _mm_blendv_epi8(_mm_or_si128(lead, cont), u, ascii);
  uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(ascii, ascii))) & 0xFF;
  __m128i shuffle =
      _mm_load_si128(reinterpret_cast<const __m128i*>(transcode_two_byte_rows.shuffle[m]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(w, shuffle));
  return dst + transcode_two_byte_rows.length[m];
}

// 4 units in 32-bit lanes, none a surrogate; Wide: some may be above 0xFFFF.
template <bool Wide>
[[gnu::always_inline]] inline uint8_t* put_quad(uint8_t* dst, __m128i u) {
  const __m128i x3f = _mm_set1_epi32(0x3F);
  const __m128i x80 = _mm_set1_epi32(0x80);
  __m128i last = _mm_or_si128(_mm_and_si128(u, x3f), x80);
  __m128i mid = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(u, 6), x3f), x80);
  __m128i w2 = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(u, 6), _mm_set1_epi32(0xC0)),
                            _mm_slli_epi32(last, 8));
  __m128i w3 = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(u, 12), _mm_set1_epi32(0xE0)),
                            _mm_or_si128(_mm_slli_epi32(mid, 8), _mm_slli_epi32(last, 16)));
  __m128i ge80 = _mm_cmpgt_epi32(u, _mm_set1_epi32(0x7F));
  __m128i ge800 = _mm_cmpgt_epi32(u, _mm_set1_epi32(0x7FF));
  __m128i w = _mm_blendv_epi8(u, w2, ge80);
  w = _mm_blendv_epi8(w, w3, ge800);
  __m128i odd = _mm_xor_si128(ge80, ge800);
  if constexpr (Wide) {
    __m128i high = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(u, 12), x3f), x80);
    __m128i w4 = _mm_or_si128(
        _mm_or_si128(_mm_srli_epi32(u, 18), _mm_set1_epi32(0xF0)),
        _mm_or_si128(_mm_slli_epi32(high, 8),
                     _mm_or_si128(_mm_slli_epi32(mid, 16), _mm_slli_epi32(last, 24))));
    __m128i ge10000 = _mm_cmpgt_epi32(u, _mm_set1_epi32(0xFFFF));
    w = _mm_blendv_epi8(w, w4, ge10000);
    odd = _mm_xor_si128(odd, ge10000);
  }
  uint32_t lo = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(odd)));
  uint32_t hi = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(ge800)));
  uint32_t row = lo | (hi << 4);
  __m128i shuffle =
      _mm_load_si128(reinterpret_cast<const __m128i*>(transcode_quad_rows.shuffle[row]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(w, shuffle));
  return dst + transcode_quad_rows.length[row];
}

// 8 units up to 0xFFFF (none a surrogate) in 16-bit lanes: the 1- to 3-byte forms are made
// in the 16-bit lanes (first two bytes, and the last byte of a 3-byte form apart), then
// interleaved into the 32-bit lanes of units 0-3 and 4-7 for the shuffle.
[[gnu::always_inline]] inline uint8_t* put_bmp8(uint8_t* dst, __m128i u) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i x3f = kept(_mm_set1_epi16(0x3F));
  const __m128i x80 = kept(_mm_set1_epi16(0x80));
  __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(u, kept(_mm_set1_epi16(static_cast<short>(0xFF80)))), zero);
  __m128i short2 = _mm_cmpeq_epi16(_mm_and_si128(u, kept(_mm_set1_epi16(static_cast<short>(0xF800)))), zero);
  __m128i last = _mm_or_si128(_mm_and_si128(u, x3f), x80);
  __m128i mid = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(u, 6), x3f), x80);
  __m128i lead2 = _mm_or_si128(_mm_srli_epi16(u, 6), kept(_mm_set1_epi16(0xC0)));
  __m128i lead3 = _mm_or_si128(_mm_srli_epi16(u, 12), kept(_mm_set1_epi16(0xE0)));
  __m128i first = _mm_blendv_epi8(_mm_blendv_epi8(lead3, lead2, short2), u, ascii);
  __m128i second = _mm_blendv_epi8(mid, last, short2);
  __m128i head = _mm_or_si128(first, _mm_slli_epi16(second, 8));
  // Both rows in one movemask: the 2-byte and 3-byte lane flags packed to bytes and ordered
  // 2-byte flags of units 0-3, their 3-byte flags, then the same for units 4-7.
  __m128i two_lanes = _mm_andnot_si128(ascii, short2);
  __m128i three_lanes = _mm_cmpeq_epi16(short2, zero);
  uint32_t rows = static_cast<uint32_t>(_mm_movemask_epi8(_mm_shuffle_epi8(
      _mm_packs_epi16(two_lanes, three_lanes),
      _mm_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15))));
  uint32_t r0 = rows & 0xFF, r1 = rows >> 8;
  __m128i a = _mm_shuffle_epi8(_mm_unpacklo_epi16(head, last),
      _mm_load_si128(reinterpret_cast<const __m128i*>(transcode_quad_rows.shuffle[r0])));
  __m128i b = _mm_shuffle_epi8(_mm_unpackhi_epi16(head, last),
      _mm_load_si128(reinterpret_cast<const __m128i*>(transcode_quad_rows.shuffle[r1])));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), a);
  dst += transcode_quad_rows.length[r0];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), b);
  return dst + transcode_quad_rows.length[r1];
}

[[gnu::always_inline]] inline uint8_t* put_block16(uint8_t* dst, const uint8_t* s) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  dst = put_two_byte8(dst, _mm_cvtepu8_epi16(v));
  return put_two_byte8(dst, _mm_cvtepu8_epi16(_mm_srli_si128(v, 8)));
}

[[gnu::always_inline]] inline uint8_t* put_block16(uint8_t* dst, const uint16_t* s) {
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8));
  __m128i wide = kept(_mm_set1_epi16(static_cast<short>(0xF800)));
  if (_mm_testz_si128(_mm_or_si128(a, b), wide)) {
    dst = put_two_byte8(dst, a);
    return put_two_byte8(dst, b);
  }
  dst = put_bmp8(dst, a);
  return put_bmp8(dst, b);
}

[[gnu::always_inline]] inline uint8_t* put_block16(uint8_t* dst, const uint32_t* s) {
  __m128i q[4];
  for (int k = 0; k < 4; ++k) q[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * k));
  __m128i o = _mm_or_si128(_mm_or_si128(q[0], q[1]), _mm_or_si128(q[2], q[3]));
  if (_mm_testz_si128(o, kept(_mm_set1_epi32(~0x7FF)))) {
    dst = put_two_byte8(dst, _mm_packus_epi32(q[0], q[1]));
    return put_two_byte8(dst, _mm_packus_epi32(q[2], q[3]));
  }
  if (_mm_testz_si128(o, kept(_mm_set1_epi32(~0xFFFF)))) {
    dst = put_bmp8(dst, _mm_packus_epi32(q[0], q[1]));
    return put_bmp8(dst, _mm_packus_epi32(q[2], q[3]));
  }
  for (int k = 0; k < 4; ++k) dst = put_quad<true>(dst, q[k]);
  return dst;
}
