// write_str: every str, exact or subclass instance, written from its stored characters.
// ASCII text is copied from the object itself; non-ASCII text uses the interpreter's UTF-8
// cache (converting strings under 256 code points, so that later writes copy it), and the
// vector transcoder for longer strings of every kind, which leaves the str as it is. In str
// output (dumps_str) every non-ASCII string is left as an empty pair of quotes and recorded
// for the final splice; with sort_keys or indent a surrogate code point then still fails
// the call, as in bytes output.
#include "ser/str_writer.h"

#include <cstring>

#include "simd/utf8_transcode.h"

namespace quelm {

// Whether units[0, n) hold a surrogate code point (U+D800 to U+DFFF), which UTF-8 cannot
// encode. Blocks without an early exit inside, so that each one is vectorised.
template <typename Unit>
static bool has_surrogate(const Unit* units, uint64_t n) {
  constexpr uint64_t kBlock = 256;
  for (uint64_t i = 0; i < n; i += kBlock) {
    const uint64_t end = n - i < kBlock ? n : i + kBlock;
    // In the unit's own width, so that a vector holds as many units as it can.
    Unit found = 0;
    for (uint64_t k = i; k < end; ++k)
      found |= static_cast<Unit>((units[k] & static_cast<Unit>(~Unit{0x7FF})) == 0xD800);
    if (found != 0) return true;
  }
  return false;
}

// The interpreter's UnicodeEncodeError for a str with a surrogate code point, as the bytes
// output raises it; nullptr after recording it.
[[gnu::cold, gnu::noinline]] static uint8_t* fail_on_surrogate(Serializer& ser, PyObject* str) {
  // The conversion the bytes output falls back to, which raises for it (and keeps nothing).
  Py_ssize_t n = 0;
  (void)PyUnicode_AsUTF8AndSize(str, &n);
  set_encode_error(ser, EncodeErrorKind::ExceptionPending);
  return nullptr;
}

static uint8_t* write_deferred(Serializer& ser, uint8_t* cursor, PyObject* str) {
  if (ser.strict_surrogates) {
    const void* units = PyUnicode_DATA(str);
    const uint64_t length = str_length(str);
    const int kind = PyUnicode_KIND(str);
    if (kind == PyUnicode_2BYTE_KIND
            ? has_surrogate(static_cast<const uint16_t*>(units), length)
            : kind == PyUnicode_4BYTE_KIND &&
                  has_surrogate(static_cast<const uint32_t*>(units), length))
      return fail_on_surrogate(ser, str);
  }
  OwnedRef held = OwnedRef::from_borrowed(str);
  cursor = ensure_room(ser, cursor, 1);
  if (cursor == nullptr) return nullptr;
  *cursor++ = '"';
  uint64_t offset = static_cast<uint64_t>(cursor - ser.output.data);
  uint64_t code_points = str_length(str);
  uint32_t kind = PyUnicode_KIND(str);
  try {
    ser.deferred_strs.push_back(DeferredStr{offset, std::move(held), code_points});
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    set_encode_error(ser, EncodeErrorKind::ExceptionPending);
    return nullptr;
  }
  if (kind > ser.max_deferred_kind) ser.max_deferred_kind = kind;
  ser.deferred_code_points += code_points;
  cursor = ensure_room(ser, cursor, 1 + ser.mark_deferred);
  if (cursor == nullptr) return nullptr;
  if (ser.mark_deferred) *cursor++ = deferred_marker;
  *cursor++ = '"';
  return cursor;
}

// Cached UTF-8 or a conversion kept in the str; nullptr after recording the failure.
static uint8_t* write_converted_utf8(Serializer& ser, uint8_t* cursor, PyObject* str) {
  if (PyUnicode_IS_COMPACT(str)) {
    uint64_t n;
    const uint8_t* cached = compact_cached_utf8(str, &n);
    if (cached != nullptr)
      return write_utf8_run(ser, cursor, cached, n, no_separator, no_separator_len);
  }
  Py_ssize_t n = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(str, &n);
  if (utf8 == nullptr) {
    set_encode_error(ser, EncodeErrorKind::ExceptionPending);
    return nullptr;
  }
  return write_utf8_run(ser, cursor, reinterpret_cast<const uint8_t*>(utf8),
                        static_cast<uint64_t>(n), no_separator,
                        no_separator_len);
}

// UTF-8 with escapes straight from the code units, by the dispatched vector transcoder, in
// chunks that bound each reservation to 6 bytes a unit plus the kernels' slack. A surrogate
// code point abandons what was written: the interpreter's conversion then raises for it.
static uint8_t* write_transcoded(Serializer& ser, uint8_t* cursor, PyObject* str) {
  constexpr uint64_t kChunk = 65536;
  const uint64_t length = str_length(str);
  const int kind = PyUnicode_KIND(str);
  const uint8_t* data = static_cast<const uint8_t*>(PyUnicode_DATA(str));
  cursor = ensure_room(ser, cursor, 1);
  if (cursor == nullptr) return nullptr;
  const uint64_t restart = static_cast<uint64_t>(cursor - ser.output.data);
  *cursor++ = '"';
  for (uint64_t i = 0; i < length;) {
    uint64_t c = length - i < kChunk ? length - i : kChunk;
    // One more byte for the closing quote.
    cursor = ensure_room(ser, cursor, escape_text_max * c + kTranscodeSlack + 1);
    if (cursor == nullptr) return nullptr;
    uint8_t* end;
    if (kind == PyUnicode_1BYTE_KIND)
      end = utf8_from_ucs1(cursor, data + i, c);
    else if (kind == PyUnicode_2BYTE_KIND)
      end = utf8_from_ucs2(cursor, reinterpret_cast<const uint16_t*>(data) + i, c);
    else
      end = utf8_from_ucs4(cursor, reinterpret_cast<const uint32_t*>(data) + i, c);
    if (end == nullptr) return write_converted_utf8(ser, ser.output.data + restart, str);
    cursor = end;
    i += c;
  }
  cursor = ensure_room(ser, cursor, 1);
  if (cursor == nullptr) return nullptr;
  *cursor++ = '"';
  return cursor;
}

uint8_t* write_str(Serializer& ser, uint8_t* cursor, PyObject* str) {
#if PY_VERSION_HEX < 0x030C0000
  if (!PyUnicode_IS_READY(str) && _PyUnicode_Ready(str) != 0) {
    set_encode_error(ser, EncodeErrorKind::ExceptionPending);
    return nullptr;
  }
#endif
  if (PyUnicode_IS_ASCII(str)) {
    const uint8_t* chars = static_cast<const uint8_t*>(PyUnicode_DATA(str));
    return write_utf8_run(ser, cursor, chars, str_length(str), no_separator,
                          no_separator_len);
  }
  if (ser.str_output) return write_deferred(ser, cursor, str);
  if (PyUnicode_IS_COMPACT(str)) {
    uint64_t n;
    const uint8_t* cached = compact_cached_utf8(str, &n);
    if (cached != nullptr)
      return write_utf8_run(ser, cursor, cached, n, no_separator, no_separator_len);
  }
  if (str_length(str) < 256) return write_converted_utf8(ser, cursor, str);
  return write_transcoded(ser, cursor, str);
}

}  // namespace quelm
