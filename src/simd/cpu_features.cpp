// Processor feature detection from CPUID, including whether the OS saves the wide registers
// (XCR0): a processor may report AVX2 or AVX-512 that the OS has not enabled.
#include "simd/cpu_features.h"

#include <cpuid.h>

namespace quelm {

static uint64_t read_xcr0() {
  uint32_t eax, edx;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<uint64_t>(edx) << 32) | eax;
}

CpuFeatureFlags detect_cpu_features() {
  CpuFeatureFlags flags = {0, 0};
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return flags;
  const bool osxsave = (ecx >> 27) & 1;
  const bool avx = (ecx >> 28) & 1;
  const bool pclmul = (ecx >> 1) & 1;
  if (!osxsave || !avx) return flags;
  const uint64_t xcr0 = read_xcr0();
  const bool ymm_saved = (xcr0 & 0x6) == 0x6;            // SSE and AVX state
  const bool zmm_saved = ymm_saved && (xcr0 & 0xE0) == 0xE0;  // opmask, ZMM0-15 high, ZMM16-31
  if (__get_cpuid_max(0, nullptr) < 7) return flags;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  const bool avx2 = (ebx >> 5) & 1;
  const bool avx512f = (ebx >> 16) & 1;
  const bool avx512bw = (ebx >> 30) & 1;
  const bool avx512vl = (ebx >> 31) & 1;
  // The AVX2 and AVX-512 kernels also use the carry-less multiply (every such processor
  // has it).
  flags.avx2 = ymm_saved && avx2 && pclmul;
  flags.avx512 = zmm_saved && avx512f && avx512bw && avx512vl;
  return flags;
}

}  // namespace quelm
