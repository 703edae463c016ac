// The out-of-line half of number reading: the slow path with the grammar's messages, big
// integers through the interpreter, the full decimal conversion and float overflow.
#include "parser/number_reading.h"

#include <cmath>
#include <cstring>

#include "parser/kernels/decimal_to_double.h"
#include "parser/kernels/number_scan.h"
#include "parser/lenient_mode.h"

namespace quelm {

namespace {

inline PyObject* new_or_out_of_memory(Deserializer& d, PyObject* value) {
  if (value == nullptr) set_out_of_memory_error(d);
  return value;
}

}  // namespace

PyObject* parse_number_slow(Deserializer& d, uint64_t start) {
  // A token within the window's reach of the end that is not a short int (parse_number_fast
  // has read those): the fast scanner settles most of them on a zero-padded copy of the rest
  // of the input (the zeros end a token as the NUL at data[len] does, so it gives the same
  // token and value).
  if (start + number_fast_path_window > d.len) {
    alignas(16) uint8_t rest[number_fast_path_window] = {};
    std::memcpy(rest, d.data + start, d.len - start);
    const FastNumber f = scan_number_fast<false>(rest);
    if (f.kind != FastNumberKind::Slow) {
      d.pos = start + static_cast<uint64_t>(f.end - rest);
      return new_or_out_of_memory(d, f.kind == FastNumberKind::Int
                                         ? PyLong_FromLongLong(f.int_value)
                                         : PyFloat_FromDouble(f.float_value));
    }
  }
  const NumberScan r = scan_number_slow(d.data, d.len, start);
  switch (r.kind) {
    case NumberScanKind::Error:
      switch (r.error) {
        case NumberScanError::NoDigitAfterSign:
          if (d.lenient && r.negative) {
            PyObject* out = nullptr;
            LenientLiteral m = parse_lenient_literal(d, r.end, LiteralStart::AfterMinus, &out);
            if (m == LenientLiteral::Matched) return out;
            if (m == LenientLiteral::Failed) return nullptr;
          }
          set_error_at_pos(d, r.end, decode_msg::no_digit_after_sign);
          break;
        case NumberScanError::LeadingZero:
          set_parse_error(d, decode_msg::leading_zero, r.end);
          break;
        case NumberScanError::NoFractionDigit:
          set_error_at_pos(d, r.end, decode_msg::no_fraction_digit);
          break;
        case NumberScanError::NoExponentDigit:
        case NumberScanError::None:
          set_error_at_pos(d, r.end, decode_msg::no_exponent_digit);
          break;
      }
      return nullptr;
    case NumberScanKind::Int:
      d.pos = r.end;
      return new_or_out_of_memory(d, PyLong_FromLongLong(r.int_value));
    case NumberScanKind::UInt:
      d.pos = r.end;
      return new_or_out_of_memory(d, PyLong_FromUnsignedLongLong(r.uint_value));
    case NumberScanKind::BigInt:
      d.pos = r.end;
      return parse_big_integer(d, start, r.end);
    case NumberScanKind::Float:
      d.pos = r.end;
      return new_or_out_of_memory(d, PyFloat_FromDouble(r.float_value));
    case NumberScanKind::FloatOverflow:
      d.pos = r.end;
      return handle_float_overflow(d, r.negative, start);
    case NumberScanKind::FullConversion:
      d.pos = r.end;
      return parse_float_token(d, start, r.end);
  }
  return nullptr;  // not reached
}

namespace {

// Is the pending exception the interpreter's refusal of a digit string above
// sys.get_int_max_str_digits()? It is an exact ValueError with a fixed opening.
bool is_int_digit_limit_error() {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  bool matches = false;
  if (type == PyExc_ValueError) {
    PyErr_NormalizeException(&type, &value, &traceback);
    PyObject* text = value != nullptr ? PyObject_Str(value) : nullptr;
    if (text != nullptr) {
      static const char opening[] = "Exceeds the limit (";
      const Py_ssize_t n = sizeof opening - 1;
      Py_ssize_t size = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
      matches = utf8 != nullptr && size >= n && std::memcmp(utf8, opening, n) == 0;
      Py_DECREF(text);
    }
    if (PyErr_Occurred()) PyErr_Clear();  // from reading the message: judged as no match
  }
  PyErr_Restore(type, value, traceback);
  return matches;
}

}  // namespace

PyObject* parse_big_integer(Deserializer& d, uint64_t start, uint64_t end) {
  const uint8_t* text = d.data + start;
  const size_t n = end - start;
  // Twenty digits may still fit in 64 unsigned bits.
  if (n == 20 && text[0] != '-') {
    uint64_t value = 0;
    bool overflow = false;
    for (size_t i = 0; i < n; ++i) {
      overflow |= __builtin_mul_overflow(value, 10, &value);
      overflow |= __builtin_add_overflow(value, static_cast<uint64_t>(text[i] - '0'), &value);
    }
    if (!overflow) return new_or_out_of_memory(d, PyLong_FromUnsignedLongLong(value));
  }
  // The interpreter's conversion wants a NUL-terminated copy.
  char small[128];
  char* buffer = n < sizeof small ? small : static_cast<char*>(PyMem_Malloc(n + 1));
  if (buffer == nullptr) {
    set_out_of_memory_error(d);
    return nullptr;
  }
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  PyObject* value = PyLong_FromString(buffer, nullptr, 10);
  if (buffer != small) PyMem_Free(buffer);
  if (value == nullptr) {
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) {
      set_out_of_memory_error(d);
    } else if (is_int_digit_limit_error()) {
      PyErr_Clear();
      set_parse_error(d, decode_msg::int_digit_limit, start);
    } else {
      // Since 3.12 long digit strings are converted by Python code, which can raise anything
      // (KeyboardInterrupt from a signal handler, an error from a profile hook): it propagates.
      set_parse_error(d, decode_msg::exception_pending, d.pos);
    }
  }
  return value;
}

PyObject* parse_float_token(Deserializer& d, uint64_t start, uint64_t end) {
  const DecimalConversion c = convert_decimal_to_double(d.data + start, d.data + end);
  if (!c.accepted) {
    set_parse_error(d, decode_msg::invalid_number, start);
    return nullptr;
  }
  if (std::isinf(c.value) && !d.lenient) {
    set_parse_error(d, decode_msg::float_infinity, start);
    return nullptr;
  }
  return new_or_out_of_memory(d, PyFloat_FromDouble(c.value));
}

PyObject* handle_float_overflow(Deserializer& d, bool negative, uint64_t start) {
  if (!d.lenient) {
    set_parse_error(d, decode_msg::float_infinity, start);
    return nullptr;
  }
  return new_or_out_of_memory(d, PyFloat_FromDouble(negative ? -HUGE_VAL : HUGE_VAL));
}

}  // namespace quelm
