// The baseline (SSE4.1) UTF-8 transcoder: the 16-unit block loops (Latin-1, UCS-2, UCS-4)
// with the table-driven packing of utf8_transcode_table_steps.inl, then the scalar transcoder
// for the last 0 to 15 units; clean ASCII blocks are found by the loops' own tests.
#include <immintrin.h>

#include <cstring>

#include "simd/escape_tables.h"
#include "simd/utf8_transcode_isa.h"

namespace quelm {
namespace {

#include "simd/escape_lanes.inl"
#include "simd/utf8_transcode_kept.inl"

#include "simd/utf8_transcode_table_steps.inl"
#include "simd/utf8_transcode_latin1_steps.inl"

}  // namespace

uint8_t* utf8_from_ucs1_sse(uint8_t* dst, const uint8_t* src, size_t n) {
  size_t i = 0;
  dst = latin1_blocks16(dst, src, i, n);
  return utf8_from_ucs1_scalar(dst, src + i, n - i);
}
uint8_t* utf8_from_ucs2_sse(uint8_t* dst, const uint16_t* src, size_t n) {
  size_t i = 0;
  dst = ucs2_blocks16(dst, src, i, n);
  if (dst == nullptr) return nullptr;
  return utf8_from_ucs2_scalar(dst, src + i, n - i);
}
uint8_t* utf8_from_ucs4_sse(uint8_t* dst, const uint32_t* src, size_t n) {
  size_t i = 0;
  dst = ucs4_blocks16(dst, src, i, n);
  if (dst == nullptr) return nullptr;
  return utf8_from_ucs4_scalar(dst, src + i, n - i);
}

}  // namespace quelm
