// The AVX2 copy-and-check kernels of the dumps_str splice: a deferred string of the result's
// kind is stored and tested for units that need escaping in one pass, by the escape scan of
// escape_scan_avx2.inl with its copy.
#include <immintrin.h>

#include <cstring>

#include "simd/copy_and_check_isa.h"
#include "simd/escape_tables.h"

namespace quelm {
namespace {

#include "simd/escape_lanes.inl"
#include "simd/escape_scan_avx2.inl"

}  // namespace

bool copy_and_check_ucs1_avx2(const void* src, void* dst, size_t nbytes) {
  return scan_blocks<uint8_t, true>(src, dst, nbytes);
}
bool copy_and_check_ucs2_avx2(const void* src, void* dst, size_t nbytes) {
  return scan_blocks<uint16_t, true>(src, dst, nbytes);
}
bool copy_and_check_ucs4_avx2(const void* src, void* dst, size_t nbytes) {
  return scan_blocks<uint32_t, true>(src, dst, nbytes);
}

}  // namespace quelm
