// The packing steps of the AVX2 and AVX-512 transcoders: the table-driven packing of
// utf8_transcode_table_steps.inl on 32-byte vectors, so that each step handles 16 units of
// 2-byte forms, 16 units of 1- to 3-byte forms or 16 units of 1- to 4-byte forms (two
// vectors of 32-bit lanes), one shuffle row per 16-byte half. Included inside an anonymous
// namespace after <immintrin.h> and "simd/utf8_transcode_isa.h", in files compiled for AVX2.

// Two 16-byte shuffle rows as the low and high halves of one vector.
[[gnu::always_inline]] inline __m256i load_rows(const uint8_t* lo, const uint8_t* hi) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(lo))),
      _mm_load_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

[[gnu::always_inline]] inline __m256i shuffle_rows(const TranscodeRows& t, uint32_t lo,
                                                   uint32_t hi) {
  return load_rows(t.shuffle[lo], t.shuffle[hi]);
}

// The two packed halves of r, by their row lengths.
[[gnu::always_inline]] inline uint8_t* store_halves(uint8_t* dst, __m256i r, uint32_t len_lo,
                                                    uint32_t len_hi) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(r));
  dst += len_lo;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_extracti128_si256(r, 1));
  return dst + len_hi;
}

// 16 units below 0x800 in 16-bit lanes.
[[gnu::always_inline]] inline uint8_t* put_two_byte16(uint8_t* dst, __m256i u) {
  __m256i ascii = _mm256_cmpeq_epi16(
      _mm256_and_si256(u, kept(_mm256_set1_epi16(static_cast<short>(0xFF80)))), _mm256_setzero_si256());
  __m256i lead = _mm256_or_si256(_mm256_srli_epi16(u, 6), kept(_mm256_set1_epi16(0xC0)));
  __m256i cont = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(u, kept(_mm256_set1_epi16(0x3F))), 8),
                                 kept(_mm256_set1_epi16(static_cast<short>(0x8000))));
  __m256i w = _mm256_blendv_epi8(_mm256_or_si256(lead, cont), u, ascii);
  // Per 16-byte half, the 8 lane bits land in bits 0-7 and 16-23.
  uint32_t m = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(ascii, ascii)));
  uint32_t lo = m & 0xFF, hi = (m >> 16) & 0xFF;
  __m256i r = _mm256_shuffle_epi8(w, shuffle_rows(transcode_two_byte_rows, lo, hi));
  return store_halves(dst, r, transcode_two_byte_rows.length[lo], transcode_two_byte_rows.length[hi]);
}

// The lanes of a where mask (each lane all ones or zero) is set, else of b: one ternary-logic
// operation with AVX-512 VL (0xCA: first ? second : third), a byte blend without.
[[gnu::always_inline]] inline __m256i select_lanes(__m256i mask, __m256i a, __m256i b) {
#ifdef __AVX512VL__
  return _mm256_ternarylogic_epi32(mask, a, b, 0xCA);
#else
  return _mm256_blendv_epi8(b, a, mask);
#endif
}

// 8 units in 32-bit lanes (none a surrogate) as their 1- to 4-byte forms, last byte low: the
// 6-bit groups of the code point spread one per byte (bits 0-11 and 12-20 split to the 16-bit
// halves first, then each half split at bit 6), the marks of the form's length ORed in; an
// ASCII unit keeps its value. *lo and *hi get the lane flags of the rows of
// transcode_quad_rows_last_low.
[[gnu::always_inline]] inline __m256i quad_forms(__m256i u, __m256i* lo, __m256i* hi) {
  __m256i ge80 = _mm256_cmpgt_epi32(u, kept(_mm256_set1_epi32(0x7F)));
  __m256i ge800 = _mm256_cmpgt_epi32(u, kept(_mm256_set1_epi32(0x7FF)));
  __m256i ge10000 = _mm256_cmpgt_epi32(u, kept(_mm256_set1_epi32(0xFFFF)));
  __m256i halves = _mm256_blend_epi16(u, _mm256_slli_epi32(u, 4), 0xAA);
  __m256i shifted = _mm256_slli_epi16(halves, 2);
#ifdef __AVX512VL__
  // 0xE4: the first operand's bits where the third is set, else the second's; the bits 6 and 7
  // of each byte are cleared with the marks ORed in (0xEC: first & third | second).
  __m256i groups = _mm256_ternarylogic_epi32(halves, shifted,
                                             kept(_mm256_set1_epi32(0x003F003F)), 0xE4);
  __m256i marks = select_lanes(ge800, kept(_mm256_set1_epi32(0xE08080)),
                               kept(_mm256_set1_epi32(0xC080)));
  marks = select_lanes(ge10000, kept(_mm256_set1_epi32(static_cast<int>(0xF0808080u))), marks);
  __m256i forms = _mm256_ternarylogic_epi32(groups, marks,
                                            kept(_mm256_set1_epi32(0x3F3F3F3F)), 0xEC);
#else
  __m256i groups = _mm256_or_si256(
      _mm256_and_si256(halves, kept(_mm256_set1_epi32(0x003F003F))),
      _mm256_and_si256(shifted, kept(_mm256_set1_epi32(0x3F003F00))));
  // 0xC080, 0xE08080 or 0xF0808080 by length.
  __m256i marks = _mm256_xor_si256(
      kept(_mm256_set1_epi32(0xC080)),
      _mm256_xor_si256(_mm256_and_si256(ge800, kept(_mm256_set1_epi32(0xE08080 ^ 0xC080))),
                       _mm256_and_si256(ge10000, kept(_mm256_set1_epi32(
                                                     static_cast<int>(0xF0808080u ^ 0xE08080))))));
  __m256i forms = _mm256_or_si256(groups, marks);
#endif
  *lo = _mm256_xor_si256(ge80, ge10000);
  *hi = ge800;
  return select_lanes(ge80, forms, u);
}

// The rows of transcode_quad_rows_last_low at four offsets (row index * 32, one per 16 bits
// of offsets, lowest first): shuffle k at q[k], its length at q[k] + 16.
struct QuadRowsAt {
  const uint8_t* q[4];
};
[[gnu::always_inline]] inline QuadRowsAt quad_rows_at(uint64_t offsets) {
  const uint8_t* base = transcode_quad_rows_last_low.row[0].shuffle;
  return {{base + (offsets & 0xFFFF), base + ((offsets >> 16) & 0xFFFF),
           base + ((offsets >> 32) & 0xFFFF), base + (offsets >> 48)}};
}

// 16 units in 32-bit lanes (units 0-7 in a, 8-15 in b), none a surrogate.
[[gnu::always_inline]] inline uint8_t* put_quads16(uint8_t* dst, __m256i a, __m256i b) {
  __m256i lo_a, hi_a, lo_b, hi_b;
  __m256i wa = quad_forms(a, &lo_a, &hi_a);
  __m256i wb = quad_forms(b, &lo_b, &hi_b);
  // The lo flags of each 4 units then their hi flags, packed to bytes: the rows of units 0-3,
  // 8-11, 4-7 and 12-15 are the bytes of one movemask, spread to offsets by pdep.
  uint32_t rows = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(
      _mm256_packs_epi32(lo_a, hi_a), _mm256_packs_epi32(lo_b, hi_b))));
  QuadRowsAt r = quad_rows_at(_pdep_u64(rows, 0x1FE01FE01FE01FE0));
  __m256i pa = _mm256_shuffle_epi8(wa, load_rows(r.q[0], r.q[2]));
  __m256i pb = _mm256_shuffle_epi8(wb, load_rows(r.q[1], r.q[3]));
  dst = store_halves(dst, pa, r.q[0][16], r.q[2][16]);
  return store_halves(dst, pb, r.q[1][16], r.q[3][16]);
}

// The byte offset in transcode_bmp_rows of the row in byte K of rows: one rotate and one mask.
template <int K, typename Rows>
[[gnu::always_inline]] inline size_t bmp_row_offset(Rows rows) {
  return static_cast<size_t>(std::rotr(rows, (8 * K + sizeof(Rows) * 8 - 4) % (sizeof(Rows) * 8)) & 0xFF0);
}

// 16 units up to 0xFFFF (none a surrogate) in 16-bit lanes: the bytes of each unit's form are
// made in two 16-bit lanes, its ASCII byte and last byte in one, the lead byte of its 3-byte
// form and the byte before its last in the other, which are interleaved into the 32-bit lanes
// of units 0-3 and 8-11 (low) and 4-7 and 12-15 (high) and packed by the rows of
// transcode_bmp_rows.
// two: 0xFFFF in the lanes below 0x800, which the caller's tests have made.
[[gnu::always_inline]] inline uint8_t* put_bmp16(uint8_t* dst, __m256i u, __m256i two) {
  // [aaaa bbbb bbcc cccc]: the low byte twice, kept as 0ccccccc (ASCII) and 10cccccc.
  __m256i low = _mm256_shuffle_epi8(
      u, kept(_mm256_setr_epi8(0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14,
                               0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14)));
  low = _mm256_or_si256(_mm256_and_si256(low, kept(_mm256_set1_epi16(0x3F7F))),
                        kept(_mm256_set1_epi16(static_cast<short>(0x8000))));
  // [0000 aaaa bbbb bb00] multiplied and added by bytes into [00bb bbbb 0000 aaaa], then
  // 1110aaaa and 10bbbbbb, or 110bbbbb below 0x800 (bit 11 is then clear).
  __m256i high = _mm256_maddubs_epi16(
      _mm256_and_si256(_mm256_srli_epi16(u, 4), kept(_mm256_set1_epi16(0x0FFC))),
      kept(_mm256_set1_epi16(0x0140)));
  // Below 0x80 as signed lanes, which units from 0x8000 on pass too: two sorts them out.
  __m256i ascii = _mm256_cmpgt_epi16(kept(_mm256_set1_epi16(0x80)), u);
  high = _mm256_or_si256(
      high, _mm256_or_si256(kept(_mm256_set1_epi16(static_cast<short>(0x80E0))),
                            _mm256_and_si256(two, kept(_mm256_set1_epi16(0x4000)))));
  __m256i lo = _mm256_unpacklo_epi16(low, high);
  __m256i hi = _mm256_unpackhi_epi16(low, high);
  // Bit 2k of the movemask for an ASCII unit k, bit 2k + 1 for one below 0x800: one row
  // byte per 4 units, units 0-3, 4-7, 8-11, 12-15.
  uint32_t rows = static_cast<uint32_t>(_mm256_movemask_epi8(
      _mm256_and_si256(_mm256_or_si256(ascii, kept(_mm256_set1_epi16(static_cast<short>(0xFF00)))),
                       two)));
  const uint8_t* t = transcode_bmp_rows.row[0];
  const uint8_t *t0 = t + bmp_row_offset<0>(rows), *t1 = t + bmp_row_offset<1>(rows);
  const uint8_t *t2 = t + bmp_row_offset<2>(rows), *t3 = t + bmp_row_offset<3>(rows);
  __m256i a = _mm256_shuffle_epi8(lo, load_rows(t0, t2));
  __m256i b = _mm256_shuffle_epi8(hi, load_rows(t1, t3));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(a));
  dst += t0[15];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(b));
  dst += t1[15];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_extracti128_si256(a, 1));
  dst += t2[15];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_extracti128_si256(b, 1));
  return dst + t3[15];
}

[[gnu::always_inline]] inline uint8_t* put_bmp16(uint8_t* dst, __m256i u) {
  __m256i high5 = _mm256_and_si256(u, kept(_mm256_set1_epi16(static_cast<short>(0xF800))));
  return put_bmp16(dst, u, _mm256_cmpeq_epi16(high5, _mm256_setzero_si256()));
}

// The escape and surrogate test of 16 units in 16-bit lanes (UCS-2 units, or UCS-4 units
// packed with saturation, where a unit above 0xFFFF becomes 0xFFFF and passes).
struct Lanes16Tests {
  __m256i x02 = kept(_mm256_set1_epi16(0x02));
  __m256i x20 = kept(_mm256_set1_epi16(0x20));
  __m256i backslash = kept(_mm256_set1_epi16(0x5C));
  __m256i hi5 = kept(_mm256_set1_epi16(static_cast<short>(0xF800)));
  __m256i d800 = kept(_mm256_set1_epi16(static_cast<short>(0xD800)));

  // 0xFFFF in each lane that needs escaping or is a surrogate; *high5 is u & 0xF800.
  [[gnu::always_inline]] __m256i rare(__m256i u, __m256i* high5) const {
    *high5 = _mm256_and_si256(u, hi5);
    // u ^ 2 is at most 0x20 for exactly the units below 0x20 and the quote.
    __m256i flipped = _mm256_xor_si256(u, x02);
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi16(_mm256_min_epu16(flipped, x20), flipped),
                        _mm256_cmpeq_epi16(u, backslash)),
        _mm256_cmpeq_epi16(*high5, d800));
  }
};
