// The packing steps of the SSE transcoder: 16 units below 0x800 as two 8-unit steps of
// 2-byte forms, up to 0xFFFF as two 8-unit steps of 1- to 3-byte forms, anything wider as four
// 4-unit steps of 1- to 4-byte forms, each packed by byte shuffles from the rows of
// utf8_transcode_tables.cpp; and the SSE transcoder's UCS-2 and UCS-4 block loops on these
// steps. Included inside an anonymous namespace after <immintrin.h>,
// "simd/utf8_transcode_isa.h" and "simd/escape_lanes.inl".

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

// 4 units in 32-bit lanes (none a surrogate) as their 1- to 4-byte forms, last byte low: the
// 6-bit groups of the code point spread one per byte (bits 0-11 and 12-20 split to the 16-bit
// halves first, then each half split at bit 6), the marks of the form's length ORed in; an
// ASCII unit keeps its value. *lo and *hi get the lane flags of the rows of
// transcode_quad_rows_last_low.
[[gnu::always_inline]] inline __m128i quad_forms(__m128i u, __m128i* lo, __m128i* hi) {
  __m128i ge80 = _mm_cmpgt_epi32(u, kept(_mm_set1_epi32(0x7F)));
  __m128i ge800 = _mm_cmpgt_epi32(u, kept(_mm_set1_epi32(0x7FF)));
  __m128i ge10000 = _mm_cmpgt_epi32(u, kept(_mm_set1_epi32(0xFFFF)));
  __m128i halves = _mm_blend_epi16(u, _mm_slli_epi32(u, 4), 0xAA);
  __m128i groups =
      _mm_or_si128(_mm_and_si128(halves, kept(_mm_set1_epi32(0x003F003F))),
                   _mm_and_si128(_mm_slli_epi16(halves, 2), kept(_mm_set1_epi32(0x3F003F00))));
  // 0xC080, 0xE08080 or 0xF0808080 by length.
  __m128i marks = _mm_xor_si128(
      kept(_mm_set1_epi32(0xC080)),
      _mm_xor_si128(_mm_and_si128(ge800, kept(_mm_set1_epi32(0xE08080 ^ 0xC080))),
                    _mm_and_si128(ge10000, kept(_mm_set1_epi32(
                                               static_cast<int>(0xF0808080u ^ 0xE08080))))));
  *lo = _mm_xor_si128(ge80, ge10000);
  *hi = ge800;
  return _mm_blendv_epi8(u, _mm_or_si128(groups, marks), ge80);
}

// The forms w of 4 units stored by the row at offset off (row index * 32) of
// transcode_quad_rows_last_low.
[[gnu::always_inline]] inline uint8_t* put_quad(uint8_t* dst, __m128i w, uint32_t off) {
  const uint8_t* row = transcode_quad_rows_last_low.row[0].shuffle + off;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                   _mm_shuffle_epi8(w, _mm_load_si128(reinterpret_cast<const __m128i*>(row))));
  return dst + row[16];
}

// 16 units in 32-bit lanes (4 per vector), none a surrogate.
[[gnu::always_inline]] inline uint8_t* put_quads16(uint8_t* dst, __m128i q0, __m128i q1,
                                                   __m128i q2, __m128i q3) {
  __m128i lo0, hi0, lo1, hi1, lo2, hi2, lo3, hi3;
  __m128i w0 = quad_forms(q0, &lo0, &hi0), w1 = quad_forms(q1, &lo1, &hi1);
  __m128i w2 = quad_forms(q2, &lo2, &hi2), w3 = quad_forms(q3, &lo3, &hi3);
  // The lo flags of each 4 units then their hi flags, packed to bytes: the rows, one per byte
  // of two movemasks.
  uint32_t rows01 = static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(lo0, hi0), _mm_packs_epi32(lo1, hi1))));
  uint32_t rows23 = static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(lo2, hi2), _mm_packs_epi32(lo3, hi3))));
  dst = put_quad(dst, w0, (rows01 & 0xFF) * 32);
  dst = put_quad(dst, w1, (rows01 >> 8) * 32);
  dst = put_quad(dst, w2, (rows23 & 0xFF) * 32);
  return put_quad(dst, w3, (rows23 >> 8) * 32);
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

// 0xFF in each byte of bytes that needs escaping, or in both bytes of each 16-bit lane of a or
// b that holds a surrogate: bytes are the units of a and b narrowed with saturation to 0xFF.
[[gnu::always_inline]] inline __m128i rare_lanes16(__m128i a, __m128i b, __m128i bytes) {
  const __m128i hi5 = kept(_mm_set1_epi16(static_cast<short>(0xF800)));
  const __m128i d800 = kept(_mm_set1_epi16(static_cast<short>(0xD800)));
  __m128i sur = _mm_or_si128(_mm_cmpeq_epi16(_mm_and_si128(a, hi5), d800),
                             _mm_cmpeq_epi16(_mm_and_si128(b, hi5), d800));
  return _mm_or_si128(sur, escape_lanes(bytes));
}

// The UCS-2 and UCS-4 block loops of the SSE transcoder: each block of 16 units is loaded
// once, packed with unsigned saturation to 16-bit lanes (UCS-4: a unit above 0xFFFF becomes
// 0xFFFF, neither an escape nor a surrogate) and to bytes, tested there for escapes and
// surrogates together (the scalar transcoder takes the rare block holding either), then by
// the OR of its units for all ASCII (stored), all below 0x800 and (UCS-4) all below 0x10000;
// other blocks take the 1- to 4-byte step. Units i and on, by whole blocks of 16; advances i.
// nullptr on a surrogate. The last 0 to 15 units are left to the scalar transcoder.
[[gnu::always_inline]] inline uint8_t* ucs2_blocks16(uint8_t* dst, const uint16_t* src,
                                                    size_t& i, size_t n) {
  const __m128i ff = kept(_mm_set1_epi16(0xFF));
  for (; i + 16 <= n; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 8));
    __m128i bytes = _mm_packus_epi16(_mm_min_epu16(a, ff), _mm_min_epu16(b, ff));
    __m128i rare = rare_lanes16(a, b, bytes);
    if (__builtin_expect(!_mm_testz_si128(rare, rare), 0)) {
      dst = utf8_from_ucs2_scalar(dst, src + i, 16);
      if (dst == nullptr) return nullptr;
      continue;
    }
    __m128i o = _mm_or_si128(a, b);
    if (_mm_testz_si128(o, kept(_mm_set1_epi16(static_cast<short>(0xFF80))))) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), bytes);
      dst += 16;
    } else if (_mm_testz_si128(o, kept(_mm_set1_epi16(static_cast<short>(0xF800))))) {
      dst = put_two_byte8(dst, a);
      dst = put_two_byte8(dst, b);
    } else {
      dst = put_bmp8(dst, a);
      dst = put_bmp8(dst, b);
    }
  }
  return dst;
}

[[gnu::always_inline]] inline uint8_t* ucs4_blocks16(uint8_t* dst, const uint32_t* src,
                                                    size_t& i, size_t n) {
  const __m128i ff = kept(_mm_set1_epi16(0xFF));
  for (; i + 16 <= n; i += 16) {
    const __m128i* s = reinterpret_cast<const __m128i*>(src + i);
    __m128i q0 = _mm_loadu_si128(s), q1 = _mm_loadu_si128(s + 1);
    __m128i q2 = _mm_loadu_si128(s + 2), q3 = _mm_loadu_si128(s + 3);
    __m128i a = _mm_packus_epi32(q0, q1), b = _mm_packus_epi32(q2, q3);
    __m128i bytes = _mm_packus_epi16(_mm_min_epu16(a, ff), _mm_min_epu16(b, ff));
    __m128i rare = rare_lanes16(a, b, bytes);
    if (__builtin_expect(!_mm_testz_si128(rare, rare), 0)) {
      dst = utf8_from_ucs4_scalar(dst, src + i, 16);
      if (dst == nullptr) return nullptr;
      continue;
    }
    __m128i o = _mm_or_si128(_mm_or_si128(q0, q1), _mm_or_si128(q2, q3));
    if (!_mm_testz_si128(o, kept(_mm_set1_epi32(~0xFFFF)))) {
      dst = put_quads16(dst, q0, q1, q2, q3);
    } else if (_mm_testz_si128(o, kept(_mm_set1_epi32(~0x7F)))) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), bytes);
      dst += 16;
    } else if (_mm_testz_si128(o, kept(_mm_set1_epi32(~0x7FF)))) {
      dst = put_two_byte8(dst, a);
      dst = put_two_byte8(dst, b);
    } else {
      dst = put_bmp8(dst, a);
      dst = put_bmp8(dst, b);
    }
  }
  return dst;
}
