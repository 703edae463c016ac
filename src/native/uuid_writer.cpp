// The UUID writer: the 128-bit number comes from the object's `int`, read through the
// class's slot member when the type cache found one, and from the int's digits directly
// when it is an ordinary int below 2^128; anything else is reduced to its low 128 bits.
#include "native/uuid_writer.h"

#if PY_VERSION_HEX < 0x030C0000
#include <structmember.h>
#endif

#include <array>
#include <cstring>

#include "module/int_layout.h"
#include "module/owned_ref.h"
#include "module/startup_records.h"
#include "native/type_cache.h"

namespace quelm {

namespace {

// "00" .. "ff", two ASCII bytes per value.
constexpr std::array<uint16_t, 256> make_hex_pair_table() {
  std::array<uint16_t, 256> t{};
  const char* digits = "0123456789abcdef";
  for (int i = 0; i < 256; ++i)
    t[i] = static_cast<uint16_t>(uint8_t(digits[i >> 4]) | (uint16_t(uint8_t(digits[i & 15])) << 8));
  return t;
}
constexpr std::array<uint16_t, 256> hex_pair_table = make_hex_pair_table();

using u128 = unsigned __int128;

// The low 128 bits of int v. False with an exception set.
bool read_u128(PyObject* v, u128* out) {
  if (Py_TYPE(v) == &PyLong_Type && int_layout_verified) {
    Py_ssize_t d = int_signed_digit_count(v);
    const uint32_t* digit = int_digits(v);
    if (d >= 0 && (d <= 4 || (d == 5 && digit[4] < 256))) {
      u128 x = 0;
      for (Py_ssize_t i = d - 1; i >= 0; --i) x = (x << 30) | digit[i];
      *out = x;
      return true;
    }
  }
  if (!PyLong_Check(v)) {
    PyErr_SetString(PyExc_TypeError, "UUID.int is not an int");
    return false;
  }
  unsigned long long low = PyLong_AsUnsignedLongLongMask(v);
  if (low == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  OwnedRef shifted(PyNumber_Rshift(v, interned_names.int_64));
  if (!shifted) return false;
  unsigned long long high = PyLong_AsUnsignedLongLongMask(shifted.get());
  if (high == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  *out = (u128(high) << 64) | low;
  return true;
}

}  // namespace

uint8_t* write_uuid(Serializer& ser, uint8_t* cursor, PyObject* uuid) {
  if (!type_cache.uuid_fast && !ser.guarded) {
    set_encode_error(ser, EncodeErrorKind::NeedsGuardedMode);
    return nullptr;
  }
  OwnedRef value;
  {
    OwnedRef held = OwnedRef::from_borrowed(uuid);
    if (type_cache.uuid_int_member != nullptr)
      value.reset(PyMember_GetOne(reinterpret_cast<const char*>(uuid), type_cache.uuid_int_member));
    else
      value.reset(PyObject_GetAttr(uuid, interned_names.int_attr));
  }
  u128 x = 0;
  if (!value || !read_u128(value.get(), &x)) {
    set_encode_error(ser, EncodeErrorKind::ExceptionPending);
    return nullptr;
  }
  value.reset();

  cursor = ensure_room(ser, cursor, 38);
  if (cursor == nullptr) return nullptr;
  uint8_t* p = cursor;
  *p++ = '"';
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
    uint16_t pair = hex_pair_table[static_cast<uint8_t>(x >> (120 - 8 * i))];
    std::memcpy(p, &pair, 2);
    p += 2;
  }
  *p++ = '"';
  return p;
}

}  // namespace quelm
