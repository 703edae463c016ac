// copy_and_check_units: copies the code units of a str (kind 1, 2 or 4 bytes per unit) to
// a destination of the same kind and tells whether one of them needs JSON escaping (the
// rule of str_needs_escape). Texts of 512 bytes and more take the AVX2 copy-and-check
// kernels when simd_dispatch has chosen them (one pass, 128 bytes per block); otherwise the
// text is tested first and copied only when nothing needs escaping. Either way, on true the
// destination holds an unfinished copy that the caller overwrites. Inline: the dumps_str
// splice calls it once per deferred string.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/copy_and_check_isa.h"
#include "simd/dispatch.h"
#include "simd/needs_escape.h"

namespace quelm {

[[gnu::always_inline]] inline bool copy_and_check_units(uint32_t kind, const void* src,
                                                        void* dst, size_t length) {
  const size_t nbytes = length * kind;
  if (nbytes >= 512 && simd_dispatch.scan_avx2) {
    if (kind == 1) return copy_and_check_ucs1_avx2(src, dst, nbytes);
    if (kind == 2) return copy_and_check_ucs2_avx2(src, dst, nbytes);
    return copy_and_check_ucs4_avx2(src, dst, nbytes);
  }
  if (str_needs_escape(kind, src, length)) return true;
  std::memcpy(dst, src, nbytes);
  return false;
}

}  // namespace quelm
