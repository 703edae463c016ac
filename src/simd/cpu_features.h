// What the processor offers, from its feature report and the OS's enabling of the wide
// registers. Plain C++ (no interpreter headers) so that kernel tests can use it too. Read once,
// at module execution, and handed to select_isa_level (simd/dispatch.h), which is the only
// reader.
#pragma once
#include <cstdint>

namespace quelm {

struct CpuFeatureFlags {
  uint8_t avx2;    // AVX2, BMI1, BMI2, LZCNT and PCLMULQDQ reported, the OS saves the YMM state
  uint8_t avx512;  // AVX-512 F, BW and VL all reported and the OS saves the ZMM state
};

// The words of the processor's report that decide the flags (0 for a leaf it lacks).
struct CpuidReport {
  uint32_t leaf1_ecx;         // CPUID 1: OSXSAVE, AVX, PCLMULQDQ
  uint32_t leaf7_ebx;         // CPUID 7.0: AVX2, BMI1, BMI2, AVX-512 F/BW/VL
  uint32_t ext_leaf1_ecx;     // CPUID 0x80000001: LZCNT
  uint64_t xcr0;              // the register state the OS saves (read only with OSXSAVE)
};

CpuFeatureFlags cpu_features_from(const CpuidReport& report);
CpuFeatureFlags detect_cpu_features();

}  // namespace quelm
