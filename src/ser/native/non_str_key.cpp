// The non-str key writer. Keys are written as JSON strings: words and numbers between
// quotes, float keys in Python's repr layout (which differs from the value layout at the
// exponent -5 and in the two-digit exponent padding), native keys through their writers.
#include "ser/native/non_str_key.h"

#include <cstring>

#include "ser/dumps_options.h"
#include "core/owned_ref.h"
#include "core/startup_records.h"
#include "ser/native/exact_type_writers.h"
#include "ser/native/type_cache.h"
#include "ser/float_writer.h"
#include "ser/int_writer.h"
#include "ser/kernels/shortest_double.h"
#include "ser/str_writer.h"

namespace quelm {

namespace {

struct NativeKeyResult {
  bool handled;
  uint8_t* cursor;
};

uint8_t* write_quoted_word(Serializer& ser, uint8_t* cursor, const char* word, uint32_t len) {
  cursor = ensure_room(ser, cursor, len + 2);
  if (cursor == nullptr) return nullptr;
  cursor[0] = '"';
  std::memcpy(cursor + 1, word, len);
  cursor[len + 1] = '"';
  return cursor + len + 2;
}

NativeKeyResult write_native_key(Serializer& ser, uint8_t* cursor, PyObject* key, uint32_t nested) {
  PyTypeObject* t = Py_TYPE(key);
  if (write_by_exact_native_type(ser, &cursor, key, t)) return {true, cursor};
  if (nested) return {false, nullptr};
  if ((ser.passthrough & PASSTHROUGH_ENUM) != 0 || !is_enum_member_type(t))
    return {false, nullptr};
  if (!ser.guarded && (type_info_flags(t, true, false) & type_flag_plain_enum) == 0) {
    set_encode_error(ser, EncodeErrorKind::NeedsGuardedMode);
    return {true, nullptr};
  }
  OwnedRef value;
  {
    OwnedRef held = OwnedRef::from_borrowed(key);
    value.reset(PyObject_GetAttr(key, interned_names.value));
  }
  if (!value) {
    set_encode_error(ser, EncodeErrorKind::ExceptionPending);
    return {true, nullptr};
  }
  return {true, write_non_str_key(ser, cursor, value.get(), 1)};
}

uint8_t* write_float_key(Serializer& ser, uint8_t* cursor, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  if (((bits >> 52) & 0x7FF) == 0x7FF) {
    if ((bits << 12) != 0) return write_quoted_word(ser, cursor, "NaN", 3);
    if (bits >> 63) return write_quoted_word(ser, cursor, "-Infinity", 9);
    return write_quoted_word(ser, cursor, "Infinity", 8);
  }
  cursor = ensure_room(ser, cursor, 34);
  if (cursor == nullptr) return nullptr;
  cursor[0] = '"';
  uint8_t* end = write_float_repr(cursor + 1, v);
  *end = '"';
  return end + 1;
}

}  // namespace

uint8_t* write_float_repr(uint8_t* out, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  if ((bits << 1) == 0) {  // 0.0 or -0.0, sign kept
    uint8_t* p = out;
    if (bits >> 63) *p++ = '-';
    std::memcpy(p, "0.0", 3);
    return p + 3;
  }
  // The value layout of the magnitude, then Python's layout where the two differ.
  uint8_t text[40];
  uint8_t* text_end = write_shortest_double(text, v < 0 ? -v : v);
  const uint32_t n = static_cast<uint32_t>(text_end - text);
  uint8_t* p = out;
  if (bits >> 63) *p++ = '-';

  const void* e_pos = std::memchr(text, 'e', n);
  uint32_t before_point = 0;
  while (before_point < n && text[before_point] != '.' && text[before_point] != 'e') ++before_point;
  if (e_pos == nullptr && !(n >= 5 && std::memcmp(text, "0.000", 5) == 0) && before_point <= 16) {
    std::memcpy(p, text, n);
    return p + n;
  }

  // Lay the digits out again by Python's rule (exponent for D >= 17 or D <= -4).
  const uint32_t mantissa_end =
      e_pos != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(e_pos) - text) : n;
  int32_t exponent = 0;
  if (e_pos != nullptr) {
    uint32_t i = mantissa_end + 1;
    bool negative = text[i] == '-';
    if (text[i] == '-' || text[i] == '+') ++i;
    for (; i < n; ++i) exponent = exponent * 10 + (text[i] - '0');
    if (negative) exponent = -exponent;
  }
  uint8_t digits[24];
  uint32_t count = 0;
  int32_t int_digits = 0;    // digits before the '.'
  int32_t lead_zeros = 0;    // zeros between '.' and the first significant digit
  bool seen_point = false, seen_significant = false;
  for (uint32_t i = 0; i < mantissa_end; ++i) {
    uint8_t ch = text[i];
    if (ch == '.') {
      seen_point = true;
      continue;
    }
    if (!seen_point) ++int_digits;
    if (ch == '0' && !seen_significant) {
      if (seen_point) ++lead_zeros;
      continue;
    }
    seen_significant = true;
    digits[count++] = ch;
  }
  // An integer part of zeros only counts as no digits before the point.
  bool integer_part_zero = true;
  for (uint32_t i = 0; i < mantissa_end && text[i] != '.'; ++i)
    if (text[i] != '0') integer_part_zero = false;
  while (count > 1 && digits[count - 1] == '0') --count;
  if (count == 0) digits[count++] = '0';
  int32_t d = (integer_part_zero ? -lead_zeros : int_digits) + exponent;

  if (d >= 17 || d <= -4) {
    *p++ = digits[0];
    if (count > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, count - 1);
      p += count - 1;
    }
    int32_t x = d - 1;
    *p++ = 'e';
    *p++ = x < 0 ? '-' : '+';
    uint32_t a = static_cast<uint32_t>(x < 0 ? -x : x);
    if (a > 99) *p++ = static_cast<uint8_t>('0' + a / 100);
    *p++ = static_cast<uint8_t>('0' + a / 10 % 10);
    *p++ = static_cast<uint8_t>('0' + a % 10);
    return p;
  }
  if (d >= 1) {
    uint32_t ud = static_cast<uint32_t>(d);
    if (count <= ud) {
      std::memcpy(p, digits, count);
      std::memset(p + count, '0', ud - count);
      p += ud;
      std::memcpy(p, ".0", 2);
      return p + 2;
    }
    std::memcpy(p, digits, ud);
    p += ud;
    *p++ = '.';
    std::memcpy(p, digits + ud, count - ud);
    return p + (count - ud);
  }
  *p++ = '0';
  *p++ = '.';
  std::memset(p, '0', static_cast<size_t>(-d));
  p += -d;
  std::memcpy(p, digits, count);
  return p + count;
}

uint8_t* write_non_str_key(Serializer& ser, uint8_t* cursor, PyObject* key, uint32_t nested) {
  PyTypeObject* t = Py_TYPE(key);
  if (t == &PyBool_Type) {
    if (key == Py_True) return write_quoted_word(ser, cursor, "true", 4);
    return write_quoted_word(ser, cursor, "false", 5);
  }
  if (key == Py_None) return write_quoted_word(ser, cursor, "null", 4);
  if (PyType_FastSubclass(t, Py_TPFLAGS_LONG_SUBCLASS)) {
    cursor = ensure_room(ser, cursor, 1);
    if (cursor == nullptr) return nullptr;
    *cursor = '"';
    cursor = write_int(ser, cursor + 1, key);
    if (cursor == nullptr) return nullptr;
    cursor = ensure_room(ser, cursor, 1);
    if (cursor == nullptr) return nullptr;
    *cursor = '"';
    return cursor + 1;
  }
  if (t == &PyFloat_Type || PyType_IsSubtype(t, &PyFloat_Type))
    return write_float_key(ser, cursor, PyFloat_AS_DOUBLE(key));
  if (PyType_FastSubclass(t, Py_TPFLAGS_UNICODE_SUBCLASS)) return write_str(ser, cursor, key);

  bool refreshed = !type_cache.complete;
  if (refreshed) refresh_type_cache(false);
  NativeKeyResult r = write_native_key(ser, cursor, key, nested);
  if (r.handled) return r.cursor;
  // Not handled: no writer ran, so no Python code ran since that refresh.
  if (refresh_after_native_miss(refreshed)) {
    r = write_native_key(ser, cursor, key, nested);
    if (r.handled) return r.cursor;
  }
  set_encode_error_with_object(ser, EncodeErrorKind::UnsupportedDictKey, key);
  return nullptr;
}

}  // namespace quelm
