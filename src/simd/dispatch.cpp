// select_isa_level: the choice of every kernel's variant, from one feature record.
#include "simd/dispatch.h"

#include <cstring>

#include "simd/indent_pass_isa.h"
#include "simd/utf8_transcode_isa.h"

namespace quelm {

// The record starts with the SSE variants and every inline flag at zero, so any kernel call made
// before select_isa_level runs takes the baseline code.
SimdDispatch simd_dispatch = {IsaLevel::sse, 0, 0, 0,
                              &unescape_blocks_sse2, &indent_compact_json_sse,
                              &utf8_from_ucs1_sse, &utf8_from_ucs2_sse, &utf8_from_ucs4_sse};

// AVX-512 is granted only together with AVX2, because that level also turns on the AVX2 inline
// routes; flags {avx512 = 1, avx2 = 0} give sse.
IsaLevel highest_isa_level(CpuFeatureFlags available) {
  if (available.avx512 && available.avx2) return IsaLevel::avx512;
  if (available.avx2) return IsaLevel::avx2;
  return IsaLevel::sse;
}

IsaLevel select_isa_level(CpuFeatureFlags available, IsaLevel ceiling) {
  IsaLevel level = highest_isa_level(available);
  // The ceiling can only lower the level, by the enum's order: a processor at avx2 with ceiling
  // avx512 stays at avx2.
  if (ceiling < level) level = ceiling;
  const bool avx2 = level >= IsaLevel::avx2;
  const bool avx512 = level >= IsaLevel::avx512;
  // Every field of a local record is set, then stored into simd_dispatch in one assignment.
  SimdDispatch d;
  d.level = level;
  d.escape_avx512 = avx512;
  d.escape_avx2 = avx2;
  d.scan_avx2 = avx2;
  // Unescaping has no AVX-512 variant, so the avx512 level uses the AVX2 one.
  d.unescape_blocks = avx2 ? &unescape_blocks_avx2 : &unescape_blocks_sse2;
  d.indent_pass = avx512 ? &indent_compact_json_avx512
                 : avx2   ? &indent_compact_json_avx2
                          : &indent_compact_json_sse;
  d.utf8_from_ucs1 = avx512 ? &utf8_from_ucs1_avx512
                   : avx2   ? &utf8_from_ucs1_avx2
                            : &utf8_from_ucs1_sse;
  d.utf8_from_ucs2 = avx512 ? &utf8_from_ucs2_avx512
                   : avx2   ? &utf8_from_ucs2_avx2
                            : &utf8_from_ucs2_sse;
  d.utf8_from_ucs4 = avx512 ? &utf8_from_ucs4_avx512
                   : avx2   ? &utf8_from_ucs4_avx2
                            : &utf8_from_ucs4_sse;
  simd_dispatch = d;
  return level;
}

// The match is exact and case-sensitive; on false *level is left unchanged.
bool isa_level_from_name(const char* name, IsaLevel* level) {
  static const struct {
    const char* name;
    IsaLevel level;
  } names[] = {{"sse", IsaLevel::sse}, {"avx2", IsaLevel::avx2}, {"avx512", IsaLevel::avx512}};
  for (const auto& entry : names) {
    if (std::strcmp(name, entry.name) == 0) {
      *level = entry.level;
      return true;
    }
  }
  return false;
}

}  // namespace quelm
