// Direct reads of a str object's storage, per interpreter version: the ready state (gone in
// 3.12), compactness, ASCII-ness, kind, code units and the cached UTF-8 of compact strings.
// Where the layout is not known the public accessors serve, and no cached UTF-8 is seen.
#pragma once
#include <Python.h>

#include <cstdint>

#include "core/known_layouts.h"

namespace quelm {

[[gnu::always_inline]] inline bool str_is_ready(PyObject* s) {
#if PY_VERSION_HEX < 0x030C0000
  return PyUnicode_IS_READY(s);
#else
  (void)s;
  return true;
#endif
}

[[gnu::always_inline]] inline bool str_is_compact_ascii(PyObject* s) {
  return PyUnicode_IS_COMPACT_ASCII(s);
}

[[gnu::always_inline]] inline uint64_t str_length(PyObject* s) {
#if QUELM_KNOWN_LAYOUTS
  return static_cast<uint64_t>(reinterpret_cast<PyASCIIObject*>(s)->length);
#else
  return static_cast<uint64_t>(PyUnicode_GET_LENGTH(s));
#endif
}

// Characters of a compact ASCII str: right after the base header.
[[gnu::always_inline]] inline const uint8_t* compact_ascii_chars(PyObject* s) {
#if QUELM_KNOWN_LAYOUTS
  return reinterpret_cast<const uint8_t*>(reinterpret_cast<PyASCIIObject*>(s) + 1);
#else
  return static_cast<const uint8_t*>(PyUnicode_DATA(s));
#endif
}

// The cached UTF-8 of a compact non-ASCII str, or null when nothing is cached.
[[gnu::always_inline]] inline const uint8_t* compact_cached_utf8(PyObject* s, uint64_t* n) {
#if QUELM_KNOWN_LAYOUTS
  auto* c = reinterpret_cast<PyCompactUnicodeObject*>(s);
  *n = static_cast<uint64_t>(c->utf8_length);
  return reinterpret_cast<const uint8_t*>(c->utf8);
#else
  (void)s;
  *n = 0;
  return nullptr;
#endif
}

}  // namespace quelm
