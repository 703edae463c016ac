// The AVX2 UTF-8 transcoder: the block loops with the table-driven packing on 32-byte vectors
// (Latin-1 by 32 units, then one 16-unit step; UCS-2 and UCS-4 by 16), then the scalar
// transcoder for the last units.
#include <immintrin.h>

#include <bit>
#include <cstring>

#include "simd/escape_tables.h"
#include "simd/utf8_transcode_isa.h"

namespace quelm {
namespace {

#include "simd/escape_lanes.inl"
#include "simd/utf8_transcode_kept.inl"
#include "simd/utf8_transcode_wide_steps.inl"
#include "simd/utf8_transcode_latin1_steps.inl"
#include "simd/utf8_transcode_ucs2_steps.inl"
#include "simd/utf8_transcode_ucs4_steps.inl"

}  // namespace

uint8_t* utf8_from_ucs1_avx2(uint8_t* dst, const uint8_t* src, size_t n) {
  size_t i = 0;
  dst = latin1_blocks32(dst, src, i, n);
  dst = latin1_blocks16(dst, src, i, n);
  return utf8_from_ucs1_scalar(dst, src + i, n - i);
}
uint8_t* utf8_from_ucs2_avx2(uint8_t* dst, const uint16_t* src, size_t n) {
  size_t i = 0;
  dst = ucs2_blocks16(dst, src, i, n);
  if (dst == nullptr) return nullptr;
  return utf8_from_ucs2_scalar(dst, src + i, n - i);
}
uint8_t* utf8_from_ucs4_avx2(uint8_t* dst, const uint32_t* src, size_t n) {
  size_t i = 0;
  dst = ucs4_blocks16(dst, src, i, n);
  if (dst == nullptr) return nullptr;
  return utf8_from_ucs4_scalar(dst, src + i, n - i);
}

}  // namespace quelm
