// The JSON number grammar and conversion, without the interpreter: the complete reading of
// one number token from its first byte ('-' or a digit), used by the reader's slow path.
// It decides what the token is (an int in 64 bits, a bigger int, a float and its value,
// an overflowing float, or a float that needs the full decimal conversion) or which grammar
// error it has and where. Creating the Python object is left to the caller.
//
// Mantissa: the first 19 significant digits (leading zeros of a "0." fraction are not
// significant); q: the written exponent minus the number of fraction digits. The written
// exponent is kept in 64 bits, saturating near 10^18, a bound that no count of fraction
// digits in a real input can offset, so q always has the right sign and order of magnitude.
#pragma once
#include <cstdint>

namespace quelm {

enum class NumberScanKind : uint8_t {
  Int,             // int_value, sign applied
  UInt,            // uint_value: a positive 19-digit int above INT64_MAX
  BigInt,          // beyond 64 bits: convert the token text exactly
  Float,           // float_value, sign applied
  FloatOverflow,   // finite text whose magnitude rounds beyond the largest double
  FullConversion,  // more than 19 significant digits, or Eisel-Lemire left it undecided
  Error,           // error at error_pos
};

enum class NumberScanError : uint8_t {
  None,
  NoDigitAfterSign,  // at the byte after the '-'; end-of-data rule
  LeadingZero,       // at the token start; recorded as is
  NoFractionDigit,   // at the byte after the '.'; end-of-data rule
  NoExponentDigit,   // at the byte after the 'e' and its sign; end-of-data rule
};

struct NumberScan {
  NumberScanKind kind;
  NumberScanError error;
  bool negative;
  uint64_t end;        // byte index just after the token (error position for Error)
  union {
    int64_t int_value;
    uint64_t uint_value;
    double float_value;
  };
};

// data[len] must be readable and not a digit (the reader's NUL).
NumberScan scan_number_slow(const uint8_t* data, uint64_t len, uint64_t start);

// Saturation bound of the written exponent (see above).
inline constexpr int64_t exponent_saturation = 100000000000000000;  // 10^17

}  // namespace quelm
