// Declarations of the AVX2 scans behind str_needs_escape (see needs_escape.h). Plain
// declarations only, for inclusion by the AVX2 file.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quelm {

// data: code units of kind 1, 2 or 4; nbytes: their size in bytes, at least 128 and a
// multiple of the unit size. True when a unit is below 0x20, 0x22 or 0x5C. AVX2 machines only.
bool needs_escape_ucs1_avx2(const void* data, size_t nbytes);
bool needs_escape_ucs2_avx2(const void* data, size_t nbytes);
bool needs_escape_ucs4_avx2(const void* data, size_t nbytes);

}  // namespace quelm
