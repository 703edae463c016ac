// write_escaped_utf8: exact reservation for runs up to escaped_run_limit, chunked writing above.
#include "ser/string_escape.h"

namespace quelm {

namespace {

// Above this much spare room a chunk is cut to fit instead of growing the output.
constexpr uint64_t cut_threshold = 24576;

// Writes the separator and opening quote, then the run in chunks of at most escaped_run_limit
// bytes, so that no single reservation asks for more than one chunk's worst case.
[[gnu::noinline]] uint8_t* write_escaped_chunked(Serializer& ser, uint8_t* cursor,
                                                 const uint8_t* data, uint64_t n,
                                                 uint32_t sep_byte, uint64_t sep_len) {
  cursor = ensure_room(ser, cursor, 1);
  if (cursor == nullptr) return nullptr;
  // cursor[0] is stored even when sep_len is 0, and the quote then overwrites it, which is why a
  // byte is ensured first.
  cursor[0] = static_cast<uint8_t>(sep_byte);
  cursor += sep_len;
  cursor = ensure_room(ser, cursor, 1);
  if (cursor == nullptr) return nullptr;
  *cursor++ = '"';
  uint64_t offset = 0;
  while (offset < n) {
    uint64_t c = n - offset < escaped_run_limit ? n - offset : escaped_run_limit;
    uint64_t room = output_room(ser, cursor);
    // When a chunk's worst case does not fit, ample spare room cuts the chunk to fit instead (room
    // 100032 gives spare 100000 and c = 16666). Below cut_threshold, its escapes are counted for
    // an exact reservation.
    if (room < escape_text_max * c + escape_copy_slack) {
      uint64_t spare = room >= escape_copy_slack ? room - escape_copy_slack : 0;
      if (spare >= cut_threshold) {
        if (spare / escape_text_max < c) c = spare / escape_text_max;
      } else {
        // Each escape adds escape_text_max - 1 bytes over the byte it replaces.
        uint64_t need =
            c + (escape_text_max - 1) * count_escapes(data + offset, c) + escape_copy_slack;
        if (room < need) {
          cursor = reserve_at_cursor(ser, cursor, need);
          if (cursor == nullptr) return nullptr;
        }
      }
    }
    cursor = escape_copy(cursor, data + offset, c);
    offset += c;
  }
  cursor = ensure_room(ser, cursor, 1);
  if (cursor == nullptr) return nullptr;
  *cursor++ = '"';
  return cursor;
}

}  // namespace

uint8_t* write_escaped_utf8(Serializer& ser, uint8_t* cursor, const uint8_t* data, uint64_t n,
                            uint32_t sep_byte, uint64_t sep_len) {
  // Longer runs take the out-of-line chunked path. Shorter ones try the bounded copy first and
  // fall back to counting.
  if (__builtin_expect(n > escaped_run_limit, 0))
    return write_escaped_chunked(ser, cursor, data, n, sep_byte, sep_len);
  if (uint8_t* end = try_bounded_escaped_utf8(ser, cursor, data, n, sep_byte, sep_len))
    return end;
  return write_counted_escaped_utf8(ser, cursor, data, n, sep_byte, sep_len);
}

uint8_t* write_counted_escaped_utf8(Serializer& ser, uint8_t* cursor, const uint8_t* data,
                                    uint64_t n, uint32_t sep_byte, uint64_t sep_len) {
  // For example, n = 10 with 2 escapes needs 10 + 5 * 2 + 35 = 55 bytes.
  uint64_t need = counted_run_room(n, count_escapes(data, n));
  cursor = ensure_room(ser, cursor, need);
  if (cursor == nullptr) return nullptr;
  cursor[0] = static_cast<uint8_t>(sep_byte);
  // With sep_len 0 this quote overwrites the separator byte just stored.
  cursor[sep_len] = '"';
  cursor = escape_copy(cursor + sep_len + 1, data, n);
  *cursor++ = '"';
  return cursor;
}

}  // namespace quelm
