// write_str: every str, exact or subclass instance, written from its stored characters.
// ASCII text is copied from the object itself; non-ASCII text uses the interpreter's UTF-8
// cache (converting strings under 256 code points), a temporary for long Latin-1 strings,
// and a direct transcoder for long UCS-2/UCS-4 strings. In str output (dumps_str) every
// non-ASCII string is left as an empty pair of quotes and recorded for the final splice.
#include "ser/str_writer.h"

#include <cstring>

namespace quelm {

static uint8_t* write_deferred(Serializer& ser, uint8_t* cursor, PyObject* str) {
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
  cursor = ensure_room(ser, cursor, 1);
  if (cursor == nullptr) return nullptr;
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

// 8 units below 0x80, none of which needs escaping: narrowed into one word.
template <typename Unit>
[[gnu::always_inline]] static inline bool clean_ascii8(const Unit* u, uint64_t* word) {
  uint64_t w = 0;
  uint32_t high = 0;
  for (int k = 0; k < 8; ++k) {
    high |= u[k];
    w |= static_cast<uint64_t>(static_cast<uint8_t>(u[k])) << (8 * k);
  }
  if (high >= 0x80) return false;
  if (word_needs_escape(w) != 0) return false;
  *word = w;
  return true;
}

// UTF-8 with escapes straight from UCS-2/UCS-4 units. nullptr with *surrogate set when a
// surrogate code point is met (the caller starts again from `cursor`).
template <typename Unit>
static uint8_t* transcode_units(uint8_t* out, const Unit* units, uint64_t length,
                                bool* surrogate) {
  *out++ = '"';
  uint64_t i = 0;
  while (i < length) {
    uint32_t u = units[i];
    if (u < 0x80) {
      uint64_t word;
      if (i + 8 <= length && clean_ascii8(units + i, &word)) {
        std::memcpy(out, &word, 8);
        out += 8;
        i += 8;
        continue;
      }
      if (needs_escape_table[u]) {
        uint64_t w = escape_text_table[u];
        std::memcpy(out, &w, 8);
        out += w >> 56;
      } else {
        *out++ = static_cast<uint8_t>(u);
      }
    } else if (u < 0x800) {
      out[0] = static_cast<uint8_t>(0xC0 | (u >> 6));
      out[1] = static_cast<uint8_t>(0x80 | (u & 0x3F));
      out += 2;
    } else if (u <= 0xFFFF) {
      if (u >= 0xD800 && u <= 0xDFFF) {
        *surrogate = true;
        return nullptr;
      }
      out[0] = static_cast<uint8_t>(0xE0 | (u >> 12));
      out[1] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
      out[2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
      out += 3;
    } else {
      out[0] = static_cast<uint8_t>(0xF0 | (u >> 18));
      out[1] = static_cast<uint8_t>(0x80 | ((u >> 12) & 0x3F));
      out[2] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
      out[3] = static_cast<uint8_t>(0x80 | (u & 0x3F));
      out += 4;
    }
    ++i;
  }
  *out++ = '"';
  return out;
}

static uint8_t* write_transcoded(Serializer& ser, uint8_t* cursor, PyObject* str, int kind) {
  uint64_t length = str_length(str);
  cursor = ensure_room(ser, cursor, 6 * length + 10);
  if (cursor == nullptr) return nullptr;
  bool surrogate = false;
  const void* data = PyUnicode_DATA(str);
  uint8_t* end =
      kind == PyUnicode_2BYTE_KIND
          ? transcode_units(cursor, static_cast<const uint16_t*>(data), length, &surrogate)
          : transcode_units(cursor, static_cast<const uint32_t*>(data), length, &surrogate);
  if (end != nullptr) return end;
  // The interpreter's own conversion raises UnicodeEncodeError for the surrogate.
  return write_converted_utf8(ser, cursor, str);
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
  int kind = PyUnicode_KIND(str);
  if (kind == PyUnicode_1BYTE_KIND) {
    OwnedRef bytes(PyUnicode_AsUTF8String(str));
    if (!bytes) {
      set_encode_error(ser, EncodeErrorKind::ExceptionPending);
      return nullptr;
    }
    return write_utf8_run(ser, cursor,
                          reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(bytes.get())),
                          static_cast<uint64_t>(PyBytes_GET_SIZE(bytes.get())),
                          no_separator, no_separator_len);
  }
  return write_transcoded(ser, cursor, str, kind);
}

}  // namespace quelm
