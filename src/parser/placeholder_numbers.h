// TEMPORARY stand-in for the number reader until parser/number_reading.h lands: reads the
// number grammar with its exact messages and converts through the interpreter
// (PyLong_FromString, PyOS_string_to_double). Slow but exact.
#pragma once
#include <Python.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "parser/decode_errors.h"
#include "parser/lenient_mode.h"
#include "parser/reader_state.h"

namespace quelm {

// The token is read with explicit bounds tests through digit(), so it does not depend on a NUL
// after the input. The read stops at the first grammar error with its message. Examples: "-x"
// fails at start + 1 with no_digit_after_sign, "01" fails at start with leading_zero, and "1.e5"
// fails at the 'e' with no_fraction_digit.
[[gnu::noinline]] inline PyObject* parse_number_slow(Deserializer& d, uint64_t start) {
  const uint8_t* s = d.data;
  auto digit = [&](uint64_t p) { return p < d.len && s[p] >= '0' && s[p] <= '9'; };
  bool negative = s[start] == '-';
  uint64_t p = start + negative;
  if (!digit(p)) {
    if (d.lenient && negative) {
      PyObject* out = nullptr;
      // In lenient mode a '-' without a digit may begin "-Infinity". Any result other than Matched
      // or Failed falls through to the strict error.
      LenientLiteral r = parse_lenient_literal(d, p, true, &out);
      if (r == LenientLiteral::Matched) return out;
      if (r == LenientLiteral::Failed) return nullptr;
    }
    set_error_at_pos(d, p, decode_msg::no_digit_after_sign);
    return nullptr;
  }
  if (s[p] == '0' && digit(p + 1)) {
    set_parse_error(d, decode_msg::leading_zero, start);
    return nullptr;
  }
  while (digit(p)) ++p;
  bool is_float = false;
  if (p < d.len && s[p] == '.') {
    is_float = true;
    ++p;
    if (!digit(p)) {
      set_error_at_pos(d, p, decode_msg::no_fraction_digit);
      return nullptr;
    }
    while (digit(p)) ++p;
  }
  if (p < d.len && (s[p] == 'e' || s[p] == 'E')) {
    is_float = true;
    ++p;
    if (p < d.len && (s[p] == '+' || s[p] == '-')) ++p;
    if (!digit(p)) {
      set_error_at_pos(d, p, decode_msg::no_exponent_digit);
      return nullptr;
    }
    while (digit(p)) ++p;
  }
  // The cursor moves past the token before conversion, so the errors below give start explicitly.
  d.pos = p;
  std::string text(reinterpret_cast<const char*>(s + start), p - start);
  // Ints of any length go through PyLong_FromString. Any failure other than MemoryError is
  // reported as the digit limit.
  if (!is_float) {
    PyObject* v = PyLong_FromString(text.c_str(), nullptr, 10);
    if (v == nullptr) {
      if (PyErr_ExceptionMatches(PyExc_MemoryError)) {
        set_out_of_memory_error(d);
      } else {
        PyErr_Clear();
        set_parse_error(d, decode_msg::int_digit_limit, start);
      }
    }
    return v;
  }
  // With a null overflow_exception, overflowing text yields an infinite value instead of an error,
  // so -1.0 with an exception means the text was refused. Example: "1e400" becomes inf, which
  // strict mode then refuses.
  double x = PyOS_string_to_double(text.c_str(), nullptr, nullptr);
  if (x == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    set_parse_error(d, decode_msg::invalid_number, start);
    return nullptr;
  }
  if (std::isinf(x) && !d.lenient) {
    set_parse_error(d, decode_msg::float_infinity, start);
    return nullptr;
  }
  PyObject* v = PyFloat_FromDouble(x);
  if (v == nullptr) set_out_of_memory_error(d);
  return v;
}

// The in-place fast path of the dispatch sites; here it only hands over.
template <bool InlineEiselLemire = false>
[[gnu::always_inline]] inline PyObject* parse_number_fast(Deserializer& d) {
  // Every token is read from the current position by the full reader.
  return parse_number_slow(d, d.pos);
}

}  // namespace quelm
