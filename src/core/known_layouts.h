// The interpreter versions whose object layouts the direct reads and writes of object
// internals were written for: 3.10 to 3.13. Built against any other version, every such
// place takes the public API instead, so an unknown layout is never misread.
#pragma once
#include <Python.h>

// QUELM_PUBLIC_API_ONLY forces the public paths on a known version too (to test them).
#if PY_VERSION_HEX >= 0x030A0000 && PY_VERSION_HEX < 0x030E0000 && !defined(QUELM_PUBLIC_API_ONLY)
#define QUELM_KNOWN_LAYOUTS 1
#else
#define QUELM_KNOWN_LAYOUTS 0
#endif
