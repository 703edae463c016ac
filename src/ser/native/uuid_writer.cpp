// The UUID writer: the 128-bit number comes from the object's `int`, read through the
// class's slot member when the type cache found one, and from the int's digits directly
// when it is an ordinary int below 2^128; anything else is reduced to its low 128 bits.
#include "ser/native/uuid_writer.h"

#if PY_VERSION_HEX < 0x030C0000
#include <structmember.h>
#endif

#include <immintrin.h>

#include <array>
#include <cstring>

#include "core/int_layout.h"
#include "core/owned_ref.h"
#include "core/startup_records.h"
#include "ser/native/type_cache.h"

namespace quelm {

namespace {

using u128 = unsigned __int128;

// The 36 characters of the hyphenated form of x at out (stores 36 bytes). The 16 bytes,
// most significant first, are split into nibbles, mapped to "0123456789abcdef" by one
// shuffle, interleaved into the 32 hex digits and shuffled once more around the hyphens.
[[gnu::always_inline]] inline void put_uuid_text(uint8_t* out, u128 x) {
  uint64_t hi = __builtin_bswap64(static_cast<uint64_t>(x >> 64));
  uint64_t lo = __builtin_bswap64(static_cast<uint64_t>(x));
  __m128i bytes = _mm_set_epi64x(static_cast<long long>(lo), static_cast<long long>(hi));
  const __m128i mask = _mm_set1_epi8(0x0F);
  const __m128i hex = _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b',
                                    'c', 'd', 'e', 'f');
  __m128i high_nibbles = _mm_shuffle_epi8(hex, _mm_and_si128(_mm_srli_epi16(bytes, 4), mask));
  __m128i low_nibbles = _mm_shuffle_epi8(hex, _mm_and_si128(bytes, mask));
  __m128i a = _mm_unpacklo_epi8(high_nibbles, low_nibbles);  // hex digits 0..15
  __m128i b = _mm_unpackhi_epi8(high_nibbles, low_nibbles);  // hex digits 16..31
  const char z = static_cast<char>(0x80);
  // out[0..16): a0..a7 '-' a8..a11 '-' a12 a13
  __m128i first = _mm_shuffle_epi8(a, _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, z, 8, 9, 10, 11, z, 12, 13));
  first = _mm_or_si128(first, _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, '-', 0, 0, 0, 0, '-', 0, 0));
  // out[16..32): a14 a15 '-' b0..b3 '-' b4..b11
  __m128i second = _mm_or_si128(
      _mm_shuffle_epi8(a, _mm_setr_epi8(14, 15, z, z, z, z, z, z, z, z, z, z, z, z, z, z)),
      _mm_shuffle_epi8(b, _mm_setr_epi8(z, z, z, 0, 1, 2, 3, z, 4, 5, 6, 7, 8, 9, 10, 11)));
  second = _mm_or_si128(second, _mm_setr_epi8(0, 0, '-', 0, 0, 0, 0, '-', 0, 0, 0, 0, 0, 0, 0, 0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), second);
  // out[32..36): b12..b15
  uint32_t tail = static_cast<uint32_t>(_mm_extract_epi32(b, 3));
  std::memcpy(out + 32, &tail, 4);
}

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
  // Only int's own operations: the number protocol would call an overriding __rshift__ of
  // a subclass, Python code in the middle of the fast walk. Both run no Python code for any
  // int or int subclass instance.
  unsigned long long low = PyLong_AsUnsignedLongLongMask(v);
  if (low == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  OwnedRef shifted(PyLong_Type.tp_as_number->nb_rshift(v, interned_names.int_64));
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
  cursor[0] = '"';
  put_uuid_text(cursor + 1, x);
  cursor[37] = '"';
  return cursor + 38;
}

}  // namespace quelm
