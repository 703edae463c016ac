// Declarations of the instruction-set variants of the indent pass (see indent_pass.h for the
// contract). Plain declarations only, for inclusion by the AVX2 and AVX-512 files.
#pragma once
#include <cstddef>
#include <cstdint>

#include "simd/indent_pass.h"

namespace quelm {

// The baseline variant, the AVX2 one and the AVX-512 (F, BW, VL) one: identical output.
bool indent_compact_json_sse(const uint8_t* in, size_t n, uint32_t indent, IndentedText* out);
bool indent_compact_json_avx2(const uint8_t* in, size_t n, uint32_t indent, IndentedText* out);
bool indent_compact_json_avx512(const uint8_t* in, size_t n, uint32_t indent, IndentedText* out);

}  // namespace quelm
