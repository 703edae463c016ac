// Writing an interpreter str as a JSON string: write_str for every kind of str and every
// str subclass instance, and write_str_inline, the in-place fast path at each value and key
// position for exact strs (short ASCII in one vector, ASCII and cached UTF-8 in place).
#pragma once
#include <Python.h>

#include "ser/serializer.h"
#include "ser/str_access.h"
#include "ser/string_escape.h"

namespace quelm {

// The separator has already been written. Returns the position after the closing quote,
// or nullptr after recording EncodeErrorKind::ExceptionPending (exception set).
uint8_t* write_str(Serializer& ser, uint8_t* cursor, PyObject* str);

// The room of a str of at most 16 characters written in one vector: a run of 16 with every
// character escaped.
inline constexpr uint64_t short_str_room = quoted_run_room(16);
static_assert(short_str_room == 131);

// The in-place rule for a UTF-8 run: written here when it fits in quoted_run_room(n) bytes
// of room, else by write_escaped_utf8 (which counts escapes and reserves exactly).
[[gnu::always_inline]] inline uint8_t* write_utf8_run(Serializer& ser, uint8_t* cursor,
                                                      const uint8_t* run, uint64_t n,
                                                      uint32_t sep_byte, uint64_t sep_len) {
  if (n > escaped_run_limit || output_room(ser, cursor) < quoted_run_room(n))
    return write_escaped_utf8(ser, cursor, run, n, sep_byte, sep_len);
  cursor[0] = static_cast<uint8_t>(sep_byte);
  cursor += sep_len;
  *cursor++ = '"';
  cursor = escape_copy(cursor, run, n);
  *cursor++ = '"';
  return cursor;
}

// A str's cached UTF-8 text: longer than the short keys and words of most documents, so
// with a bounded kernel (AVX-512, or AVX2 from 48 bytes) it is copied in place whenever
// counted_run_room(n, 0) bytes of room are left, the escapes counted by the copy itself,
// instead of waiting for quoted_run_room(n); when that copy gives up, the count-first path, without a second attempt.
[[gnu::always_inline]] inline uint8_t* write_cached_utf8_run(Serializer& ser, uint8_t* cursor,
                                                             const uint8_t* run, uint64_t n,
                                                             uint32_t sep_byte,
                                                             uint64_t sep_len) {
  if (has_bounded_escape_copy(n) && n <= escaped_run_limit) {
    if (uint8_t* end = try_bounded_escaped_utf8(ser, cursor, run, n, sep_byte, sep_len))
      return end;
    return write_counted_escaped_utf8(ser, cursor, run, n, sep_byte, sep_len);
  }
  return write_utf8_run(ser, cursor, run, n, sep_byte, sep_len);
}

// An exact str at a value or key position, its separator in front.
[[gnu::always_inline]] inline uint8_t* write_str_inline(Serializer& ser, uint8_t* cursor,
                                                        uint32_t sep_byte, uint64_t sep_len,
                                                        PyObject* str) {
  if (str_is_compact_ascii(str)) {
    uint64_t n = str_length(str);
    const uint8_t* chars = compact_ascii_chars(str);
    if (n <= 16 && output_room(ser, cursor) >= short_str_room) {
      cursor[0] = static_cast<uint8_t>(sep_byte);
      cursor += sep_len;
      *cursor++ = '"';
      cursor = escape_copy_vector16(cursor, chars, n);
      *cursor++ = '"';
      return cursor;
    }
    if (n <= 16) {
      // Short of room (near the end of a small buffer): one vector gives both the escape
      // count and the text. The reservation is the one the rules make: none with
      // quoted_run_room(n) bytes of room, else counted_run_room(n, e) when the room is below
      // it, as write_escaped_utf8 would reserve.
      __m128i text;
      uint32_t mask = escape_mask_vector16(chars, n, &text);
      uint64_t need = counted_run_room(n, static_cast<uint64_t>(__builtin_popcount(mask)));
      cursor = ensure_room(ser, cursor, need);
      if (cursor == nullptr) return nullptr;
      cursor[0] = static_cast<uint8_t>(sep_byte);
      cursor += sep_len;
      *cursor++ = '"';
      cursor = escape_store_vector16(cursor, text, mask, n);
      *cursor++ = '"';
      return cursor;
    }
    return write_utf8_run(ser, cursor, chars, n, sep_byte, sep_len);
  }
  if (ser.str_output == 0 && PyUnicode_IS_COMPACT(str) && str_is_ready(str)) {
    uint64_t n;
    const uint8_t* utf8 = compact_cached_utf8(str, &n);
    if (utf8 != nullptr) return write_cached_utf8_run(ser, cursor, utf8, n, sep_byte, sep_len);
  }
  cursor = ensure_room(ser, cursor, 1);
  if (cursor == nullptr) return nullptr;
  cursor[0] = static_cast<uint8_t>(sep_byte);
  return write_str(ser, cursor + sep_len, str);
}

}  // namespace quelm
