// The shuffle rows of the table-driven UTF-8 transcoders (utf8_transcode_isa.h), built at
// compile time from their definition.
#include "simd/utf8_transcode_isa.h"

namespace quelm {
namespace {

// Each of the 8 units puts out byte 2k (its ASCII byte or lead byte), then byte 2k + 1 only when
// bit k of m is clear. For example, m = 0xFF gives 0, 2, ..., 14 with length 8, and m = 0 gives
// all 16 bytes with no 0x80 filler.
constexpr TranscodeRows make_two_byte_rows() {
  TranscodeRows t{};
  for (int m = 0; m < 256; ++m) {
    int len = 0;
    for (int k = 0; k < 8; ++k) {
      t.shuffle[m][len++] = static_cast<uint8_t>(2 * k);
      if (!((m >> k) & 1)) t.shuffle[m][len++] = static_cast<uint8_t>(2 * k + 1);
    }
    t.length[m] = static_cast<uint8_t>(len);
    for (int j = len; j < 16; ++j) t.shuffle[m][j] = 0x80;
  }
  return t;
}

// Unit k takes 1 + bit k of lo + 2 * bit k of hi bytes, starting at byte 4k of its lane. For
// example, index 0x21 (lo 1, hi 2) gives 2 + 3 + 1 + 1 = 7 bytes.
constexpr TranscodeRows make_quad_rows() {
  TranscodeRows t{};
  for (int index = 0; index < 256; ++index) {
    int lo = index & 15, hi = index >> 4;
    int len = 0;
    for (int k = 0; k < 4; ++k) {
      int bytes = 1 + ((lo >> k) & 1) + 2 * ((hi >> k) & 1);
      for (int b = 0; b < bytes; ++b) t.shuffle[index][len++] = static_cast<uint8_t>(4 * k + b);
    }
    t.length[index] = static_cast<uint8_t>(len);
    for (int j = len; j < 16; ++j) t.shuffle[index][j] = 0x80;
  }
  return t;
}

// Byte 15 is kept for the length. Because a row uses at most 12 bytes, bytes 12 to 14 always get
// 0x80.
constexpr TranscodeBmpRows make_bmp_rows() {
  TranscodeBmpRows t{};
  for (int m = 0; m < 256; ++m) {
    int len = 0;
    for (int k = 0; k < 4; ++k) {
      int bits = (m >> (2 * k)) & 3;
      uint8_t lane = static_cast<uint8_t>(4 * k);
      if (bits == 3) {
        t.row[m][len++] = lane;
      } else if (bits == 2) {
        t.row[m][len++] = lane + 3;
        t.row[m][len++] = lane + 1;
      } else {  // 0, and 1 which no unit gives
        // A bit value of 1 is treated like 0, so such a row still packs 3 bytes for that unit.
        t.row[m][len++] = lane + 2;
        t.row[m][len++] = lane + 3;
        t.row[m][len++] = lane + 1;
      }
    }
    for (int j = len; j < 15; ++j) t.row[m][j] = 0x80;
    t.row[m][15] = static_cast<uint8_t>(len);
  }
  return t;
}

// The pairs (low, high) give 1 to 4 bytes: (0,0) gives 1, (1,0) gives 2, (1,1) gives 3 and (0,1)
// gives 4. Indices run from bytes - 1 down to 0, so the lead byte, which sits highest, comes out
// first.
constexpr TranscodeQuadRows make_quad_rows_last_low() {
  TranscodeQuadRows t{};
  for (int index = 0; index < 256; ++index) {
    int lo = index & 15, hi = index >> 4;
    int len = 0;
    for (int k = 0; k < 4; ++k) {
      int low = (lo >> k) & 1, high = (hi >> k) & 1;
      int bytes = high ? 4 - low : 1 + low;
      for (int b = bytes - 1; b >= 0; --b)
        t.row[index].shuffle[len++] = static_cast<uint8_t>(4 * k + b);
    }
    t.row[index].length = static_cast<uint8_t>(len);
    for (int j = len; j < 16; ++j) t.row[index].shuffle[j] = 0x80;
  }
  return t;
}

}  // namespace

alignas(64) constexpr TranscodeRows transcode_two_byte_rows = make_two_byte_rows();
alignas(64) constexpr TranscodeRows transcode_quad_rows = make_quad_rows();
alignas(64) constexpr TranscodeBmpRows transcode_bmp_rows = make_bmp_rows();
alignas(64) constexpr TranscodeQuadRows transcode_quad_rows_last_low = make_quad_rows_last_low();

}  // namespace quelm
