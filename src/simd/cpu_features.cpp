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

CpuFeatureFlags cpu_features_from(const CpuidReport& r) {
  CpuFeatureFlags flags = {0, 0};
  const bool osxsave = (r.leaf1_ecx >> 27) & 1;
  const bool avx = (r.leaf1_ecx >> 28) & 1;
  const bool pclmul = (r.leaf1_ecx >> 1) & 1;
  if (!osxsave || !avx) return flags;
  const bool ymm_saved = (r.xcr0 & 0x6) == 0x6;                // SSE and AVX state
  const bool zmm_saved = ymm_saved && (r.xcr0 & 0xE0) == 0xE0;  // opmask, ZMM0-15 high, ZMM16-31
  const bool avx2 = (r.leaf7_ebx >> 5) & 1;
  const bool bmi1 = (r.leaf7_ebx >> 3) & 1;
  const bool bmi2 = (r.leaf7_ebx >> 8) & 1;
  const bool lzcnt = (r.ext_leaf1_ecx >> 5) & 1;
  const bool avx512f = (r.leaf7_ebx >> 16) & 1;
  const bool avx512bw = (r.leaf7_ebx >> 30) & 1;
  const bool avx512vl = (r.leaf7_ebx >> 31) & 1;
  // The AVX2 and AVX-512 kernels are built with the bit-manipulation and carry-less multiply
  // instructions as well, which the compiler may use anywhere in them: a processor (or a
  // virtual machine) that hides one of them gets the baseline kernels.
  flags.avx2 = ymm_saved && avx2 && bmi1 && bmi2 && lzcnt && pclmul;
  flags.avx512 = zmm_saved && avx512f && avx512bw && avx512vl;
  return flags;
}

CpuFeatureFlags detect_cpu_features() {
  CpuidReport report = {0, 0, 0, 0};
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return cpu_features_from(report);
  report.leaf1_ecx = ecx;
  if ((ecx >> 27) & 1) report.xcr0 = read_xcr0();  // xgetbv faults without OSXSAVE
  if (__get_cpuid_max(0, nullptr) >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    report.leaf7_ebx = ebx;
  }
  if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx)) report.ext_leaf1_ecx = ecx;
  return cpu_features_from(report);
}

}  // namespace quelm
