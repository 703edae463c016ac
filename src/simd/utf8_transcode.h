// Writing the code units of an interpreter str (1, 2 or 4 bytes each: Latin-1, UCS-2, UCS-4)
// as UTF-8 with the JSON escapes of escape_tables.h, straight into the output, without quotes.
//
// Contract of every kernel here, called as kernel(dst, units, n): writes the escaped UTF-8 of
// the n units from dst on and returns the position after the last byte written, or nullptr
// when a unit is a surrogate code point (0xD800-0xDFFF), which has no UTF-8: the caller then
// abandons what was written and leaves it to the interpreter's conversion, which raises.
// Kernels store whole vectors, so they may write up to kTranscodeSlack bytes past the
// returned position: the caller leaves 6 * n + kTranscodeSlack bytes of room at dst. They
// never read outside the n units. Every variant gives the bytes of the scalar one.
//
//   utf8_from_ucs{1,2,4}_scalar   unit by unit, 8 clean ASCII units per step (the reference)
//   utf8_from_ucs{1,2,4}_sse      blocks of 16 units: clean ASCII narrowed and stored, other
//                                 blocks packed by byte-shuffle rows (utf8_transcode_isa.h);
//                                 a block holding an escape, and the last 0 to 15 units, unit
//                                 by unit
//   ..._avx2, ..._avx512          the same with 32-byte packing (Latin-1: 32-unit blocks)
//   utf8_from_ucs{1,2,4}          the variant simd_dispatch (simd/dispatch.h) has chosen
//
// Pure: no interpreter headers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "simd/dispatch.h"
#include "simd/utf8_transcode_isa.h"

namespace quelm {

constexpr size_t kTranscodeSlack = 64;

inline uint8_t* utf8_from_ucs1(uint8_t* dst, const uint8_t* src, size_t n) {
  return simd_dispatch.utf8_from_ucs1(dst, src, n);
}
inline uint8_t* utf8_from_ucs2(uint8_t* dst, const uint16_t* src, size_t n) {
  return simd_dispatch.utf8_from_ucs2(dst, src, n);
}
inline uint8_t* utf8_from_ucs4(uint8_t* dst, const uint32_t* src, size_t n) {
  return simd_dispatch.utf8_from_ucs4(dst, src, n);
}

}  // namespace quelm
