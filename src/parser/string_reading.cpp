// The out-of-line half of string reading: unescaping through the block and scalar kernels,
// and building non-ASCII str objects of the narrowest kind.
#include "parser/string_reading.h"

#include "simd/dispatch.h"
#include "parser/kernels/str_from_utf8.h"
#include "simd/unescape.h"

namespace quelm {

namespace {

// n bytes of valid UTF-8 with their stats.
PyObject* new_str_from_stats(const uint8_t* data, size_t n, Utf8TextStats stats) {
  // Text without a byte of 0x80 or above must become an ASCII str, never a Latin-1 one.
  uint32_t max_char = stats.max_byte < 0x80 ? 127 : max_char_for_max_byte(stats.max_byte);
  // code_points is the str's length, and max_char picks the storage kind, tested below as 127
  // (ASCII), 0xFF (one byte), up to 0xFFFF (two bytes) or above (four bytes).
  PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(stats.code_points), max_char);
  if (s == nullptr) return nullptr;
#if QUELM_KNOWN_LAYOUTS
  if (max_char == 127) {
    // Each ASCII byte is one character, so the UTF-8 bytes are copied unchanged after the ASCII
    // header.
    memcpy(reinterpret_cast<PyASCIIObject*>(s) + 1, data, n);
    return s;
  }
  // Compact non-ASCII: the characters follow the compact header, in the kind max_char says.
  void* chars = reinterpret_cast<PyCompactUnicodeObject*>(s) + 1;
#else
  void* chars = PyUnicode_DATA(s);
  if (max_char == 127) {
    memcpy(chars, data, n);
    return s;
  }
#endif
  if (max_char == 0xFF)
    decode_utf8_to_ucs1(data, n, static_cast<uint8_t*>(chars));
  else if (max_char <= 0xFFFF)
    decode_utf8_to_ucs2(data, n, static_cast<uint16_t*>(chars));
  else
    decode_utf8_to_ucs4(data, n, static_cast<uint32_t*>(chars));
  return s;
}

}  // namespace

PyObject* new_str_from_valid_utf8(const uint8_t* data, size_t n) {
  return new_str_from_stats(data, n, utf8_text_stats(data, n));
}

// *invalid is written on every path, so a caller given null can tell invalid input (true) from an
// allocation failure (false).
PyObject* new_str_from_unchecked_utf8(const uint8_t* data, size_t n, bool* invalid) {
  const Utf8CheckedStats stats = utf8_text_stats_checked(data, n);
  *invalid = stats.invalid;
  if (stats.invalid) return nullptr;
  return new_str_from_stats(data, n, Utf8TextStats{stats.code_points, stats.max_byte});
}

namespace {

std::string_view unescape_error_message(UnescapeError e) {
  switch (e) {
    case UnescapeError::EndInString:
      return decode_msg::end_in_string;
    case UnescapeError::ControlChar:
      return decode_msg::control_char;
    case UnescapeError::InvalidEscape:
      return decode_msg::invalid_escape;
    case UnescapeError::InvalidHighSurrogate:
      return decode_msg::invalid_high_surrogate;
    case UnescapeError::NoLowSurrogate:
      return decode_msg::no_low_surrogate;
    case UnescapeError::InvalidLowSurrogate:
      return decode_msg::invalid_low_surrogate;
    case UnescapeError::None:
      break;
  }
  // UnescapeError::None has no message of its own and falls back to the invalid escape text.
  return decode_msg::invalid_escape;
}

// The scratch could not grow: "out of memory" at the cursor.
PyObject* scratch_out_of_memory(Deserializer& d) {
  set_parse_error(d, decode_msg::out_of_memory, d.pos);
  return nullptr;
}

}  // namespace

PyObject* parse_escaped_string(Deserializer& d, uint64_t start, uint64_t backslash,
                               bool non_ascii) {
  StringScratch& sc = d.scratch;
  // Length is set to 0 before reserving, so the room is counted from the start: the prefix, which
  // holds no escape and is copied as it is, plus 256 bytes.
  sc.length = 0;
  size_t prefix = backslash - start;
  if (!scratch_reserve(sc, prefix + 256)) return scratch_out_of_memory(d);
  memcpy(sc.bytes, d.data + start, prefix);

  UnescapeState st;
  st.pos = backslash;
  st.written = prefix;
  st.non_ascii = non_ascii;
  for (;;) {
    // The block kernel runs until it needs room or stops for another reason; sc.length is set to
    // the bytes written, so each reservation adds unescape_block_grow bytes after them.
    UnescapeStop stop = simd_dispatch.unescape_blocks(d.data, d.len, sc.bytes, sc.capacity, st);
    if (stop != UnescapeStop::NeedRoom) break;
    sc.length = st.written;
    if (!scratch_reserve(sc, unescape_block_grow)) return scratch_out_of_memory(d);
  }
  // The scalar kernel goes on from the same state until it finishes; a NeedRoom stop grows the
  // scratch by 256 and retries, and an error is recorded at the kernel's own position.
  while (!st.finished) {
    UnescapeError err = UnescapeError::None;
    size_t err_pos = 0;
    UnescapeStop stop =
        unescape_scalar_kernel(d.data, d.len, sc.bytes, sc.capacity, st, &err, &err_pos);
    if (stop == UnescapeStop::Error) {
      set_parse_error(d, unescape_error_message(err), err_pos);
      return nullptr;
    }
    if (stop == UnescapeStop::NeedRoom) {
      sc.length = st.written;
      if (!scratch_reserve(sc, 256)) return scratch_out_of_memory(d);
    }
  }
  d.pos = st.pos;
  sc.length = st.written;
  PyObject* s;
  // st.non_ascii starts from the flag for the prefix and passes through the kernels; it picks
  // which str builder runs.
  if (!st.non_ascii) {
    s = new_ascii_str(sc.bytes, sc.length);
  } else if (d.input_valid_utf8) {
    s = new_str_from_valid_utf8(sc.bytes, sc.length);
  } else {
    bool invalid;
    s = new_str_from_unchecked_utf8(sc.bytes, sc.length, &invalid);
    if (invalid) {
      // Invalid UTF-8 is reported at the string's first byte, not at the cursor.
      set_parse_error(d, decode_msg::invalid_utf8, start);
      return nullptr;
    }
  }
  // A null left here is an allocation failure, recorded at d.pos, which already lies after the
  // closing quote.
  if (s == nullptr) set_out_of_memory_error(d);
  return s;
}

}  // namespace quelm
