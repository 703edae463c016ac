// The constant tables of the writer's escaping rule. A byte needs escaping if and only if it
// is below 0x20, a double quote (0x22) or a backslash (0x5C); every other byte, 0x7F and all
// bytes from 0x80 included, is copied unchanged.
//
// escape_text_table[b] (b <= 0x5C): the escape text of b in the low bytes (first character
//   lowest), zero bytes after it, the text length (2 or 6) in the top byte; 0 for bytes that
//   need no escaping. Writers store the whole word and advance by the length, so an escape
//   needs 8 bytes of room where it starts.
// needs_escape_table[b]: 1 when b needs escaping.
// The same rule as vector lane tests: escape_lanes.inl.
// short_string_shuffle_table: 0x00..0x0F then sixteen 0x80; the 16 bytes at index 16 - n move
//   the last n lanes of a vector to lanes 0..n-1 and zero the others.
#pragma once
#include <cstdint>

namespace quelm {

extern const uint64_t escape_text_table[93];
extern const uint8_t needs_escape_table[256];
extern const uint8_t short_string_shuffle_table[32];

}  // namespace quelm
