// The block loop shared by the vector UTF-8 transcoders (contract: utf8_transcode.h). Included
// inside an anonymous namespace by each instruction-set file, after <immintrin.h>,
// "simd/escape_lanes.inl" and the file's two steps:
//
//   void skip_clean_ascii(uint8_t*& dst, const Unit* src, size_t& i, size_t n)
//       narrows and stores clean ASCII stretches from unit i on with the file's widest
//       vectors, advancing dst and i; stops before the first stretch that is not clean
//   uint8_t* put_block16(uint8_t* dst, const Unit* s)
//       writes 16 units that hold no escape and no surrogate (and not all ASCII)
//
// Each block of 16 units is tested once for its class, with 16-byte vectors: all ASCII and
// clean (narrowed and stored), holding an escape (the scalar transcoder writes the block),
// holding a surrogate (nullptr), or anything else (put_block16). The last 0 to 15 units go
// to the scalar transcoder, so nothing past the n units is read.

[[gnu::always_inline]] inline __m128i load16(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

// The 16 units at s narrowed to bytes (units above 0xFF become 0xFF, which needs no
// escaping); *bits is the OR of the units, *surrogate non-zero when one is a surrogate.
[[gnu::always_inline]] inline __m128i narrow16(const uint8_t* s, uint32_t* bits,
                                               bool* surrogate) {
  __m128i v = load16(s);
  *bits = static_cast<uint32_t>(_mm_movemask_epi8(v)) != 0 ? 0x80 : 0;
  *surrogate = false;
  return v;
}

[[gnu::always_inline]] inline __m128i narrow16(const uint16_t* s, uint32_t* bits,
                                               bool* surrogate) {
  const __m128i ff = _mm_set1_epi16(0xFF);
  const __m128i hi5 = _mm_set1_epi16(static_cast<short>(0xF800));
  const __m128i d800 = _mm_set1_epi16(static_cast<short>(0xD800));
  __m128i a = load16(s), b = load16(s + 8);
  __m128i sa = _mm_cmpeq_epi16(_mm_and_si128(a, hi5), d800);
  __m128i sb = _mm_cmpeq_epi16(_mm_and_si128(b, hi5), d800);
  *surrogate = !_mm_testz_si128(_mm_or_si128(sa, sb), _mm_or_si128(sa, sb));
  __m128i o = _mm_or_si128(a, b);
  o = _mm_or_si128(o, _mm_srli_si128(o, 8));
  o = _mm_or_si128(o, _mm_srli_si128(o, 4));
  o = _mm_or_si128(o, _mm_srli_si128(o, 2));
  *bits = static_cast<uint32_t>(_mm_extract_epi16(o, 0));
  return _mm_packus_epi16(_mm_min_epu16(a, ff), _mm_min_epu16(b, ff));
}

[[gnu::always_inline]] inline __m128i narrow16(const uint32_t* s, uint32_t* bits,
                                               bool* surrogate) {
  const __m128i ff = _mm_set1_epi32(0xFF);
  const __m128i hi = _mm_set1_epi32(~0x7FF);
  const __m128i d800 = _mm_set1_epi32(0xD800);
  __m128i a = load16(s), b = load16(s + 4), c = load16(s + 8), d = load16(s + 12);
  __m128i sur = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi32(_mm_and_si128(a, hi), d800),
                   _mm_cmpeq_epi32(_mm_and_si128(b, hi), d800)),
      _mm_or_si128(_mm_cmpeq_epi32(_mm_and_si128(c, hi), d800),
                   _mm_cmpeq_epi32(_mm_and_si128(d, hi), d800)));
  *surrogate = !_mm_testz_si128(sur, sur);
  __m128i o = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
  o = _mm_or_si128(o, _mm_srli_si128(o, 8));
  o = _mm_or_si128(o, _mm_srli_si128(o, 4));
  *bits = static_cast<uint32_t>(_mm_cvtsi128_si32(o));
  __m128i ab = _mm_packus_epi32(_mm_min_epu32(a, ff), _mm_min_epu32(b, ff));
  __m128i cd = _mm_packus_epi32(_mm_min_epu32(c, ff), _mm_min_epu32(d, ff));
  return _mm_packus_epi16(ab, cd);
}

[[gnu::always_inline]] inline uint8_t* scalar_block(uint8_t* dst, const uint8_t* s, size_t n) {
  return utf8_from_ucs1_scalar(dst, s, n);
}
[[gnu::always_inline]] inline uint8_t* scalar_block(uint8_t* dst, const uint16_t* s, size_t n) {
  return utf8_from_ucs2_scalar(dst, s, n);
}
[[gnu::always_inline]] inline uint8_t* scalar_block(uint8_t* dst, const uint32_t* s, size_t n) {
  return utf8_from_ucs4_scalar(dst, s, n);
}

template <typename Unit>
uint8_t* transcode_blocks(uint8_t* dst, const Unit* src, size_t n) {
  size_t i = 0;
  // Wide ASCII steps are tried at the start and after a clean ASCII block only: in mixed
  // text they would fail at nearly every block.
  bool try_ascii = true;
  for (;;) {
    if (try_ascii) skip_clean_ascii(dst, src, i, n);
    if (i + 16 > n) break;
    const Unit* s = src + i;
    uint32_t bits;
    bool surrogate;
    __m128i bytes = narrow16(s, &bits, &surrogate);
    uint32_t escapes = static_cast<uint32_t>(_mm_movemask_epi8(escape_lanes(bytes)));
    i += 16;
    try_ascii = false;
    if (__builtin_expect(escapes != 0, 0)) {
      dst = scalar_block(dst, s, 16);
      if (dst == nullptr) return nullptr;
      continue;
    }
    if (bits < 0x80) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), bytes);
      dst += 16;
      try_ascii = true;
      continue;
    }
    if (__builtin_expect(surrogate, 0)) return nullptr;
    dst = put_block16(dst, s);
  }
  return scalar_block(dst, src + i, n - i);
}
