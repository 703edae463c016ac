// The UCS-4 block loop of the AVX-512 transcoder: each block of 16 units is one 64-byte
// vector, tested into mask registers for escapes and surrogates (the scalar transcoder takes
// the rare block holding either), for all ASCII (narrowed and stored) and for all below
// 0x10000 (narrowed to 16-bit lanes for the 2-byte or the 1- to 3-byte step of
// utf8_transcode_wide_steps.inl). Other blocks make the 1- to 4-byte forms of all 16 units in
// one vector, packed per 16-byte lane by the last-byte-low shuffle rows. The last 0 to 15
// units are left to the shared block loop.
// Included inside an anonymous namespace after "simd/utf8_transcode_wide_steps.inl", in the
// file compiled for AVX-512 F, BW and VL.

[[gnu::always_inline]] inline __m512i kept(__m512i v) {
  asm("" : "+v"(v));
  return v;
}

// 16 units, none a surrogate, with their masks of units from 0x80, 0x800 and 0x10000 on.
// The 6-bit groups of each code point are spread one per byte, last byte low (bits 0-11 and
// 12-20 split to the 16-bit halves, then each half split at bit 6), and the marks of the
// form's length ORed in; an ASCII unit keeps its value.
[[gnu::always_inline]] inline uint8_t* put_quads16(uint8_t* dst, __m512i u, __mmask16 ge80,
                                                   __mmask16 ge800, __mmask16 ge10000) {
  // 0xE4: the bits of the first operand where the third is set, else of the second.
  __m512i halves = _mm512_ternarylogic_epi32(u, _mm512_slli_epi32(u, 4),
                                             kept(_mm512_set1_epi32(0xFFFF)), 0xE4);
  __m512i groups = _mm512_ternarylogic_epi32(halves, _mm512_slli_epi16(halves, 2),
                                             kept(_mm512_set1_epi32(0x003F003F)), 0xE4);
  __m512i marks = _mm512_mask_blend_epi32(ge800, kept(_mm512_set1_epi32(0xC080)),
                                          kept(_mm512_set1_epi32(0xE08080)));
  marks = _mm512_mask_mov_epi32(marks, ge10000,
                                kept(_mm512_set1_epi32(static_cast<int>(0xF0808080u))));
  // 0xEC: (first & third) | second.
  __m512i forms = _mm512_mask_mov_epi32(
      u, ge80,
      _mm512_ternarylogic_epi32(groups, marks, kept(_mm512_set1_epi32(0x3F3F3F3F)), 0xEC));
  // Row of 16-byte lane g: bit k of its low half the odd byte count flag of unit 4g + k
  // (ge80 ^ ge800 ^ ge10000), bit k of its high half unit 4g + k's ge800 flag; deposited as
  // offsets (row * 32), one per 16 bits.
  uint32_t odd = static_cast<uint32_t>(ge80 ^ ge800 ^ ge10000);
  QuadRowsAt r = quad_rows_at(_pdep_u64(odd, 0x01E001E001E001E0) |
                              _pdep_u64(ge800, 0x1E001E001E001E00));
  __m512i shuffle = _mm512_inserti64x4(_mm512_castsi256_si512(quad_row_pair(r.q[0], r.q[1])),
                                       quad_row_pair(r.q[2], r.q[3]), 1);
  __m512i packed = _mm512_shuffle_epi8(forms, shuffle);
  // Stores of halves of 32-byte vectors: they need no shuffle port, as a 16-byte extract of a
  // 64-byte vector would.
  dst = store_halves(dst, _mm512_castsi512_si256(packed), r.q[0][16], r.q[1][16]);
  return store_halves(dst, _mm512_extracti64x4_epi64(packed, 1), r.q[2][16], r.q[3][16]);
}

// Units i and on, by whole blocks of 16; advances i. nullptr on a surrogate.
[[gnu::always_inline]] inline uint8_t* ucs4_blocks16(uint8_t* dst, const uint32_t* src,
                                                    size_t& i, size_t n) {
  const __m512i x1f = kept(_mm512_set1_epi32(0x1F));
  const __m512i quote = kept(_mm512_set1_epi32(0x22));
  const __m512i backslash = kept(_mm512_set1_epi32(0x5C));
  const __m512i d800 = kept(_mm512_set1_epi32(0xD800));
  const __m512i x800 = kept(_mm512_set1_epi32(0x800));
  for (; i + 16 <= n; i += 16) {
    __m512i u = _mm512_loadu_si512(src + i);
    // The units that need no escape and are no surrogate, by compares under the mask of the
    // previous ones: one mask to test, none to OR.
    __mmask16 plain = _mm512_cmpgt_epu32_mask(u, x1f);
    plain = _mm512_mask_cmpneq_epi32_mask(plain, u, quote);
    plain = _mm512_mask_cmpneq_epi32_mask(plain, u, backslash);
    plain = _mm512_mask_cmpge_epu32_mask(plain, _mm512_sub_epi32(u, d800), x800);
    if (__builtin_expect(plain != 0xFFFF, 0)) {
      dst = utf8_from_ucs4_scalar(dst, src + i, 16);
      if (dst == nullptr) return nullptr;
      continue;
    }
    __mmask16 ge80 = _mm512_cmpgt_epu32_mask(u, kept(_mm512_set1_epi32(0x7F)));
    __mmask16 ge800 = _mm512_cmpgt_epu32_mask(u, kept(_mm512_set1_epi32(0x7FF)));
    if (ge800 == 0) {
      if (ge80 == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm512_cvtepi32_epi8(u));
        dst += 16;
      } else {
        dst = put_two_byte16(dst, _mm512_cvtepi32_epi16(u));
      }
      continue;
    }
    __mmask16 ge10000 = _mm512_cmpgt_epu32_mask(u, kept(_mm512_set1_epi32(0xFFFF)));
    dst = put_quads16(dst, u, ge80, ge800, ge10000);
  }
  return dst;
}
