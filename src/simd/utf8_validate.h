// Whole-input UTF-8 validation of bytes-like loads input.
//
// Validity is well-formed UTF-8 (RFC 3629): sequences of the length their lead byte says,
// continuation bytes 80..BF, no overlong forms, no encoded surrogates, nothing above
// U+10FFFF, nothing cut off by the end. Every validator here returns true when the bytes are
// NOT valid, and all give the same answer for every input.
//
// The loads body calls input_is_valid_utf8: the scalar check below 64 bytes, otherwise
// utf8_validator, a pointer that starts at select_utf8_validator and is set on its first
// call to the AVX2 or the SSE validator (quelm::cpu_features.avx2), then called directly.
// Pure: no interpreter headers.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quelm {

using Utf8Validator = bool (*)(const uint8_t* data, size_t len);

bool validate_utf8_scalar(const uint8_t* data, size_t len);
bool validate_utf8_sse(const uint8_t* data, size_t len);   // SSSE3 + SSE4.1
bool validate_utf8_avx2(const uint8_t* data, size_t len);  // AVX2 machines only

// Chooses the validator for this processor, stores it in utf8_validator, and validates.
bool select_utf8_validator(const uint8_t* data, size_t len);

extern Utf8Validator utf8_validator;

// Copies n < 64 bytes in steps of 32, 16 and 8 bytes, then single bytes.
void copy_tail_below_64(uint8_t* dst, const uint8_t* src, size_t n);

// The whole-input check of the loads body: true when the bytes are valid UTF-8.
[[gnu::always_inline]] inline bool input_is_valid_utf8(const uint8_t* data, size_t len) {
  return len < 64 ? !validate_utf8_scalar(data, len) : !utf8_validator(data, len);
}

}  // namespace quelm
