// The AVX2 escape scan of interpreter str units, written once for str_needs_escape (test
// only) and the dumps_str splice (copy and test in one pass). 128 bytes of units per block,
// loaded as four vectors, narrowed to bytes (units of 0xFF or more saturate to 0xFF, which
// needs no escaping; the pack instructions reorder lanes, which does not change the answer)
// and tested with escape_lanes; the text after the last whole block is handled by the last
// 128 bytes again, overlapping. Included inside an anonymous namespace after escape_lanes.inl
// by AVX2 files.
//
//   scan_blocks<Unit, Copy>(src, dst, nbytes)   nbytes >= 128, a multiple of sizeof(Unit).
//     True as soon as a block holds a unit that needs escaping (with Copy, the blocks after
//     it are not copied to dst); false when none does (with Copy, all of src is at dst).

struct UnitBlock {
  __m256i v0, v1, v2, v3;
};

inline __m256i load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline void store32(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

inline UnitBlock load_unit_block(const uint8_t* s) {
  return {load32(s), load32(s + 32), load32(s + 64), load32(s + 96)};
}

inline void store_unit_block(uint8_t* d, const UnitBlock& b) {
  store32(d, b.v0);
  store32(d + 32, b.v1);
  store32(d + 64, b.v2);
  store32(d + 96, b.v3);
}

inline __m256i narrow16to8(__m256i a, __m256i b) {
  const __m256i cap = _mm256_set1_epi16(0xFF);
  return _mm256_packus_epi16(_mm256_min_epu16(a, cap), _mm256_min_epu16(b, cap));
}

inline __m256i narrow32to16(__m256i a, __m256i b) {
  const __m256i cap = _mm256_set1_epi32(0xFF);
  return _mm256_packus_epi32(_mm256_min_epu32(a, cap), _mm256_min_epu32(b, cap));
}

template <typename Unit>
inline bool unit_block_hits(const UnitBlock& b) {
  __m256i h;
  if constexpr (sizeof(Unit) == 1) {
    h = _mm256_or_si256(_mm256_or_si256(escape_lanes(b.v0), escape_lanes(b.v1)),
                        _mm256_or_si256(escape_lanes(b.v2), escape_lanes(b.v3)));
  } else if constexpr (sizeof(Unit) == 2) {
    h = _mm256_or_si256(escape_lanes(narrow16to8(b.v0, b.v1)),
                        escape_lanes(narrow16to8(b.v2, b.v3)));
  } else {
    // Capped at 0xFF, the 16-bit lanes pack to bytes without a second cap.
    h = escape_lanes(
        _mm256_packus_epi16(narrow32to16(b.v0, b.v1), narrow32to16(b.v2, b.v3)));
  }
  return !_mm256_testz_si256(h, h);
}

template <typename Unit, bool Copy>
inline bool scan_blocks(const void* src, void* dst, size_t nbytes) {
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  size_t i = 0;
  for (; i + 128 <= nbytes; i += 128) {
    UnitBlock b = load_unit_block(s + i);
    if constexpr (Copy) store_unit_block(d + i, b);
    if (unit_block_hits<Unit>(b)) return true;
  }
  if (i == nbytes) return false;
  UnitBlock b = load_unit_block(s + nbytes - 128);
  if constexpr (Copy) store_unit_block(d + nbytes - 128, b);
  return unit_block_hits<Unit>(b);
}
