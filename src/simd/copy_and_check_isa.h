// Declarations of the AVX2 copy-and-check kernels of the dumps_str splice. Plain declarations
// only, for the AVX2 file and the dispatch (copy_and_check_units, simd/copy_and_check.h).
#pragma once
#include <cstddef>
#include <cstdint>

namespace quelm {

// Copies nbytes of code units (kind 1, 2 or 4; nbytes at least 512 and a multiple of the unit
// size) from src to dst while testing them, 128 bytes per block. True as soon as a block holds
// a unit below 0x20, 0x22 or 0x5C: the blocks after it have not been copied then. False when
// the whole text is copied and none needs escaping. AVX2 machines only.
bool copy_and_check_ucs1_avx2(const void* src, void* dst, size_t nbytes);
bool copy_and_check_ucs2_avx2(const void* src, void* dst, size_t nbytes);
bool copy_and_check_ucs4_avx2(const void* src, void* dst, size_t nbytes);

}  // namespace quelm
