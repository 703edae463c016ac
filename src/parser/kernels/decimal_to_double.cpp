// The full decimal-to-double conversion (see the header for the choice of std::from_chars).
#include "parser/kernels/decimal_to_double.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace quelm {

namespace {

// The decimal exponent of the first nonzero digit (value in [10^k, 10^(k+1))), saturated far
// beyond the double range; meaningful only for text that is not zero.
int64_t decimal_magnitude(const uint8_t* p, const uint8_t* end) {
  constexpr int64_t cap = int64_t{1} << 60;
  int64_t magnitude = 0;
  bool found = false;
  int64_t int_digits_after_first = -1;
  if (p < end && *p == '-') ++p;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    if (found) {
      if (int_digits_after_first < cap) ++int_digits_after_first;
    } else if (*p != '0') {
      found = true;
      int_digits_after_first = 0;
    }
  }
  if (found) magnitude = int_digits_after_first;
  if (p < end && *p == '.') {
    ++p;
    int64_t position = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
      if (position < cap) ++position;
      if (!found && *p != '0') {
        found = true;
        magnitude = -position;
      }
    }
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    int64_t exponent = 0;
    // Saturate before the multiplication: cap * 10 itself would overflow int64.
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
      exponent = exponent < cap / 10 ? exponent * 10 + (*p - '0') : cap;
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude;
}

}  // namespace

DecimalConversion convert_decimal_to_double(const uint8_t* start, const uint8_t* end) {
  const char* first = reinterpret_cast<const char*>(start);
  const char* last = reinterpret_cast<const char*>(end);
  // from_chars also takes "inf", "nan" and ".5"; the reader's grammar has ruled those out,
  // but a lone sign or an empty text must still be refused.
  const uint8_t* digits = start + (start < end && *start == '-');
  if (digits == end || *digits < '0' || *digits > '9') return {false, 0.0};
  double value = 0.0;
  std::from_chars_result r = std::from_chars(first, last, value, std::chars_format::general);
  if (r.ptr != last) return {false, 0.0};
  if (r.ec == std::errc::result_out_of_range) {
    // Out of range only happens beyond 1.8e308 or below 2.5e-324.
    value = decimal_magnitude(start, end) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    if (*start == '-') value = -value;
  } else if (r.ec != std::errc()) {
    return {false, 0.0};
  }
  return {true, value};
}

}  // namespace quelm
