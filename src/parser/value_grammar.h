// The recursive-descent core of loads: the value dispatch on the first byte of a value,
// literals, whitespace, arrays and objects built bottom-up from the shared ValueStack, and
// the nesting-depth guard. parse_value is performed in place at its three sites (top level,
// array elements, object values) with the string, number and literal fast paths expanded.
#pragma once
#include <Python.h>
#include <smmintrin.h>

#include <cstring>

#include "parser/decode_errors.h"
#include "parser/reader_state.h"
#include "parser/string_reading.h"
#include "parser/number_reading.h"

namespace quelm {

[[gnu::noinline]] PyObject* parse_array(Deserializer& d);
[[gnu::noinline]] PyObject* parse_object(Deserializer& d);

// The position after the whitespace at `pos`: 16 bytes at a time, then bytewise; len at the
// latest.
uint64_t skip_whitespace(const uint8_t* data, uint64_t len, uint64_t pos);

// 1024 nested containers are read; opening a 1025th fails.
inline constexpr uint32_t max_read_depth = 1024;

// Called with depth > stack_check_start just after it was incremented; true when an error
// was recorded.
[[gnu::cold]] [[gnu::noinline]] bool check_parse_depth(Deserializer& d);

// No value starts at the cursor: a lenient literal, or the error.
[[gnu::noinline]] PyObject* parse_lenient_literal_or_fail(Deserializer& d);

// The inline whitespace test every caller makes before skip_whitespace: most JSON has
// either no whitespace or a single space.
[[gnu::always_inline]] inline uint32_t whitespace_mask16(const uint8_t* p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i ws = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
      _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(~0x04))),
                     _mm_set1_epi8('\t')));
  return static_cast<uint32_t>(_mm_movemask_epi8(ws));
}

[[gnu::always_inline]] inline void skip_ws(Cursor& c) {
  uint8_t ch = c.data[c.pos];
  if (__builtin_expect(ch > 0x20, 1)) return;
  if (ch == ' ') {
    ++c.pos;
    if (__builtin_expect(c.data[c.pos] > 0x20, 1)) return;
  }
  // A line break and its indentation mostly end within the first two 16-byte blocks.
  if (__builtin_expect(c.pos + 16 <= c.len, 1)) {
    uint32_t mask = whitespace_mask16(c.data + c.pos);
    if (__builtin_expect(mask != 0xFFFF, 1)) {
      c.pos += static_cast<unsigned>(__builtin_ctz(~mask));
      return;
    }
    if (__builtin_expect(c.pos + 32 <= c.len, 1)) {
      mask = whitespace_mask16(c.data + c.pos + 16);
      if (__builtin_expect(mask != 0xFFFF, 1)) {
        c.pos += 16 + static_cast<unsigned>(__builtin_ctz(~mask));
        return;
      }
    }
  }
  c.pos = skip_whitespace(c.data, c.len, c.pos);
}

[[gnu::always_inline]] inline uint32_t load_u32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

inline constexpr uint32_t literal_word(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

// The three sites where parse_value is expanded. The array element site dispatches '-' with
// the digits and expands its own copy of the float conversion; the other two are alike.
enum class ValueSite { Document, ArrayElement, ObjectValue };

template <ValueSite Site>
[[gnu::always_inline]] inline PyObject* parse_value(Deserializer& d, Cursor& c) {
  constexpr bool array_site = Site == ValueSite::ArrayElement;
  const uint8_t* p = c.data + c.pos;
  PyObject* v;
  // In arrays '-' is dispatched as a digit ('-' + 3 is '0'): a case of its own is a branch
  // on the sign, which random signs (coordinates, measurements) mispredict. The empty asm
  // keeps the compiler from turning the mapping back into that branch.
  unsigned key = *p;
  if constexpr (array_site) {
    key += 3 * static_cast<unsigned>(key == '-');
    asm("" : "+r"(key));
  }
  switch (key) {
    case '"':
      return read_string(d, c);
    case '{':
      d.pos = c.pos;
      v = parse_object(d);
      c.pos = d.pos;
      return v;
    case '[':
      d.pos = c.pos;
      v = parse_array(d);
      c.pos = d.pos;
      return v;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return parse_number_fast<array_site>(d, c);
    case 't':
      if (__builtin_expect(c.pos + 4 <= c.len && load_u32(p) == literal_word("true"), 1)) {
        c.pos += 4;
        Py_INCREF(Py_True);
        return Py_True;
      }
      d.pos = c.pos;
      set_literal_error(d, "true");
      return nullptr;
    case 'f':
      if (__builtin_expect(
              c.pos + 5 <= c.len && load_u32(p + 1) == literal_word("alse"), 1)) {
        c.pos += 5;
        Py_INCREF(Py_False);
        return Py_False;
      }
      d.pos = c.pos;
      set_literal_error(d, "false");
      return nullptr;
    case 'n':
      if (__builtin_expect(c.pos + 4 <= c.len && load_u32(p) == literal_word("null"), 1)) {
        c.pos += 4;
        Py_INCREF(Py_None);
        return Py_None;
      }
      d.pos = c.pos;
      set_literal_error(d, "null");
      return nullptr;
    default:
      d.pos = c.pos;
      v = parse_lenient_literal_or_fail(d);
      c.pos = d.pos;
      return v;
  }
}

}  // namespace quelm
