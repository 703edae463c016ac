// Reading JSON strings into str objects of the narrowest storage kind. The escape-free fast
// path is performed in place at every value position and in the key path; strings with a
// backslash go out of line to parse_escaped_string, which decodes into the StringScratch.
#pragma once
#include <Python.h>
#include <smmintrin.h>

#include <cstring>

#include "core/known_layouts.h"
#include "parser/decode_errors.h"
#include "parser/reader_state.h"
#include "simd/escape_copy.h"

namespace quelm {

// A new str from n bytes of valid UTF-8 (null when it cannot be allocated; nothing recorded).
PyObject* new_str_from_valid_utf8(const uint8_t* data, size_t n);

// A new str from n bytes that were not validated: null with *invalid set when they are not
// valid UTF-8, null with *invalid clear when the str cannot be allocated (nothing recorded).
PyObject* new_str_from_unchecked_utf8(const uint8_t* data, size_t n, bool* invalid);

// start: just after the opening quote; backslash: the first backslash; non_ascii: of the
// bytes before it. Leaves the cursor after the closing quote.
[[gnu::noinline]] PyObject* parse_escaped_string(Deserializer& d, uint64_t start,
                                                 uint64_t backslash, bool non_ascii);

// A new str from PyUnicode_New(n, 127) is compact ASCII: its characters follow the header.
[[gnu::always_inline]] inline PyObject* new_ascii_str(const uint8_t* data, size_t n) {
#if QUELM_DIRECT_OBJECTS
  // What PyUnicode_New(n, 127) makes for n > 0 (the empty str is the shared one).
  if (__builtin_expect(n != 0, 1)) {
    PyASCIIObject* a =
        static_cast<PyASCIIObject*>(PyObject_Malloc(sizeof(PyASCIIObject) + n + 1));
    if (__builtin_expect(a == nullptr, 0)) return PyErr_NoMemory();
    a->ob_base.ob_refcnt = 1;
    a->ob_base.ob_type = &PyUnicode_Type;
    a->length = static_cast<Py_ssize_t>(n);
    a->hash = -1;
    a->state = {};
    a->state.kind = PyUnicode_1BYTE_KIND;
    a->state.compact = 1;
    a->state.ascii = 1;
#if PY_VERSION_HEX < 0x030C0000
    a->state.ready = 1;
    a->wstr = nullptr;
#endif
    uint8_t* chars = reinterpret_cast<uint8_t*>(a + 1);
    memcpy(chars, data, n);
    chars[n] = 0;
    return reinterpret_cast<PyObject*>(a);
  }
#endif
  PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
  if (__builtin_expect(s != nullptr, 1)) {
#if QUELM_KNOWN_LAYOUTS
    memcpy(reinterpret_cast<PyASCIIObject*>(s) + 1, data, n);
#else
    memcpy(PyUnicode_DATA(s), data, n);
#endif
  }
  return s;
}

struct StringScan {
  uint64_t stop;   // first quote, backslash or byte below 0x20 (len at the latest: data[len] is NUL)
  bool non_ascii;  // some byte before the stop is 0x80 or above
};

[[gnu::always_inline]] inline uint32_t string_stop_mask16(__m128i v) {
  return escape_lane_mask16(v);  // the bytes that escaping would change
}

[[gnu::always_inline]] inline bool is_string_stop(uint8_t c) {
  return c == '"' || c == '\\' || c < 0x20;
}

[[gnu::always_inline]] inline StringScan scan_string(const uint8_t* data, uint64_t len,
                                                     uint64_t p) {
  uint32_t top = 0;
  while (p + 16 <= len) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p));
    uint32_t stops = string_stop_mask16(v);
    uint32_t high = static_cast<uint32_t>(_mm_movemask_epi8(v));
    if (stops != 0) {
      unsigned i = static_cast<unsigned>(__builtin_ctz(stops));
      top |= high & ((1u << i) - 1);
      return StringScan{p + i, top != 0};
    }
    top |= high;
    p += 16;
  }
  uint8_t c;
  while (!is_string_stop(c = data[p])) {  // stops at the NUL at len at the latest
    top |= c & 0x80;
    ++p;
  }
  return StringScan{p, top != 0};
}

// The string of bytes data[start, start + n) with no escape; `cursor` is the position after
// its closing quote (where an allocation failure is recorded).
[[gnu::always_inline]] inline PyObject* finish_plain_string(Deserializer& d, uint64_t cursor,
                                                            uint64_t start, size_t n,
                                                            bool non_ascii) {
  PyObject* s;
  if (__builtin_expect(!non_ascii, 1)) {
    s = new_ascii_str(d.data + start, n);
  } else if (d.input_valid_utf8) {
    s = new_str_from_valid_utf8(d.data + start, n);
  } else {
    bool invalid;
    s = new_str_from_unchecked_utf8(d.data + start, n, &invalid);
    if (invalid) {
      set_parse_error(d, decode_msg::invalid_utf8, start);
      return nullptr;
    }
  }
  if (__builtin_expect(s == nullptr, 0)) {
    d.pos = cursor;
    set_out_of_memory_error(d);
  }
  return s;
}

// The string fast path: cursor on the opening quote; a new str or null (error recorded).
[[gnu::always_inline]] inline PyObject* read_string(Deserializer& d, Cursor& c) {
  uint64_t start = c.pos + 1;
  StringScan scan = scan_string(c.data, c.len, start);
  uint8_t ch = c.data[scan.stop];
  if (__builtin_expect(ch == '"', 1)) {
    c.pos = scan.stop + 1;
    return finish_plain_string(d, c.pos, start, scan.stop - start, scan.non_ascii);
  }
  if (ch == '\\') {
    d.pos = c.pos;
    PyObject* s = parse_escaped_string(d, start, scan.stop, scan.non_ascii);
    c.pos = d.pos;
    return s;
  }
  set_string_scan_error(d, scan.stop);
  return nullptr;
}

}  // namespace quelm
