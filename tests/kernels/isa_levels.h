// Runs a check once per instruction-set level this machine has, each forced through the
// dispatch override (select_isa_level), highest first; the machine's own level is selected
// again afterwards.
#pragma once
#include "simd/cpu_features.h"
#include "simd/dispatch.h"

template <typename F>
void for_each_isa_level(F f) {
  static const quelm::CpuFeatureFlags real = quelm::detect_cpu_features();
  const int top = static_cast<int>(quelm::highest_isa_level(real));
  for (int level = top; level >= 0; --level) {
    quelm::select_isa_level(real, static_cast<quelm::IsaLevel>(level));
    f(static_cast<quelm::IsaLevel>(level));
  }
  quelm::select_isa_level(real);
}
