// The Latin-1 steps of the vector UTF-8 transcoders: every unit is one byte, so the 2-byte
// forms are made in the byte lanes themselves (lead 0xC0 | u >> 6 chosen by the unit's own
// sign bit, continuation u & 0xBF), interleaved into 16-bit lanes and packed by one shuffle
// row per 8 units, indexed by the movemask of the units with no compare. The 16-unit step is
// the SSE one, the 32-unit step the AVX2 and AVX-512 one. A block holding an escape goes to
// the scalar transcoder; the last units are left to it too.
// Included inside an anonymous namespace after "simd/escape_lanes.inl" and
// "simd/utf8_transcode_isa.h" (and, for the 32-unit step, "simd/utf8_transcode_wide_steps.inl").

// Units i and on, by whole blocks of 16; advances i.
[[gnu::always_inline]] inline uint8_t* latin1_blocks16(uint8_t* dst, const uint8_t* src,
                                                      size_t& i, size_t n) {
  const __m128i low2 = kept(_mm_set1_epi8(0x03));
  const __m128i c0 = kept(_mm_set1_epi8(static_cast<char>(0xC0)));
  const __m128i bf = kept(_mm_set1_epi8(static_cast<char>(0xBF)));
  const TranscodeRows& t = transcode_two_byte_rows;
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    uint32_t high = static_cast<uint32_t>(_mm_movemask_epi8(v));
    if (__builtin_expect(_mm_movemask_epi8(escape_lanes(v)) != 0, 0)) {
      dst = utf8_from_ucs1_scalar(dst, src + i, 16);
      continue;
    }
    if (high == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
      dst += 16;
      continue;
    }
    __m128i lead = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 6), low2), c0);
    __m128i first = _mm_blendv_epi8(v, lead, v);
    __m128i cont = _mm_and_si128(v, bf);
    uint32_t ascii = ~high;
    uint32_t r0 = ascii & 0xFF, r1 = (ascii >> 8) & 0xFF;
    __m128i a = _mm_shuffle_epi8(_mm_unpacklo_epi8(first, cont),
        _mm_load_si128(reinterpret_cast<const __m128i*>(t.shuffle[r0])));
    __m128i b = _mm_shuffle_epi8(_mm_unpackhi_epi8(first, cont),
        _mm_load_si128(reinterpret_cast<const __m128i*>(t.shuffle[r1])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), a);
    dst += t.length[r0];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), b);
    dst += t.length[r1];
  }
  return dst;
}

#ifdef __AVX2__
// Units i and on, by whole blocks of 32; advances i.
[[gnu::always_inline]] inline uint8_t* latin1_blocks32(uint8_t* dst, const uint8_t* src,
                                                      size_t& i, size_t n) {
  const __m256i low2 = kept(_mm256_set1_epi8(0x03));
  const __m256i c0 = kept(_mm256_set1_epi8(static_cast<char>(0xC0)));
  const __m256i bf = kept(_mm256_set1_epi8(static_cast<char>(0xBF)));
  const TranscodeRows& t = transcode_two_byte_rows;
  for (; i + 32 <= n; i += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    uint32_t high = static_cast<uint32_t>(_mm256_movemask_epi8(v));
    if (__builtin_expect(_mm256_movemask_epi8(escape_lanes(v)) != 0, 0)) {
      dst = utf8_from_ucs1_scalar(dst, src + i, 32);
      continue;
    }
    if (high == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), v);
      dst += 32;
      continue;
    }
    __m256i lead = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(v, 6), low2), c0);
    __m256i first = _mm256_blendv_epi8(v, lead, v);
    __m256i cont = _mm256_and_si256(v, bf);
    // Within each 16-byte half: lo holds units 0-7 and 16-23, hi units 8-15 and 24-31.
    __m256i lo = _mm256_unpacklo_epi8(first, cont);
    __m256i hi = _mm256_unpackhi_epi8(first, cont);
    uint32_t ascii = ~high;
    uint32_t r0 = ascii & 0xFF, r1 = (ascii >> 8) & 0xFF, r2 = (ascii >> 16) & 0xFF,
             r3 = ascii >> 24;
    __m256i a = _mm256_shuffle_epi8(lo, shuffle_rows(t, r0, r2));
    __m256i b = _mm256_shuffle_epi8(hi, shuffle_rows(t, r1, r3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(a));
    dst += t.length[r0];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(b));
    dst += t.length[r1];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_extracti128_si256(a, 1));
    dst += t.length[r2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_extracti128_si256(b, 1));
    dst += t.length[r3];
  }
  return dst;
}
#endif
