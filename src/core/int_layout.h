// Direct reads of a small int's digits. 3.12 moved the digit count and sign from ob_size
// into long_value.lv_tag; one accessor per interpreter, chosen at compile time, is what the
// start-up probe tests and what the writers use, so the fast paths stay on for every version
// whose layout is known (3.10 to 3.13). Built against any other version the accessors read
// nothing and report more digits than any small int has, so the probe fails and every int
// takes the general path.
#pragma once
#include <Python.h>
#if PY_VERSION_HEX < 0x030B0000
#include <longintrepr.h>
#endif

#include <cstdint>

#include "core/known_layouts.h"

namespace quelm {

// Signed digit count: |n| digits, the sign of the value (0 for zero).
[[gnu::always_inline]] inline Py_ssize_t int_signed_digit_count(PyObject* obj) {
#if !QUELM_KNOWN_LAYOUTS
  (void)obj;
  return PY_SSIZE_T_MAX;
#elif PY_VERSION_HEX >= 0x030C0000
  uintptr_t tag = reinterpret_cast<PyLongObject*>(obj)->long_value.lv_tag;
  Py_ssize_t n = static_cast<Py_ssize_t>(tag >> 3);
  return (tag & 3) == 2 ? -n : n;  // sign bits: 0 positive, 1 zero, 2 negative
#else
  return Py_SIZE(obj);
#endif
}

// The 30-bit digits, least significant first.
[[gnu::always_inline]] inline const uint32_t* int_digits(PyObject* obj) {
#if !QUELM_KNOWN_LAYOUTS
  (void)obj;
  return nullptr;
#elif PY_VERSION_HEX >= 0x030C0000
  return reinterpret_cast<const uint32_t*>(reinterpret_cast<PyLongObject*>(obj)->long_value.ob_digit);
#else
  return reinterpret_cast<const uint32_t*>(reinterpret_cast<PyLongObject*>(obj)->ob_digit);
#endif
}

}  // namespace quelm
