// str_needs_escape: unit by unit for texts below 16 bytes, the AVX2 scans from 128 bytes when
// the dispatch has chosen them, 16-byte vectors otherwise. Units are narrowed to bytes with
// unsigned saturation at 0xFF (which needs no escaping) before the byte test.
#include "simd/needs_escape.h"

#include <immintrin.h>

#include <cstring>

#include "simd/dispatch.h"
#include "simd/escape_tables.h"
#include "simd/needs_escape_isa.h"

namespace quelm {
namespace {

#include "simd/escape_lanes.inl"

template <typename Unit>
bool scan_units(const uint8_t* p, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    Unit u;
    std::memcpy(&u, p + i * sizeof(Unit), sizeof(Unit));
    if (u < 0x20 || u == 0x22 || u == 0x5C) return true;
  }
  return false;
}

inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Sixteen bytes of text narrowed to 16 / kind lanes (the rest of the vector is repeated, which
// does not change the answer).
inline __m128i narrow16(uint32_t kind, const uint8_t* p) {
  __m128i v = load16(p);
  if (kind == 1) return v;
  if (kind == 2) {
    v = _mm_min_epu16(v, _mm_set1_epi16(0xFF));
    return _mm_packus_epi16(v, v);
  }
  v = _mm_min_epu32(v, _mm_set1_epi32(0xFF));
  v = _mm_packus_epi32(v, v);
  return _mm_packus_epi16(v, v);
}

inline bool block64(uint32_t kind, const uint8_t* p) {
  __m128i h = _mm_or_si128(
      _mm_or_si128(escape_lanes(narrow16(kind, p)), escape_lanes(narrow16(kind, p + 16))),
      _mm_or_si128(escape_lanes(narrow16(kind, p + 32)), escape_lanes(narrow16(kind, p + 48))));
  return !_mm_testz_si128(h, h);
}

inline bool block16(uint32_t kind, const uint8_t* p) {
  __m128i h = escape_lanes(narrow16(kind, p));
  return !_mm_testz_si128(h, h);
}

}  // namespace

bool str_needs_escape(uint32_t kind, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t nbytes = kind * length;
  if (nbytes <= 15) {
    if (kind == 1) return scan_units<uint8_t>(p, length);
    if (kind == 2) return scan_units<uint16_t>(p, length);
    return scan_units<uint32_t>(p, length);
  }
  if (nbytes >= 128 && simd_dispatch.scan_avx2) {
    if (kind == 1) return needs_escape_ucs1_avx2(p, nbytes);
    if (kind == 2) return needs_escape_ucs2_avx2(p, nbytes);
    return needs_escape_ucs4_avx2(p, nbytes);
  }
  if (nbytes >= 64) {
    size_t i = 0;
    for (; i + 64 <= nbytes; i += 64) {
      if (block64(kind, p + i)) return true;
    }
    return i != nbytes && block64(kind, p + nbytes - 64);
  }
  size_t i = 0;
  for (; i + 16 <= nbytes; i += 16) {
    if (block16(kind, p + i)) return true;
  }
  return i != nbytes && block16(kind, p + nbytes - 16);
}

}  // namespace quelm
