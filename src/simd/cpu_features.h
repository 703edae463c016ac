// What the processor offers, from its feature report and the OS's enabling of the wide
// registers. Plain C++ (no interpreter headers) so that kernel tests can use it too. Read once,
// at module execution, and handed to select_isa_level (simd/dispatch.h), which is the only
// reader.
#pragma once
#include <cstdint>

namespace quelm {

struct CpuFeatureFlags {
  uint8_t avx2;    // AVX2 and PCLMULQDQ reported and the OS saves the YMM state
  uint8_t avx512;  // AVX-512 F, BW and VL all reported and the OS saves the ZMM state
};

CpuFeatureFlags detect_cpu_features();

}  // namespace quelm
