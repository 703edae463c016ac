// Whole-input UTF-8 validation of bytes-like loads input.
//
// Validity is well-formed UTF-8 (RFC 3629): sequences of the length their lead byte says,
// continuation bytes 80..BF, no overlong forms, no encoded surrogates, nothing above
// U+10FFFF, nothing cut off by the end. Every validator here returns true when the bytes are
// NOT valid (hence is_invalid_utf8_*), and all give the same answer for every input.
//
// is_invalid_utf8, the check the reader calls: the scalar check below 64 bytes, otherwise
// the AVX2 or the SSE validator, as simd/dispatch.h has chosen. Pure: no interpreter headers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "simd/dispatch.h"

namespace quelm {

bool is_invalid_utf8_scalar(const uint8_t* data, size_t len);
bool is_invalid_utf8_sse(const uint8_t* data, size_t len);   // SSSE3 + SSE4.1
bool is_invalid_utf8_avx2(const uint8_t* data, size_t len);  // AVX2 machines only

// Copies n < 64 bytes in steps of 32, 16 and 8 bytes, then single bytes.
void copy_tail_below_64(uint8_t* dst, const uint8_t* src, size_t n);

[[gnu::always_inline]] inline bool is_invalid_utf8(const uint8_t* data, size_t len) {
  return len < 64 ? is_invalid_utf8_scalar(data, len) : simd_dispatch.utf8_invalid(data, len);
}

// The whole-input check of the loads body: true when the bytes are valid UTF-8.
[[gnu::always_inline]] inline bool input_is_valid_utf8(const uint8_t* data, size_t len) {
  return !is_invalid_utf8(data, len);
}

}  // namespace quelm
