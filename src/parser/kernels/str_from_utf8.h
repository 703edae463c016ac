// Widening valid UTF-8 into the fixed-width storage of a compact str (1, 2 or 4 bytes per
// character). Pure kernels: the caller allocates the str from the stats and decodes into it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quelm {

struct Utf8TextStats {
  size_t code_points;  // bytes that are not continuation bytes
  uint8_t max_byte;    // largest byte
};

Utf8TextStats utf8_text_stats(const uint8_t* data, size_t n);

struct Utf8CheckedStats {
  size_t code_points;  // as Utf8TextStats; meaningless when invalid
  uint8_t max_byte;
  bool invalid;  // the bytes are not valid UTF-8 (the validators' definition)
};

// The stats and the validity of n bytes in one pass, for text that was not validated before
// (the lookup method of the validators, 16 bytes per step).
Utf8CheckedStats utf8_text_stats_checked(const uint8_t* data, size_t n);

// The largest character the narrowest storage kind for text whose largest byte is max_byte
// must hold: 0xFF (1 byte), 0x7FF or 0xFFFF (2 bytes), 0x10FFFF (4 bytes).
inline uint32_t max_char_for_max_byte(uint8_t max_byte) {
  if (max_byte >= 0xF0) return 0x10FFFF;
  if (max_byte >= 0xE0) return 0xFFFF;
  if (max_byte >= 0xC4) return 0x7FF;
  return 0xFF;
}

// Decode n bytes of valid UTF-8 whose characters all fit the output width.
void decode_utf8_to_ucs1(const uint8_t* data, size_t n, uint8_t* out);
void decode_utf8_to_ucs2(const uint8_t* data, size_t n, uint16_t* out);
void decode_utf8_to_ucs4(const uint8_t* data, size_t n, uint32_t* out);

}  // namespace quelm
