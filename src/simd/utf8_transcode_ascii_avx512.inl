// skip_clean_ascii for the AVX-512 transcoders (F, BW, VL): clean ASCII stretches of 64
// (Latin-1) or 32 units per step, tested into mask registers and narrowed by the truncating
// moves. Included inside an anonymous namespace after "simd/escape_lanes.inl".

[[gnu::always_inline]] inline bool clean_ascii_step(const uint8_t* s, __m512i* out) {
  __m512i v = _mm512_loadu_si512(s);
  if ((_mm512_movepi8_mask(v) | escape_lane_mask(v)) != 0) return false;
  *out = v;
  return true;
}
[[gnu::always_inline]] inline bool clean_ascii_step(const uint16_t* s, __m256i* out) {
  __m512i v = _mm512_loadu_si512(s);
  if (_mm512_test_epi16_mask(v, _mm512_set1_epi16(static_cast<short>(0xFF80))) != 0) return false;
  __m256i b = _mm512_maskz_cvtepi16_epi8(~__mmask32(0), v);
  if (escape_lane_mask(b) != 0) return false;
  *out = b;
  return true;
}
[[gnu::always_inline]] inline bool clean_ascii_step(const uint32_t* s, __m256i* out) {
  __m512i a = _mm512_loadu_si512(s), c = _mm512_loadu_si512(s + 16);
  if (_mm512_test_epi32_mask(_mm512_or_si512(a, c), _mm512_set1_epi32(~0x7F)) != 0) return false;
  __m256i b = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm512_maskz_cvtepi32_epi8(~__mmask16(0), a)),
                                      _mm512_maskz_cvtepi32_epi8(~__mmask16(0), c), 1);
  if (escape_lane_mask(b) != 0) return false;
  *out = b;
  return true;
}

template <typename Unit>
[[gnu::always_inline]] inline void skip_clean_ascii(uint8_t*& dst, const Unit* src, size_t& i,
                                                    size_t n) {
  // Latin-1 steps fill a 64-byte vector, the wider kinds a 32-byte one.
  using Out = decltype([] {
    if constexpr (sizeof(Unit) == 1) return __m512i{};
    else return __m256i{};
  }());
  constexpr size_t step = sizeof(Out);
  Out v;
  while (i + step <= n && clean_ascii_step(src + i, &v)) {
    std::memcpy(dst, &v, step);
    dst += step;
    i += step;
  }
}
