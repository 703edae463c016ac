// The one place that picks each kernel's instruction-set variant. select_isa_level fills the
// record simd_dispatch from the processor's features, once, at module execution; every call
// site then follows the record and never looks at the processor itself.
//
// Hot short paths (escape_copy and count_escapes, the bounded copy of write_escaped_utf8,
// str_needs_escape, copy_and_check_units) test one byte of the record inline, where a call
// through a pointer would cost more than the kernel's work on a short string; the out-of-line
// kernels are called through the record's pointers.
//
// The override for tests: select_isa_level with a lower ceiling forces that level (never one
// above what the processor offers), so the kernel tests run every variant through the same
// wiring as the module, and the module's own test suite can force a level at import
// (QUELM_FORCE_ISA, read in module execution). Pure: no interpreter headers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "simd/cpu_features.h"
#include "simd/indent_pass.h"
#include "simd/unescape.h"

namespace quelm {

// Ordered: each level includes the ones below it.
enum class IsaLevel : uint8_t { sse = 0, avx2 = 1, avx512 = 2 };

struct SimdDispatch {
  IsaLevel level;
  // Tested inline.
  uint8_t escape_avx512;  // escape_copy and count_escapes take the AVX-512 kernels for every
                          // length; write_escaped_utf8 counts while copying (bounded copy)
  uint8_t escape_avx2;    // escape_copy takes the AVX2 kernel from 48 bytes
  uint8_t scan_avx2;      // str_needs_escape from 128 bytes and copy_and_check_units from
                          // 512 bytes take the AVX2 scans
  // Called through.
  UnescapeStop (*unescape_blocks)(const uint8_t* data, size_t len, uint8_t* out,
                                  size_t capacity, UnescapeState& state);
  bool (*indent_pass)(const uint8_t* in, size_t n, uint32_t indent, IndentedText* out);
  // UTF-8 from a str's code units (simd/utf8_transcode.h).
  uint8_t* (*utf8_from_ucs1)(uint8_t* dst, const uint8_t* src, size_t n);
  uint8_t* (*utf8_from_ucs2)(uint8_t* dst, const uint16_t* src, size_t n);
  uint8_t* (*utf8_from_ucs4)(uint8_t* dst, const uint32_t* src, size_t n);
};

// Holds the baseline (SSE) variants until select_isa_level runs.
extern SimdDispatch simd_dispatch;

// The highest level `available` supports.
IsaLevel highest_isa_level(CpuFeatureFlags available);

// Fills simd_dispatch for the highest level `available` supports, at most `ceiling`, and
// returns that level.
IsaLevel select_isa_level(CpuFeatureFlags available, IsaLevel ceiling = IsaLevel::avx512);

// "sse", "avx2", "avx512" -> the level; false for any other text.
bool isa_level_from_name(const char* name, IsaLevel* level);

}  // namespace quelm
