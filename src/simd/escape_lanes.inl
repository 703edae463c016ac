// The escaping rule of escape_tables.h as lane tests, once per vector width, and the store of
// one escape text. Included inside an anonymous namespace, after <immintrin.h> and
// "simd/escape_tables.h", by every file that tests the rule, so that each instruction-set
// file keeps its own copy (an inline function shared across files could run AVX code on a
// machine without it). The wider forms exist only in files compiled for them:
//
//   __m128i   escape_lanes(__m128i v)      0xFF in each lane that needs escaping, else 0
//   __m256i   escape_lanes(__m256i v)      the same (AVX2 files)
//   __mmask32 escape_lane_mask(__m256i v)  one bit per lane that needs escaping (AVX-512 files)
//   uint8_t*  put_escape(dst, b)           stores the 8-byte escape word of b, returns dst
//                                          advanced by the text's length (2 or 6)
//
// A lane needs escaping when it is 0x22 or 0x5C, or below 0x20: without an unsigned byte
// compare below AVX-512, that is min(lane, 0x1F) == lane.

[[gnu::always_inline]] inline __m128i escape_lanes(__m128i v) {
  __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x22)),
                             _mm_cmpeq_epi8(v, _mm_set1_epi8(0x5C)));
  return _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v));
}

#ifdef __AVX2__
[[gnu::always_inline]] inline __m256i escape_lanes(__m256i v) {
  __m256i hit = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x22)),
                                _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x5C)));
  return _mm256_or_si256(hit,
                         _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v));
}
#endif

#if defined(__AVX512BW__) && defined(__AVX512VL__)
[[gnu::always_inline]] inline __mmask32 escape_lane_mask(__m256i v) {
  return _mm256_cmpeq_epi8_mask(v, _mm256_set1_epi8(0x22)) |
         _mm256_cmpeq_epi8_mask(v, _mm256_set1_epi8(0x5C)) |
         _mm256_cmplt_epu8_mask(v, _mm256_set1_epi8(0x20));
}
#endif

[[gnu::always_inline]] inline uint8_t* put_escape(uint8_t* dst, uint8_t b) {
  uint64_t word = escape_text_table[b];
  std::memcpy(dst, &word, 8);
  return dst + (word >> 56);
}
