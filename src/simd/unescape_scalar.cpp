// The exact, byte-at-a-time unescaper: it finishes every string the block unescapers hand
// over and decides every error of an escaped string.
#include "simd/unescape.h"

namespace quelm {

namespace {

// Four hex digits at p (p + 4 <= len checked by the caller); -1 with *bad at the first
// non-hex digit.
inline int32_t read_hex4(const uint8_t* data, size_t p, size_t* bad) {
  // Digits accumulate most significant first, so "00e9" gives 0xE9. The result lies in 0..0xFFFF,
  // and -1 appears only on error.
  int32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    uint8_t h = hex_value_table[data[p + k]];
    // hex_value_table gives 0xFF for any non-hex byte.
    if (h > 15) {
      *bad = p + k;
      return -1;
    }
    v = (v << 4) | h;
  }
  return v;
}

// Standard UTF-8 encoding in 1 to 4 bytes. For example, 0xE9 gives 0xC0|3 = 0xC3, then 0x80|0x29 =
// 0xA9. The 4-byte maximum is what unescape_scalar_room covers.
inline size_t put_code_point(uint8_t* out, uint32_t cp) {
  if (cp < 0x80) {
    out[0] = static_cast<uint8_t>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
  out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace

UnescapeStop unescape_scalar_kernel(const uint8_t* data, size_t len, uint8_t* out,
                                    size_t capacity, UnescapeState& st, UnescapeError* error,
                                    size_t* error_pos) {
  // Progress is kept in locals and written back to st on every return: error, NeedRoom or
  // Finished.
  size_t p = st.pos;
  size_t w = st.written;
  bool non_ascii = st.non_ascii;
  // p still points at the start of the failing step.
  auto fail = [&](UnescapeError e, size_t at) {
    st.pos = p;
    st.written = w;
    st.non_ascii = non_ascii;
    *error = e;
    *error_pos = at;
    return UnescapeStop::Error;
  };
  for (;;) {
    // The check runs before the input is read, because one step writes at most 4 bytes. Returning
    // here therefore loses nothing, and the caller resumes at st.pos.
    if (capacity - w < unescape_scalar_room) {
      st.pos = p;
      st.written = w;
      st.non_ascii = non_ascii;
      return UnescapeStop::NeedRoom;
    }
    // Input ran out without a closing quote.
    if (p >= len) return fail(UnescapeError::EndInString, len);
    uint8_t c = data[p];
    if (c == '"') {
      st.pos = p + 1;
      st.written = w;
      st.non_ascii = non_ascii;
      st.finished = true;
      return UnescapeStop::Finished;
    }
    if (c == '\\') {
      if (p + 1 >= len) return fail(UnescapeError::EndInString, len);
      uint8_t e = data[p + 1];
      uint8_t simple = unescape_table[e];
      if (simple != 0) {
        out[w++] = simple;
        p += 2;
        continue;
      }
      if (e != 'u') return fail(UnescapeError::InvalidEscape, p);
      size_t a = p;
      // Needs a backslash, 'u' and four digits.
      if (a + 6 > len) return fail(UnescapeError::EndInString, len);
      size_t bad = 0;
      int32_t v = read_hex4(data, a + 2, &bad);
      if (v < 0) return fail(UnescapeError::InvalidEscape, bad);
      uint32_t cp = static_cast<uint32_t>(v);
      // A low surrogate that comes first is reported as InvalidHighSurrogate at the backslash.
      if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(UnescapeError::InvalidHighSurrogate, a);
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (a + 8 > len || data[a + 6] != '\\' || data[a + 7] != 'u')
          return fail(UnescapeError::NoLowSurrogate, a);
        if (a + 12 > len) return fail(UnescapeError::EndInString, len);
        int32_t lo = read_hex4(data, a + 8, &bad);
        if (lo < 0) return fail(UnescapeError::InvalidEscape, bad);
        if (lo < 0xDC00 || lo > 0xDFFF) return fail(UnescapeError::InvalidLowSurrogate, a + 6);
        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(lo) - 0xDC00);
        p = a + 12;
      } else {
        p = a + 6;
      }
      // Any cp >= 0x80 encodes to bytes of 0x80 and above.
      non_ascii |= cp >= 0x80;
      w += put_code_point(out + w, cp);
      continue;
    }
    // Raw control bytes are rejected. Bytes from 0x80 are copied unchanged, and no UTF-8 sequence
    // is checked.
    if (c < 0x20) return fail(UnescapeError::ControlChar, p);
    non_ascii |= c >= 0x80;
    out[w++] = c;
    ++p;
  }
}

}  // namespace quelm
