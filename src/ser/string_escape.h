// The escaping operations of the writer, from one place: the rule's tables, the escape_copy
// kernels and their dispatch (simd/escape_copy.h), str_needs_escape, and
// write_escaped_utf8, which writes a separator and a whole quoted string with a reservation
// sized from the exact escape count.
//
// write_escaped_utf8(ser, cursor, data, n, sep_byte, sep_len): stores sep_byte (',' or ':',
// or 0) at the cursor and advances by sep_len (0 or 1), then '"', the escaped run, '"'.
// Returns the position after the closing quote, or nullptr when growing the output failed
// (EncodeErrorKind::ExceptionPending recorded by reserve_at_cursor, MemoryError set).
// Runs of up to 64 KiB take one reservation of n + 5e + 35 bytes (e = escapes); longer runs
// go in chunks of at most 64 KiB, cut to fit the room while that is ample instead of growing.
//
// Callers with at least 6n + 35 bytes of room and n <= 65536 may skip it and write the run
// themselves (separator, '"', escape_copy, '"'): the in-place rule gives the same bytes.
#pragma once
#include <cstdint>

#include "simd/escape_copy.h"
#include "simd/escape_tables.h"
#include "simd/needs_escape.h"
#include "ser/serializer.h"

namespace quelm {

uint8_t* write_escaped_utf8(Serializer& ser, uint8_t* cursor, const uint8_t* data, uint64_t n,
                            uint32_t sep_byte, uint64_t sep_len);

}  // namespace quelm
