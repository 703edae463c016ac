// The slow-path number scanner (see the header). Digits are taken eight at a time while
// eight bytes remain, then one at a time; the NUL at data[len] ends every digit run.
#include "parser/kernels/number_scan.h"

#include "parser/kernels/decimal_tables.h"
#include "parser/kernels/digit_swar.h"
#include "parser/kernels/eisel_lemire.h"

namespace quelm {

namespace {

// Subtracting '0' wraps the bytes below it to large unsigned values, so one comparison rejects
// both sides: '/' (0x2F) becomes 255.
inline bool is_digit(uint8_t c) { return static_cast<uint8_t>(c - '0') < 10; }

// Consumes a run of digits at p: the first ones are accumulated into m while fewer than 19
// significant digits are held, all are counted into significant.
inline uint64_t scan_digit_run(const uint8_t* data, uint64_t len, uint64_t p, uint64_t& m,
                               uint64_t& significant) {
  // Eight-byte steps run only while all eight digits still fit within 19 significant digits and
  // inside len, so a wide load never reads past data[len - 1].
  while (significant + 8 <= 19 && p + 8 <= len) {
    uint64_t v = load_u64_le(data + p);
    if (leading_digit_count(v) != 8) break;
    m = m * 100000000 + eight_digits_value(v);
    significant += 8;
    p += 8;
  }
  // Stops at 19 digits, so m stays below 10^19 and fits in 64 bits; the non-digit at data[len]
  // ends the run.
  while (significant < 19 && is_digit(data[p])) {
    m = m * 10 + (data[p] - '0');
    ++significant;
    ++p;
  }
  // Beyond 19 digits only the count matters.
  while (p + 8 <= len && leading_digit_count(load_u64_le(data + p)) == 8) {
    significant += 8;
    p += 8;
  }
  while (is_digit(data[p])) {
    ++significant;
    ++p;
  }
  return p;
}

inline NumberScan scan_error(NumberScanError error, uint64_t pos, bool negative) {
  NumberScan r;
  r.kind = NumberScanKind::Error;
  r.error = error;
  r.negative = negative;
  r.end = pos;
  r.int_value = 0;
  return r;
}

}  // namespace

NumberScan scan_number_slow(const uint8_t* data, uint64_t len, uint64_t start) {
  NumberScan r;
  r.error = NumberScanError::None;
  const bool negative = data[start] == '-';
  r.negative = negative;
  uint64_t p = start + negative;
  if (p >= len || !is_digit(data[p]))
    return scan_error(NumberScanError::NoDigitAfterSign, p, negative);

  uint64_t m = 0;
  uint64_t significant = 0;
  uint64_t int_digits;
  // A leading '0' must stand alone, so "01" is an error; data[p + 1] is readable because p < len.
  if (data[p] == '0') {
    if (is_digit(data[p + 1])) return scan_error(NumberScanError::LeadingZero, start, negative);
    ++p;
    int_digits = 1;
  } else {
    uint64_t int_start = p;
    p = scan_digit_run(data, len, p, m, significant);
    int_digits = p - int_start;
  }

  const uint8_t c = data[p];
  if (c != '.' && c != 'e' && c != 'E') {
    r.end = p;
    // Fewer than 19 digits always fit int64. A positive 19-digit value above INT64_MAX becomes
    // UInt. A negative one fits only up to 2^63, and it is negated in unsigned arithmetic: m =
    // 9223372036854775808 gives INT64_MIN.
    if (int_digits < 19) {
      r.kind = NumberScanKind::Int;
      r.int_value = negative ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
    } else if (int_digits == 19 && !negative) {
      if (m > static_cast<uint64_t>(INT64_MAX)) {
        r.kind = NumberScanKind::UInt;
        r.uint_value = m;
      } else {
        r.kind = NumberScanKind::Int;
        r.int_value = static_cast<int64_t>(m);
      }
    } else if (int_digits == 19 && m <= (uint64_t{1} << 63)) {
      r.kind = NumberScanKind::Int;
      r.int_value = static_cast<int64_t>(uint64_t{0} - m);
    } else {
      r.kind = NumberScanKind::BigInt;
    }
    return r;
  }

  uint64_t fraction_digits = 0;
  if (c == '.') {
    ++p;
    const uint64_t fraction_start = p;
    // The skipped zeros still count in fraction_digits, measured from fraction_start: "0.00123"
    // gives m = 123 and fraction_digits = 5, so q = -5.
    if (m == 0)
      while (data[p] == '0') ++p;  // not significant; they count only for q
    p = scan_digit_run(data, len, p, m, significant);
    fraction_digits = p - fraction_start;
    if (fraction_digits == 0)
      return scan_error(NumberScanError::NoFractionDigit, fraction_start, negative);
  }

  int64_t exponent = 0;
  if (data[p] == 'e' || data[p] == 'E') {
    ++p;
    bool exponent_negative = false;
    if (data[p] == '+' || data[p] == '-') exponent_negative = data[p++] == '-';
    if (!is_digit(data[p])) return scan_error(NumberScanError::NoExponentDigit, p, negative);
    while (is_digit(data[p])) {
      // Below 10^17 the largest step gives 10^18 - 1, which cannot overflow; after that, further
      // digits are consumed without being added.
      if (exponent < exponent_saturation) exponent = exponent * 10 + (data[p] - '0');
      ++p;
    }
    if (exponent_negative) exponent = -exponent;
  }
  r.end = p;

  // m holds only the first 19 digits here, so the value cannot be rounded from it.
  if (significant > 19) {
    r.kind = NumberScanKind::FullConversion;
    return r;
  }
  const int64_t q = exponent - static_cast<int64_t>(fraction_digits);
  double value;
  // m up to 2^53 and 10^|q| up to 10^22 are both exact doubles, so the one operation rounds
  // correctly: "1.5" becomes 15 / 10.
  if (m <= (uint64_t{1} << 53) && q >= -22 && q <= 22) {
    value = static_cast<double>(m);
    value = q >= 0 ? value * exact_pow10_table[q] : value / exact_pow10_table[-q];
  } else {
    EiselLemireResult el = eisel_lemire_to_double(q, m);
    if (!el.decided) {
      r.kind = NumberScanKind::FullConversion;
      return r;
    }
    if (el.value == __builtin_inf()) {
      r.kind = NumberScanKind::FloatOverflow;
      return r;
    }
    value = el.value;
  }
  r.kind = NumberScanKind::Float;
  // Eisel-Lemire returns non-negative values, so the sign is applied last; "-0.0" yields -0.0.
  r.float_value = negative ? -value : value;
  return r;
}

}  // namespace quelm
