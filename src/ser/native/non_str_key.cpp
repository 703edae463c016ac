// The non-str key writer. Keys are written as JSON strings: words and numbers between
// quotes, float keys in Python's repr layout (which differs from the value layout at the
// exponent -5 and in the two-digit exponent padding), native keys through their writers.
#include "ser/native/native_values.h"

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

// The text of Python's repr of a finite double at out (at most 32 bytes); returns the
// position after it.
uint8_t* write_float_repr(uint8_t* out, double v);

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
  if (!ser.guarded && (type_info_flags(t, PlainEnumTest::make, ClassifyIn::fast_walk) & type_flag_plain_enum) == 0) {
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
  if ((bits << 1) == 0) return write_shortest_double(out, v);  // "0.0" or "-0.0", as repr
  const ShortestDigits sd = shortest_digits(bits);
  *out = '-';
  out += bits >> 63;
  // repr and the value layout agree but for 10^-9 <= |v| < 10^-4: repr writes those with an
  // exponent of two digits ("1e-05"), the value layout in fixed notation down to 10^-5 and
  // with one exponent digit below.
  if (sd.exp10 > -5 || sd.exp10 < -9) return lay_out_shortest(out, sd);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 1), sd.block);
  out[0] = static_cast<uint8_t>(_mm_cvtsi128_si32(sd.block));
  out[1] = '.';
  out[17] = sd.extra;
  uint8_t* q = out + (sd.count == 1 ? 1 : sd.count + 1);
  std::memcpy(q, "e-0", 3);
  q[3] = static_cast<uint8_t>('0' - sd.exp10);
  return q + 4;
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
  if (refreshed) refresh_type_cache(Refresh::when_modules_changed);
  NativeKeyResult r = write_native_key(ser, cursor, key, nested);
  if (r.handled) return r.cursor;
  // Not handled: no writer ran, so no Python code ran since that refresh.
  if (refresh_after_native_miss(refreshed, Py_TYPE(key))) {
    r = write_native_key(ser, cursor, key, nested);
    if (r.handled) return r.cursor;
  }
  set_encode_error_with_object(ser, EncodeErrorKind::UnsupportedDictKey, key);
  return nullptr;
}

}  // namespace quelm
