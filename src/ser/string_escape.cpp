// write_escaped_utf8: exact reservation for runs up to 64 KiB, chunked writing above.
#include "ser/string_escape.h"

namespace quelm {

namespace {

constexpr uint64_t chunk_size = 65536;
// Room past a kernel's end that its whole-vector stores may use.
constexpr uint64_t kernel_slack = 32;
// Above this much spare room a chunk is cut to fit instead of growing the output.
constexpr uint64_t cut_threshold = 24576;

[[gnu::noinline]] uint8_t* write_escaped_chunked(Serializer& ser, uint8_t* cursor,
                                                 const uint8_t* data, uint64_t n,
                                                 uint32_t sep_byte, uint64_t sep_len) {
  cursor = ensure_room(ser, cursor, 1);
  if (cursor == nullptr) return nullptr;
  cursor[0] = static_cast<uint8_t>(sep_byte);
  cursor += sep_len;
  cursor = ensure_room(ser, cursor, 1);
  if (cursor == nullptr) return nullptr;
  *cursor++ = '"';
  uint64_t offset = 0;
  while (offset < n) {
    uint64_t c = n - offset < chunk_size ? n - offset : chunk_size;
    uint64_t room = output_room(ser, cursor);
    if (room < 6 * c + kernel_slack) {
      uint64_t spare = room >= kernel_slack ? room - kernel_slack : 0;
      if (spare >= cut_threshold) {
        if (spare / 6 < c) c = spare / 6;
      } else {
        uint64_t need = c + 5 * count_escapes(data + offset, c) + kernel_slack;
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
  if (__builtin_expect(n > chunk_size, 0))
    return write_escaped_chunked(ser, cursor, data, n, sep_byte, sep_len);
  if (uint8_t* end = try_bounded_escaped_utf8(ser, cursor, data, n, sep_byte, sep_len))
    return end;
  return write_counted_escaped_utf8(ser, cursor, data, n, sep_byte, sep_len);
}

uint8_t* write_counted_escaped_utf8(Serializer& ser, uint8_t* cursor, const uint8_t* data,
                                    uint64_t n, uint32_t sep_byte, uint64_t sep_len) {
  uint64_t need = n + 5 * count_escapes(data, n) + 35;
  cursor = ensure_room(ser, cursor, need);
  if (cursor == nullptr) return nullptr;
  cursor[0] = static_cast<uint8_t>(sep_byte);
  cursor[sep_len] = '"';
  cursor = escape_copy(cursor + sep_len + 1, data, n);
  *cursor++ = '"';
  return cursor;
}

}  // namespace quelm
