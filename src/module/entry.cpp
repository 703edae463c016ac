// The import entry point. Compiled for plain x86-64 (no SSE4.1 and no POPCNT), so that on a
// processor without the build's baseline the import fails with ImportError instead of an
// illegal instruction.
#include <Python.h>

#include <cpuid.h>

namespace quelm {
extern PyModuleDef module_definition;
}

static bool cpu_has_baseline() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool ssse3 = (ecx >> 9) & 1;
  const bool sse41 = (ecx >> 19) & 1;
  const bool popcnt = (ecx >> 23) & 1;
  return ssse3 && sse41 && popcnt;
}

PyMODINIT_FUNC PyInit_quelm(void) {
  if (!cpu_has_baseline()) {
    PyErr_SetString(PyExc_ImportError,
                    "quelm needs a processor with SSE4.1, SSSE3 and POPCNT; this one lacks them");
    return nullptr;
  }
  return PyModuleDef_Init(&quelm::module_definition);
}
