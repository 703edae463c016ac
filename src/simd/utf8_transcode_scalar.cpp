// The scalar UTF-8 transcoder: unit by unit, with 8 clean ASCII units per step. The vector
// variants fall back to it for blocks that hold an escape and for their last units, and the
// kernel tests hold every variant to it.
#include <cstring>

#include "simd/escape_copy.h"
#include "simd/escape_tables.h"
#include "simd/utf8_transcode.h"

namespace quelm {
namespace {

// 8 units below 0x80, none of which needs escaping: narrowed into one word.
template <typename Unit>
inline bool clean_ascii8(const Unit* u, uint64_t* word) {
  uint64_t w = 0;
  uint32_t high = 0;
  for (int k = 0; k < 8; ++k) {
    high |= u[k];
    w |= static_cast<uint64_t>(static_cast<uint8_t>(u[k])) << (8 * k);
  }
  if (high >= 0x80) return false;
  if (word_needs_escape(w) != 0) return false;
  *word = w;
  return true;
}

template <typename Unit>
uint8_t* transcode_scalar(uint8_t* out, const Unit* units, size_t length) {
  size_t i = 0;
  while (i < length) {
    uint32_t u = units[i];
    if (u < 0x80) {
      uint64_t word;
      if (i + 8 <= length && clean_ascii8(units + i, &word)) {
        std::memcpy(out, &word, 8);
        out += 8;
        i += 8;
        continue;
      }
      if (needs_escape_table[u]) {
        uint64_t w = escape_text_table[u];
        std::memcpy(out, &w, 8);
        out += w >> 56;
      } else {
        *out++ = static_cast<uint8_t>(u);
      }
    } else if (u < 0x800) {
      out[0] = static_cast<uint8_t>(0xC0 | (u >> 6));
      out[1] = static_cast<uint8_t>(0x80 | (u & 0x3F));
      out += 2;
    } else if (u <= 0xFFFF) {
      if (u >= 0xD800 && u <= 0xDFFF) return nullptr;
      out[0] = static_cast<uint8_t>(0xE0 | (u >> 12));
      out[1] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
      out[2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
      out += 3;
    } else {
      out[0] = static_cast<uint8_t>(0xF0 | (u >> 18));
      out[1] = static_cast<uint8_t>(0x80 | ((u >> 12) & 0x3F));
      out[2] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
      out[3] = static_cast<uint8_t>(0x80 | (u & 0x3F));
      out += 4;
    }
    ++i;
  }
  return out;
}

}  // namespace

uint8_t* utf8_from_ucs1_scalar(uint8_t* dst, const uint8_t* src, size_t n) {
  return transcode_scalar(dst, src, n);
}
uint8_t* utf8_from_ucs2_scalar(uint8_t* dst, const uint16_t* src, size_t n) {
  return transcode_scalar(dst, src, n);
}
uint8_t* utf8_from_ucs4_scalar(uint8_t* dst, const uint32_t* src, size_t n) {
  return transcode_scalar(dst, src, n);
}

}  // namespace quelm
