// Constant tables of the lookup method for UTF-8 validation (generated, see
// tools/gen_utf8_tables.py), read by the string reader's checked count of UTF-8 text
// (parser/kernels/str_from_utf8.cpp).
#pragma once
#include <cstdint>

namespace quelm {

// Nibble tables of 16 entries, each entry a set of error classes.
extern const uint8_t utf8_prev_high_table[16];  // previous byte's high nibble
extern const uint8_t utf8_prev_low_table[16];   // previous byte's low nibble
extern const uint8_t utf8_cur_high_table[16];   // current byte's high nibble

// 0xFF except the last three bytes 0xEF, 0xDF, 0xBF.
extern const uint8_t utf8_incomplete_maxima[16];

}  // namespace quelm
