// Correctly rounded conversion of decimal text of any length to a double, for the numbers
// the reader's own paths cannot settle (more than 19 significant digits, or an undecided
// Eisel-Lemire case).
//
// Built on std::from_chars of libstdc++ (12 or later; the g++ build) or libc++ (20 or later;
// the portable wheel), which rounds correctly half to even for any number of digits, needs no
// terminating NUL and no locale, and adds no dependency.
// It reports overflow and underflow alike as out of range; the text's own decimal magnitude
// tells them apart here.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quelm {

struct DecimalConversion {
  bool accepted;  // the whole text is one decimal number
  double value;   // ±infinity on overflow, ±0.0 on underflow
};

// Text: optional '-', digits, optional fraction, optional exponent.
DecimalConversion convert_decimal_to_double(const uint8_t* start, const uint8_t* end);

}  // namespace quelm
