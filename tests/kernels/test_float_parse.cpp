// Number conversion kernels against glibc's strtod (correctly rounded): Eisel-Lemire alone,
// the full decimal conversion, the slow-path scanner (grammar, integer classes, errors) and
// the inline fast path, which must give exactly the slow path's result for every token.
// Inputs: random tokens of every shape, exact halfway points between adjacent doubles and
// their neighbours, subnormals and the overflow edge.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "check.h"
#include "parser/kernels/decimal_to_double.h"
#include "parser/kernels/digit_swar.h"
#include "parser/kernels/eisel_lemire.h"
#include "parser/kernels/number_fast.h"
#include "parser/kernels/number_scan.h"

using namespace quelm;

namespace {

uint64_t bits_of(double x) {
  uint64_t b;
  std::memcpy(&b, &x, 8);
  return b;
}

double reference(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// The token as the reader holds it: NUL after, nothing else readable beyond.
struct Buffer {
  std::vector<uint8_t> bytes;
  uint64_t len;
  Buffer(const std::string& token, size_t padding) {
    bytes.assign(token.begin(), token.end());
    bytes.insert(bytes.end(), padding, ']');
    len = bytes.size();
    bytes.push_back(0);
  }
  const uint8_t* data() const { return bytes.data(); }
};

// The whole slow path: scanner, then the full conversion where it asks for one.
// Returns false for tokens that are not floats.
bool slow_float(const std::string& token, double* out, uint64_t* end, size_t padding = 0) {
  Buffer b(token, padding);
  NumberScan r = scan_number_slow(b.data(), b.len, 0);
  if (end) *end = r.end;
  switch (r.kind) {
    case NumberScanKind::Float: *out = r.float_value; return true;
    case NumberScanKind::FloatOverflow: *out = r.negative ? -HUGE_VAL : HUGE_VAL; return true;
    case NumberScanKind::FullConversion: {
      DecimalConversion c = convert_decimal_to_double(b.data(), b.data() + r.end);
      CHECK_MSG(c.accepted, "full conversion refused %s", token.c_str());
      *out = c.value;
      return true;
    }
    default: return false;
  }
}

// Compares the slow path, both fast-path forms and the full conversion with strtod.
void check_token(const std::string& token) {
  const double want = reference(token);
  double got;
  uint64_t end = 0;
  if (!slow_float(token, &got, &end)) {
    CHECK_MSG(false, "not a float: %s", token.c_str());
    return;
  }
  CHECK_MSG(bits_of(got) == bits_of(want), "slow %s: got %.17g want %.17g", token.c_str(), got,
            want);
  CHECK_MSG(end == token.size(), "slow end %s", token.c_str());

  Buffer b(token, number_fast_path_window);
  DecimalConversion c = convert_decimal_to_double(b.data(), b.data() + token.size());
  CHECK_MSG(c.accepted && bits_of(c.value) == bits_of(want), "full %s: got %.17g want %.17g",
            token.c_str(), c.value, want);

  FastNumber f1 = scan_number_fast<false>(b.data());
  FastNumber f2 = scan_number_fast<true>(b.data());
  CHECK_MSG(f1.kind == f2.kind, "fast forms differ %s", token.c_str());
  if (f1.kind == FastNumberKind::Float) {
    CHECK_MSG(bits_of(f1.float_value) == bits_of(want), "fast %s: got %.17g want %.17g",
              token.c_str(), f1.float_value, want);
    CHECK_MSG(bits_of(f2.float_value) == bits_of(want), "fast inline %s", token.c_str());
    CHECK_MSG(f1.end == b.data() + token.size(), "fast end %s", token.c_str());
  } else {
    CHECK_MSG(f1.kind == FastNumberKind::Slow, "fast gave an int for %s", token.c_str());
  }
}

std::string digits(std::mt19937_64& rng, size_t n, bool nonzero_first) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    char c = static_cast<char>('0' + rng() % 10);
    if (i == 0 && nonzero_first && c == '0') c = '1' + rng() % 9;
    s += c;
  }
  return s;
}

// A random token of the JSON float grammar, biased towards the interesting shapes.
std::string random_float_token(std::mt19937_64& rng) {
  std::string t;
  if (rng() % 2) t += '-';
  int shape = rng() % 10;
  size_t int_len = shape < 3 ? 1 + rng() % 3 : shape < 7 ? 1 + rng() % 17 : 1 + rng() % 40;
  if (rng() % 5 == 0) t += '0';
  else t += digits(rng, int_len, true);
  bool has_fraction = rng() % 4 != 0;
  bool has_exponent = !has_fraction || rng() % 2;
  if (has_fraction) {
    t += '.';
    size_t zeros = rng() % 6 == 0 ? rng() % 30 : 0;
    t += std::string(zeros, '0');
    size_t frac_len = shape < 5 ? 1 + rng() % 19 : 1 + rng() % 60;
    t += digits(rng, frac_len, false);
  }
  if (has_exponent) {
    t += rng() % 2 ? 'e' : 'E';
    int sign = rng() % 3;
    if (sign == 1) t += '-';
    if (sign == 2) t += '+';
    int e = rng() % 8 == 0 ? rng() % 400 : rng() % 30;
    t += std::to_string(e);
  }
  return t;
}

}  // namespace

TEST(swar_digit_helpers_match_bytewise) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 200000; ++round) {
    uint8_t b[8];
    for (uint8_t& x : b) {
      uint64_t r = rng() % 16;
      x = r < 10 ? '0' + r : static_cast<uint8_t>(rng());
    }
    unsigned want_count = 0;
    while (want_count < 8 && b[want_count] >= '0' && b[want_count] <= '9') ++want_count;
    uint64_t w = load_u64_le(b);
    CHECK(leading_digit_count(w) == want_count);
    for (unsigned n = 1; n <= want_count; ++n) {
      uint64_t v = 0;
      for (unsigned k = 0; k < n; ++k) v = v * 10 + (b[k] - '0');
      CHECK(leading_digits_value(w, n) == v);
    }
  }
}

TEST(eisel_lemire_matches_strtod_when_decided) {
  std::mt19937_64 rng(1);
  long undecided = 0, total = 0;
  for (int round = 0; round < 2000000; ++round) {
    int len = 1 + rng() % 19;
    uint64_t w = 0;
    for (int i = 0; i < len; ++i) w = w * 10 + rng() % 10;
    int64_t q = static_cast<int64_t>(rng() % 680) - 360;
    char text[64];
    std::snprintf(text, sizeof text, "%llue%lld", static_cast<unsigned long long>(w),
                  static_cast<long long>(q));
    EiselLemireResult r = eisel_lemire_to_double(q, w);
    ++total;
    if (!r.decided) {
      ++undecided;
      continue;
    }
    double want = reference(text);
    CHECK_MSG(bits_of(r.value) == bits_of(want), "%s: got %.17g want %.17g", text, r.value,
              want);
  }
  CHECK_MSG(undecided * 1000 < total, "too many undecided: %ld of %ld", undecided, total);
}

TEST(random_tokens_all_paths_match_strtod) {
  std::mt19937_64 rng(2);
  for (int round = 0; round < 1000000; ++round) check_token(random_float_token(rng));
}

TEST(halfway_points_and_neighbours) {
  // The exact decimal of the midpoint between a double and the next one (a long double holds
  // it exactly), and the same text nudged just below and just above.
  std::mt19937_64 rng(3);
  char text[900];
  for (int round = 0; round < 100000; ++round) {
    double x;
    if (round % 3 == 0) {
      x = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 2100) - 1100);
    } else {
      uint64_t b = rng() % 0x7FEFFFFFFFFFFFFFull;
      std::memcpy(&x, &b, 8);
    }
    if (!std::isfinite(x) || x == 0) continue;
    long double mid = (static_cast<long double>(x) + std::nextafter(x, HUGE_VAL)) / 2;
    std::snprintf(text, sizeof text, "%.780Le", mid);
    std::string exact(text);
    // Trim trailing zeros of the mantissa so that the text is the shortest exact form.
    size_t e = exact.find('e');
    std::string mant = exact.substr(0, e), exp = exact.substr(e);
    while (mant.back() == '0') mant.pop_back();
    if (mant.back() == '.') mant.pop_back();
    check_token(mant + exp);
    check_token(mant + "1" + exp);  // just above (adds a digit after the last)
    // Just below: the 17-, 18- and 19-significant-digit forms, and 25 digits.
    for (int sig : {17, 18, 19, 25}) {
      std::snprintf(text, sizeof text, "%.*Le", sig - 1, mid);
      check_token(text);
    }
  }
}

TEST(edge_values) {
  struct Case {
    const char* text;
    double want;
  };
  const Case cases[] = {
      {"1e308", 1e308},
      {"1.7976931348623158e308", 1.7976931348623157e308},
      {"1.7976931348623159e308", HUGE_VAL},
      {"1e309", HUGE_VAL},
      {"-1e309", -HUGE_VAL},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"2.4703282292062327e-324", 0.0},
      {"2.4703282292062328e-324", 4.9406564584124654e-324},
      {"2.2250738585072011e-308", 2.2250738585072009e-308},
      {"2.2250738585072012e-308", 2.2250738585072014e-308},
      {"1e100000000000", HUGE_VAL},
      {"1e-100000000000", 0.0},
      {"9007199254740993.0", 9007199254740992.0},
      {"9007199254740993e0", 9007199254740992.0},
      {"9007199254740995e0", 9007199254740996.0},
      {"0.1000000000000000055511151231257827", 0.1},
      {"-0.0", -0.0},
      {"-0e0", -0.0},
      {"0.000", 0.0},
      {"0e999999999999999999999", 0.0},
      {"123456789012345678901234567890e-29", 1.2345678901234568},
      {"0.000000000000000000000000000000000000000001e42", 1.0},
  };
  for (const Case& c : cases) {
    double got;
    CHECK_MSG(slow_float(c.text, &got, nullptr), "%s", c.text);
    CHECK_MSG(bits_of(got) == bits_of(c.want), "%s: got %.17g", c.text, got);
    check_token(c.text);
  }
}

TEST(exponent_is_not_distorted_by_its_cap) {
  // "0." + a million zeros + "1e1000010" is 1e9; the written exponent is far above any cap
  // on exponent digits that the fraction length could then offset.
  std::string t = "0." + std::string(1000000, '0') + "1e1000010";
  double got;
  CHECK(slow_float(t, &got, nullptr));
  CHECK_MSG(got == 1e9, "got %.17g", got);
  std::string u = "1" + std::string(1000000, '0') + "e-999999";
  CHECK(slow_float(u, &got, nullptr));
  CHECK_MSG(got == 10.0, "got %.17g", got);
  std::string v = "0." + std::string(1000000, '0') + "1e999999";
  CHECK(slow_float(v, &got, nullptr));
  CHECK_MSG(got == 1e-2, "got %.17g", got);
}

TEST(fast_path_token_shapes_within_its_32_byte_view) {
  // The fast path finds the integer part, the fraction and the token end in one digit mask
  // of the first 32 bytes: tokens at the edges of what it settles (15 integer digits after a
  // sign, 19 fraction or significant digits, fractions that reach the end of the view) and
  // just past them, which it must hand back.
  struct Case {
    std::string text;
    bool fast;  // settled by the fast path (else handed back)
  };
  const std::string d15 = "123456789012345";
  const Case cases[] = {
      {"-" + d15 + ".5", true},
      {d15 + ".5", true},
      {"-" + d15 + ".1234", true},
      {"-" + d15 + ".12345", false},  // 20 significant digits
      {"-" + d15 + "e5", true},
      {"-" + d15 + "6.5", false},  // 16 integer digits
      {"0.1234567890123456789", true},
      {"-0.1234567890123456789", true},
      {"0.12345678901234567890", false},
      {"-0.0000000000000000001", true},
      {"0.00000000000000000001", false},
      {"0." + std::string(29, '1'), false},  // runs to the end of the view
      {"0." + std::string(30, '1'), false},  // and beyond it
      {"-0." + std::string(29, '1'), false},
      {"1.234567890123456789", true},
      {"1.2345678901234567891", false},
      {"9.007199254740993", true},
      {"9007199254740.993", true},
      {"900719925474099.3", true},
      {"-900719925474099.31", true},
      {"0.9007199254740993", true},
      {"4.9406564584124654", true},
      {"1.7976931348623157e308", true},
      {"1.7976931348623159e308", false},  // overflows: the slow path reports it
      {"2.2250738585072011e-308", true},
      {"1.5e-400", true},
      {"-1.234567890123456789e-5", true},
      {"123.4567890123456e+22", true},
      {"1.0e1234", false},  // 4 exponent digits, overflows
      {"1.0e12345", false},  // 5 exponent digits
  };
  for (const Case& c : cases) {
    check_token(c.text);
    Buffer b(c.text, number_fast_path_window);
    const FastNumber f = scan_number_fast<true>(b.data());
    CHECK_MSG((f.kind == FastNumberKind::Float) == c.fast, "%s: fast kind %d", c.text.c_str(),
              static_cast<int>(f.kind));
  }
  // Every split of 1 to 19 mantissa digits between the integer part and the fraction, signs
  // both ways, with and without an exponent: the fast path settles each one exactly.
  std::mt19937_64 rng(6);
  for (int round = 0; round < 20000; ++round) {
    const size_t total = 2 + rng() % 18;
    const size_t int_len = 1 + rng() % std::min<size_t>(total - 1, 15);
    std::string t = (rng() % 2 ? "-" : "") + digits(rng, int_len, true) + "." +
                    digits(rng, total - int_len, false);
    if (rng() % 3 == 0) t += "e" + std::to_string(static_cast<int>(rng() % 60) - 30);
    check_token(t);
    Buffer b(t, number_fast_path_window);
    CHECK_MSG(scan_number_fast<false>(b.data()).kind == FastNumberKind::Float, "%s", t.c_str());
  }
}

TEST(same_result_with_and_without_room_after_the_token) {
  std::mt19937_64 rng(4);
  for (int round = 0; round < 200000; ++round) {
    std::string t = random_float_token(rng);
    double a, b;
    uint64_t ea, eb;
    bool fa = slow_float(t, &a, &ea, 0);
    bool fb = slow_float(t, &b, &eb, 60);
    CHECK(fa && fb);
    CHECK_MSG(bits_of(a) == bits_of(b) && ea == eb, "%s", t.c_str());
  }
}

TEST(integer_classes) {
  struct Case {
    const char* text;
    NumberScanKind kind;
    int64_t value;  // for Int
  };
  const Case cases[] = {
      {"0", NumberScanKind::Int, 0},
      {"-0", NumberScanKind::Int, 0},
      {"123456789012345678", NumberScanKind::Int, 123456789012345678},
      {"9223372036854775807", NumberScanKind::Int, INT64_MAX},
      {"-9223372036854775808", NumberScanKind::Int, INT64_MIN},
      {"-9223372036854775807", NumberScanKind::Int, -INT64_MAX},
      {"1000000000000000000", NumberScanKind::Int, 1000000000000000000},
      {"9223372036854775808", NumberScanKind::UInt, 0},
      {"9999999999999999999", NumberScanKind::UInt, 0},
      {"-9223372036854775809", NumberScanKind::BigInt, 0},
      {"-9999999999999999999", NumberScanKind::BigInt, 0},
      {"18446744073709551615", NumberScanKind::BigInt, 0},
      {"18446744073709551616", NumberScanKind::BigInt, 0},
  };
  for (const Case& c : cases) {
    for (size_t pad : {0, 60}) {
      Buffer b(c.text, pad);
      NumberScan r = scan_number_slow(b.data(), b.len, 0);
      CHECK_MSG(r.kind == c.kind, "%s kind %d", c.text, static_cast<int>(r.kind));
      CHECK_MSG(r.end == std::strlen(c.text), "%s end", c.text);
      if (c.kind == NumberScanKind::Int) CHECK_MSG(r.int_value == c.value, "%s", c.text);
      if (c.kind == NumberScanKind::UInt)
        CHECK(r.uint_value == std::strtoull(c.text, nullptr, 10));
    }
  }
  // The fast path settles ints of up to 15 digits, with the same values.
  std::mt19937_64 rng(5);
  for (int round = 0; round < 300000; ++round) {
    std::string t = (rng() % 2 ? "-" : "") + digits(rng, 1 + rng() % 22, true);
    if (rng() % 10 == 0) t = rng() % 2 ? "0" : "-0";
    Buffer b(t, number_fast_path_window);
    NumberScan slow = scan_number_slow(b.data(), b.len, 0);
    FastNumber fast = scan_number_fast<false>(b.data());
    size_t int_digits = t.size() - (t[0] == '-');
    if (int_digits <= 15) {
      CHECK_MSG(fast.kind == FastNumberKind::Int, "%s", t.c_str());
      CHECK_MSG(slow.kind == NumberScanKind::Int && fast.int_value == slow.int_value, "%s",
                t.c_str());
      CHECK(fast.end == b.data() + t.size());
    } else {
      CHECK_MSG(fast.kind == FastNumberKind::Slow, "%s", t.c_str());
    }
    if (slow.kind == NumberScanKind::Int)
      CHECK_MSG(slow.int_value == std::strtoll(t.c_str(), nullptr, 10), "%s", t.c_str());
  }
}

TEST(grammar_errors_and_positions) {
  struct Case {
    const char* text;
    NumberScanError error;
    uint64_t pos;  // error position, or token end when there is no error
  };
  const Case cases[] = {
      {"-", NumberScanError::NoDigitAfterSign, 1},
      {"-x", NumberScanError::NoDigitAfterSign, 1},
      {"-.5", NumberScanError::NoDigitAfterSign, 1},
      {"-01", NumberScanError::LeadingZero, 0},
      {"01", NumberScanError::LeadingZero, 0},
      {"00", NumberScanError::LeadingZero, 0},
      {"1.", NumberScanError::NoFractionDigit, 2},
      {"1.x", NumberScanError::NoFractionDigit, 2},
      {"1.e5", NumberScanError::NoFractionDigit, 2},
      {"0.", NumberScanError::NoFractionDigit, 2},
      {"1e", NumberScanError::NoExponentDigit, 2},
      {"1e+", NumberScanError::NoExponentDigit, 3},
      {"1ex", NumberScanError::NoExponentDigit, 2},
      {"1e+x", NumberScanError::NoExponentDigit, 3},
      {"1.5E-", NumberScanError::NoExponentDigit, 5},
      {"0x1", NumberScanError::None, 1},
      {"1x", NumberScanError::None, 1},
      {"1.5.5", NumberScanError::None, 3},
      {"-0.0e+00]", NumberScanError::None, 8},
  };
  for (const Case& c : cases) {
    for (size_t pad : {0, 60}) {
      Buffer b(c.text, pad);
      NumberScan r = scan_number_slow(b.data(), b.len, 0);
      if (c.error == NumberScanError::None) {
        CHECK_MSG(r.kind != NumberScanKind::Error && r.end == c.pos, "%s", c.text);
      } else {
        CHECK_MSG(r.kind == NumberScanKind::Error && r.error == c.error && r.end == c.pos,
                  "%s: kind %d error %d at %llu", c.text, static_cast<int>(r.kind),
                  static_cast<int>(r.error), static_cast<unsigned long long>(r.end));
      }
      // Errors are never settled by the fast path.
      if (pad >= number_fast_path_window && c.error != NumberScanError::None)
        CHECK_MSG(scan_number_fast<false>(b.data()).kind == FastNumberKind::Slow, "%s", c.text);
    }
  }
}

TEST(full_conversion_refuses_what_is_not_a_number) {
  const char* bad[] = {"", "-", "1e", "inf", "nan", "+1", ".5", "1x", "--1"};
  for (const char* t : bad) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(t);
    CHECK_MSG(!convert_decimal_to_double(p, p + std::strlen(t)).accepted, "%s", t);
  }
}
