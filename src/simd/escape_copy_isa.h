// Declarations of the out-of-line escape kernels built for wider instruction sets (see
// escape_copy.h for their contract). Plain declarations only, so that the AVX files can
// include it without sharing inline code with baseline files.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quelm {

// Any n. Only on processors with AVX-512 F, BW and VL.
uint8_t* escape_copy_avx512(uint8_t* dst, const uint8_t* src, size_t n);
// The exact number of bytes of the run that need escaping. AVX-512 F, BW and VL only.
size_t count_escapes_avx512(const uint8_t* src, size_t n);
// escape_copy_avx512 that stops, returning nullptr, before writing any block that would
// bring the run's escapes above max_escapes; with e <= max_escapes it writes the same bytes
// within n + 5 * max_escapes + 32 of dst. AVX-512 F, BW and VL only.
uint8_t* escape_copy_bounded_avx512(uint8_t* dst, const uint8_t* src, size_t n,
                                    size_t max_escapes);
// n >= 16. Only on processors with AVX2.
uint8_t* escape_copy_avx2(uint8_t* dst, const uint8_t* src, size_t n);
// escape_copy_bounded_avx512's contract for escape_copy_avx2 (n >= 16). AVX2 only.
uint8_t* escape_copy_bounded_avx2(uint8_t* dst, const uint8_t* src, size_t n,
                                  size_t max_escapes);

}  // namespace quelm
