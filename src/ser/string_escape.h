// The escaping operations of the writer, from one place: the rule's tables, the escape_copy
// kernels and their dispatch (simd/escape_copy.h), str_needs_escape, and
// write_escaped_utf8, which writes a separator and a whole quoted string with a reservation
// sized from the exact escape count.
//
// write_escaped_utf8(ser, cursor, data, n, sep_byte, sep_len): stores sep_byte (',' or ':',
// or 0) at the cursor and advances by sep_len (0 or 1), then '"', the escaped run, '"'.
// Returns the position after the closing quote, or nullptr when growing the output failed
// (EncodeErrorKind::ExceptionPending recorded by reserve_at_cursor, MemoryError set).
// Runs of up to escaped_run_limit bytes take one reservation of counted_run_room(n, e)
// bytes (e = escapes); longer runs go in chunks of at most that size, cut to fit the room
// while that is ample instead of growing.
//
// Callers with at least quoted_run_room(n) bytes of room and n <= escaped_run_limit may skip
// it and write the run themselves (separator, '"', escape_copy, '"'): the in-place rule gives
// the same bytes.
#pragma once
#include <cstdint>

#include "simd/escape_copy.h"
#include "simd/escape_tables.h"
#include "simd/needs_escape.h"
#include "ser/serializer.h"

namespace quelm {

// The longest run written after one reservation, and the chunk size above it (a chunk with
// every byte escaped then asks for at most 384 KiB of room).
inline constexpr uint64_t escaped_run_limit = 65536;
// What a quoted run needs besides its escaped text: the separator, two quotes and the
// kernels' store slack.
inline constexpr uint64_t quoted_run_extra = 1 + 2 + escape_copy_slack;
static_assert(quoted_run_extra == 35);
// The room for a run of n bytes whatever it holds (each byte escaped at the longest), and
// for one whose escapes, e, are counted (each adds the escape's length less the byte).
[[gnu::always_inline]] constexpr uint64_t quoted_run_room(uint64_t n) {
  return escape_text_max * n + quoted_run_extra;
}
[[gnu::always_inline]] constexpr uint64_t counted_run_room(uint64_t n, uint64_t e) {
  return n + (escape_text_max - 1) * e + quoted_run_extra;
}

uint8_t* write_escaped_utf8(Serializer& ser, uint8_t* cursor, const uint8_t* data, uint64_t n,
                            uint32_t sep_byte, uint64_t sep_len);

// write_escaped_utf8 for a run of at most 64 KiB by its exact escape count, without the
// bounded attempt first (for callers that have just made it).
uint8_t* write_counted_escaped_utf8(Serializer& ser, uint8_t* cursor, const uint8_t* data,
                                    uint64_t n, uint32_t sep_byte, uint64_t sep_len);

// The bounded copy's attempt (where has_bounded_escape_copy(n), with counted_run_room(n, 0)
// bytes of room): the count is made while copying, the room deciding how many escapes fit
// (room >= counted_run_room(n, e)), and the copy gives up before it would write past them. Returns the
// position after the closing quote, or null when the attempt was not made or gave up (then
// counting the escapes and growing, as write_counted_escaped_utf8 does, gives the same bytes
// as the count-first order would).
[[gnu::always_inline]] inline uint8_t* try_bounded_escaped_utf8(Serializer& ser, uint8_t* cursor,
                                                                const uint8_t* data, uint64_t n,
                                                                uint32_t sep_byte,
                                                                uint64_t sep_len) {
  uint64_t room = output_room(ser, cursor);
  if (!has_bounded_escape_copy(n) || room < counted_run_room(n, 0)) return nullptr;
  uint8_t* end = escape_copy_bounded(cursor + sep_len + 1, data, n,
                                     (room - counted_run_room(n, 0)) / (escape_text_max - 1));
  if (end == nullptr) return nullptr;
  cursor[0] = static_cast<uint8_t>(sep_byte);
  cursor[sep_len] = '"';
  *end++ = '"';
  return end;
}

}  // namespace quelm
