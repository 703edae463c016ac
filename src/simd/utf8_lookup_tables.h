// Constant tables of the lookup method for UTF-8 validation (generated, see
// tools/gen_utf8_tables.py). Plain declarations, shared by the SSE and AVX2 validators.
#pragma once
#include <cstdint>

namespace quelm {

// Nibble tables, each 16 entries repeated in both halves (the 128-bit validator reads the
// first 16 bytes; the AVX2 byte shuffle works per 16-byte lane).
extern const uint8_t utf8_prev_high_table[32];  // previous byte's high nibble
extern const uint8_t utf8_prev_low_table[32];   // previous byte's low nibble
extern const uint8_t utf8_cur_high_table[32];   // current byte's high nibble

// 0xFF except the last three bytes 0xEF, 0xDF, 0xBF.
extern const uint8_t utf8_incomplete_maxima[16];

}  // namespace quelm
