// Recording reader errors and converting the recorded pair into the exception of the call.
#include "parser/decode_errors.h"

#include <string>

#include "core/error_types.h"

namespace quelm {

namespace {

// These are the four bytes JSON counts as whitespace. Form feed and vertical tab are not among
// them.
inline bool is_json_whitespace(uint8_t c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// Appends data[0..len) as UTF-8 text, one U+FFFD per maximal ill-formed subsequence.
void append_utf8_replacing(std::string& out, const uint8_t* data, uint64_t len) {
  out.reserve(out.size() + len);
  uint64_t i = 0;
  while (i < len) {
    uint8_t c = data[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    int need;     // continuation bytes after the lead
    uint8_t lo = 0x80, hi = 0xBF;  // range of the first continuation byte
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
      continue;
    }
    uint64_t j = i + 1;
    int got = 0;
    while (got < need && j < len) {
      uint8_t b = data[j];
      uint8_t l = got == 0 ? lo : 0x80, h = got == 0 ? hi : 0xBF;
      if (b < l || b > h) break;
      ++j;
      ++got;
    }
    if (got == need)
      out.append(reinterpret_cast<const char*>(data + i), j - i);
    else
      out.append("\xEF\xBF\xBD");
    // Scanning resumes at the first byte not taken. For example, a truncated E2 82 followed by 'A'
    // yields one U+FFFD and then 'A'.
    i = j;
  }
}

}  // namespace

void set_error_at_pos(Deserializer& d, uint64_t pos, std::string_view message) {
  d.error_msg = pos < d.len ? message : decode_msg::end_of_data;
  d.error_pos = pos;
}

void set_error_at_cursor(Deserializer& d, std::string_view message) {
  set_error_at_pos(d, d.pos, message);
}

void set_string_scan_error(Deserializer& d, uint64_t pos) {
  d.error_msg = pos < d.len ? decode_msg::control_char : decode_msg::end_in_string;
  d.error_pos = pos;
}

void set_literal_error(Deserializer& d, std::string_view literal) {
  // For example, "nulx" differs at the fourth byte and records "invalid literal" there. "nul" at
  // the end of input runs out first and records end of data at len.
  uint64_t p = d.pos;
  for (size_t k = 0; k < literal.size(); ++k, ++p) {
    if (p >= d.len) break;
    if (d.data[p] != static_cast<uint8_t>(literal[k])) {
      set_parse_error(d, decode_msg::invalid_literal, p);
      return;
    }
  }
  set_parse_error(d, decode_msg::end_of_data, d.pos > d.len ? d.pos : d.len);
}

void set_trailing_comma_error(Deserializer& d) {
  uint64_t p = d.pos < d.len ? d.pos : d.len;
  while (p > 0 && is_json_whitespace(d.data[p - 1])) --p;
  set_parse_error(d, decode_msg::trailing_comma, p > 0 ? p - 1 : 0);
}

void set_out_of_memory_error(Deserializer& d) {
  // The MemoryError is cleared so that the recorded pair alone decides what loads raises.
  PyErr_Clear();
  set_parse_error(d, decode_msg::out_of_memory, d.pos);
}

PendingError make_decode_error(std::string_view message, const uint8_t* data, uint64_t len,
                               uint64_t position) {
  std::string doc;
  append_utf8_replacing(doc, data, len);
  uint64_t end = position < len ? position : len;
  uint64_t chars = 0;
  // The position is turned into a character position by counting lead bytes before it. For
  // example, bytes C3 A9 with position 2 give 1 character. The position is clamped to len.
  for (uint64_t i = 0; i < end; ++i) chars += (data[i] & 0xC0) != 0x80;
  PendingError type_error;
  PyObject* type = get_decode_error_type(&type_error);
  if (type == nullptr) {
    // Without the JSONDecodeError type, the lookup's own error is dropped and a plain ValueError
    // with the message is raised instead.
    type_error.clear();
    return PendingError::value_error(std::string(message));
  }
  return PendingError::decode_error(type, std::string(message), std::move(doc), chars);
}

PendingError convert_recorded_error(const Deserializer& d) {
  std::string_view message = d.error_msg;
  if (message == decode_msg::stack_exhausted)
    return PendingError::recursion_error(std::string(message));
  // Input that is empty or all whitespace reports "input data is empty", whatever was recorded.
  // Only the stack message is exempt.
  bool all_whitespace = true;
  for (uint64_t i = 0; i < d.len; ++i) {
    if (!is_json_whitespace(d.data[i])) {
      all_whitespace = false;
      break;
    }
  }
  if (all_whitespace) {
    message = decode_msg::empty_input;
  } else if (d.error_pos == 0 && d.len >= 3 && d.data[0] == 0xEF && d.data[1] == 0xBB &&
             d.data[2] == 0xBF) {
    message = decode_msg::bom;
  }
  return make_decode_error(message, d.data, d.len, d.error_pos);
}

}  // namespace quelm
