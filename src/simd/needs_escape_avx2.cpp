// The AVX2 scans of str_needs_escape: the escape scan of escape_scan_avx2.inl, test only.
#include <immintrin.h>

#include <cstring>

#include "simd/escape_tables.h"
#include "simd/needs_escape_isa.h"

namespace quelm {
namespace {

#include "simd/escape_lanes.inl"
#include "simd/escape_scan_avx2.inl"

}  // namespace

bool needs_escape_ucs1_avx2(const void* data, size_t nbytes) {
  return scan_blocks<uint8_t, false>(data, nullptr, nbytes);
}
bool needs_escape_ucs2_avx2(const void* data, size_t nbytes) {
  return scan_blocks<uint16_t, false>(data, nullptr, nbytes);
}
bool needs_escape_ucs4_avx2(const void* data, size_t nbytes) {
  return scan_blocks<uint32_t, false>(data, nullptr, nbytes);
}

}  // namespace quelm
