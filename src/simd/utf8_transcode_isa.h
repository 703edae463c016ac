// Declarations of the vector variants of the UTF-8 transcoder (contract: utf8_transcode.h),
// one group per instruction set, and the shuffle tables they share. Plain declarations only,
// so that files of every instruction set can include it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quelm {

// The scalar reference (utf8_transcode_scalar.cpp), which the vector variants call for blocks
// with an escape and for their last units.
uint8_t* utf8_from_ucs1_scalar(uint8_t* dst, const uint8_t* src, size_t n);
uint8_t* utf8_from_ucs2_scalar(uint8_t* dst, const uint16_t* src, size_t n);
uint8_t* utf8_from_ucs4_scalar(uint8_t* dst, const uint32_t* src, size_t n);

#define QUELM_DECLARE_TRANSCODERS(isa)                                           \
  uint8_t* utf8_from_ucs1_##isa(uint8_t* dst, const uint8_t* src, size_t n);     \
  uint8_t* utf8_from_ucs2_##isa(uint8_t* dst, const uint16_t* src, size_t n);    \
  uint8_t* utf8_from_ucs4_##isa(uint8_t* dst, const uint32_t* src, size_t n);

QUELM_DECLARE_TRANSCODERS(sse)
QUELM_DECLARE_TRANSCODERS(avx2)    // AVX2 processors only
QUELM_DECLARE_TRANSCODERS(avx512)  // AVX-512 F, BW and VL only

#undef QUELM_DECLARE_TRANSCODERS

// Byte-shuffle rows that pack the used bytes of each lane of a vector, in lane order; a row's
// bytes past its length are 0x80 (zero lanes).
struct TranscodeRows {
  uint8_t shuffle[256][16];
  uint8_t length[256];
};
// 8 units below 0x800 in 16-bit lanes, each holding its 2-byte form (lead byte low) or, for
// an ASCII unit, the byte itself. Row m: bit k set when unit k is ASCII (1 byte kept).
extern const TranscodeRows transcode_two_byte_rows;
// 4 units in 32-bit lanes, each holding its 1- to 4-byte form (first byte low). Row
// lo | hi << 4, where unit k's byte count less one is bit k of lo plus twice bit k of hi.
extern const TranscodeRows transcode_quad_rows;
// 4 units up to 0xFFFF in 32-bit lanes, each holding its ASCII byte (or junk), its last byte
// 10xxxxxx, the lead byte of its 3-byte form and the byte before its last one, in that order.
// Row m: bits 2k and 2k + 1 of m set when unit k is ASCII, bit 2k + 1 alone when it is
// below 0x800 (2 bytes: the byte before the last is then its lead byte), neither for 3 bytes.
// A row packs at most 12 bytes; its byte 15 holds the length, so that one row offset finds
// both (the shuffle then leaves a junk byte at 15, past the packed ones).
struct TranscodeBmpRows {
  uint8_t row[256][16];
};
extern const TranscodeBmpRows transcode_bmp_rows;
// Rows for 4 units in 32-bit lanes that hold their forms last byte low (the lead byte at byte
// count less one), each unit's bytes taken from the highest used one down. Row lo | hi << 4,
// where bit k of lo is set when unit k is from 0x80 on and not from 0x10000 on, bit k of hi
// when it is from 0x800 on: 1 to 4 bytes for (0, 0), (1, 0), (1, 1), (0, 1), one compare
// pair fewer than a byte count. Each row shares 32 bytes with its length, so that one offset
// (row index * 32) finds both.
struct TranscodeQuadRow {
  uint8_t shuffle[16];
  uint8_t length;
  uint8_t unused[15];
};
struct TranscodeQuadRows {
  TranscodeQuadRow row[256];
};
extern const TranscodeQuadRows transcode_quad_rows_last_low;

}  // namespace quelm
