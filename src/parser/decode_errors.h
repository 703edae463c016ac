// Recording a reader error and turning it into an exception.
//
// A reading function that fails records one (static message, byte position) pair in the
// Deserializer with one of the helpers below and returns failure; callers only pass the
// failure up. The loads body converts the pair once, at the end of the call: RecursionError
// for the thread-stack message, otherwise json.JSONDecodeError(msg, doc, pos) with the input
// decoded as UTF-8 (U+FFFD for ill-formed bytes) and a character position.
//
// The "end-of-data rule": set_error_at_pos / set_error_at_cursor record their message only
// when the position is inside the input; at or past the end they record "unexpected end of
// data" at that same position instead.
#pragma once
#include <Python.h>

#include <cstdint>
#include <string_view>

#include "core/pending_error.h"
#include "parser/reader_state.h"

namespace quelm {

// Every message the reader records.
namespace decode_msg {
inline constexpr std::string_view stack_exhausted =
    "JSON nesting too deep for this thread's stack (run loads in a thread with a larger "
    "stack, see threading.stack_size)";
inline constexpr std::string_view depth_limit = "depth limit exceeded";
inline constexpr std::string_view trailing_content = "unexpected content after document";
inline constexpr std::string_view empty_input = "input data is empty";
inline constexpr std::string_view bom = "UTF-8 byte order mark (BOM) is not supported";
inline constexpr std::string_view str_surrogates = "str is not valid UTF-8: surrogates not allowed";
inline constexpr std::string_view invalid_utf8 = "str is not valid UTF-8";
inline constexpr std::string_view control_char = "unexpected control character in string";
inline constexpr std::string_view end_in_string = "unexpected end of data in string";
inline constexpr std::string_view invalid_escape = "invalid escaped sequence in string";
inline constexpr std::string_view invalid_high_surrogate = "invalid high surrogate in string";
inline constexpr std::string_view no_low_surrogate = "no low surrogate in string";
inline constexpr std::string_view invalid_low_surrogate = "invalid low surrogate in string";
inline constexpr std::string_view invalid_literal = "invalid literal";
inline constexpr std::string_view end_of_data = "unexpected end of data";
inline constexpr std::string_view trailing_comma = "trailing comma is not allowed";
inline constexpr std::string_view expected_comma_or_bracket =
    "unexpected character, expected ',' or ']'";
inline constexpr std::string_view expected_comma_or_brace =
    "unexpected character, expected ',' or '}'";
inline constexpr std::string_view expected_colon = "unexpected character, expected ':' after key";
inline constexpr std::string_view expected_key = "unexpected character, expected a string key";
inline constexpr std::string_view expected_value = "unexpected character, expected a JSON value";
inline constexpr std::string_view dict_insert = "failed to insert into dict";
inline constexpr std::string_view int_digit_limit =
    "integer has more digits than sys.get_int_max_str_digits() allows (the limit is set with "
    "sys.set_int_max_str_digits)";
inline constexpr std::string_view float_infinity = "number is infinity when parsed as double";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view no_exponent_digit = "no digit in exponent";
inline constexpr std::string_view no_fraction_digit = "no digit after decimal point";
inline constexpr std::string_view no_digit_after_sign = "no digit after sign";
inline constexpr std::string_view leading_zero = "number with leading zero is not allowed";
inline constexpr std::string_view out_of_memory = "out of memory";
// Not a message: the interpreter's own exception stays set and is what loads raises.
inline constexpr std::string_view exception_pending = "(the interpreter's exception)";
}  // namespace decode_msg

// ---- recording ------------------------------------------------------------------------

// The message at the position, unchanged.
[[gnu::always_inline]] inline void set_parse_error(Deserializer& d, std::string_view message,
                                                   uint64_t pos) {
  d.error_msg = message;
  d.error_pos = pos;
}

// The message at `pos` when pos < len, else "unexpected end of data" at `pos`.
[[gnu::cold]] [[gnu::noinline]] void set_error_at_pos(Deserializer& d, uint64_t pos,
                                                      std::string_view message);

// set_error_at_pos at the cursor.
[[gnu::cold]] [[gnu::noinline]] void set_error_at_cursor(Deserializer& d,
                                                         std::string_view message);

// A string scan stopped at `pos`: "unexpected control character in string" inside the
// input, "unexpected end of data in string" at or past its end.
[[gnu::cold]] [[gnu::noinline]] void set_string_scan_error(Deserializer& d, uint64_t pos);

// `literal` ("true", "false" or "null") did not match at the cursor: "invalid literal" at
// the first differing byte, or "unexpected end of data" at max(cursor, len) when the input
// ends first.
[[gnu::cold]] [[gnu::noinline]] void set_literal_error(Deserializer& d, std::string_view literal);

// "trailing comma is not allowed" at the last non-whitespace byte before min(cursor, len)
// (the comma), 0 when there is none.
[[gnu::cold]] [[gnu::noinline]] void set_trailing_comma_error(Deserializer& d);

// A Python object allocation failed: clears the pending exception and records "out of
// memory" at the cursor.
[[gnu::cold]] [[gnu::noinline]] void set_out_of_memory_error(Deserializer& d);

// ---- conversion -----------------------------------------------------------------------

// The JSONDecodeError payload for `message` at byte `position` of data[0..len): the document
// is the input decoded as UTF-8 with one U+FFFD per maximal ill-formed subsequence, the
// position counts the bytes before it that are not continuation bytes. ValueError with the
// message alone when the JSONDecodeError type cannot be obtained.
PendingError make_decode_error(std::string_view message, const uint8_t* data, uint64_t len,
                               uint64_t position);

// The conversion of a recorded pair at the end of the call: RecursionError for the stack
// message; "input data is empty" for all-whitespace input; the byte-order-mark message for
// an error at 0 on input starting with EF BB BF; then make_decode_error.
PendingError convert_recorded_error(const Deserializer& d);

}  // namespace quelm
