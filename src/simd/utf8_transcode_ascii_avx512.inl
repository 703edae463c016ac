// skip_clean_ascii for the AVX-512 transcoder (F, BW, VL): clean ASCII stretches of 32 units
// per step, tested into mask registers and narrowed by the truncating moves. The vectors stay
// 32 bytes wide: 64-byte ones measured slower here, since the rest of the loop is 32 bytes
// wide and the wider registers lower the clock on these processors. Included inside an
// anonymous namespace after "simd/escape_lanes.inl".

[[gnu::always_inline]] inline __m256i load32(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

[[gnu::always_inline]] inline bool clean_ascii32(const uint8_t* s, __m256i* out) {
  __m256i v = load32(s);
  if ((_mm256_movepi8_mask(v) | escape_lane_mask(v)) != 0) return false;
  *out = v;
  return true;
}
[[gnu::always_inline]] inline bool clean_ascii32(const uint16_t* s, __m256i* out) {
  __m256i a = load32(s), b = load32(s + 16);
  if (_mm256_test_epi16_mask(_mm256_or_si256(a, b), _mm256_set1_epi16(static_cast<short>(0xFF80))))
    return false;
  __m256i v = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm256_maskz_cvtepi16_epi8(~__mmask16(0), a)),
      _mm256_maskz_cvtepi16_epi8(~__mmask16(0), b), 1);
  if (escape_lane_mask(v) != 0) return false;
  *out = v;
  return true;
}
[[gnu::always_inline]] inline bool clean_ascii32(const uint32_t* s, __m256i* out) {
  __m256i a = load32(s), b = load32(s + 8), c = load32(s + 16), d = load32(s + 24);
  __m256i o = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
  if (_mm256_test_epi32_mask(o, _mm256_set1_epi32(~0x7F)) != 0) return false;
  __m256i v = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
  v = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  if (escape_lane_mask(v) != 0) return false;
  *out = v;
  return true;
}

template <typename Unit>
[[gnu::always_inline]] inline void skip_clean_ascii(uint8_t*& dst, const Unit* src, size_t& i,
                                                    size_t n) {
  __m256i v;
  while (i + 32 <= n && clean_ascii32(src + i, &v)) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), v);
    dst += 32;
    i += 32;
  }
}
