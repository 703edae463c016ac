// write_shortest_double against std::to_chars (shortest round-trip digits, nearest on ties)
// with the layout rules applied to its digits, plus strtod round trips and the 24-byte bound.
// QUELM_FLOAT_SAMPLES sets the number of random doubles per family (default 300000; the full
// differential run uses 10000000 or more).
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "check.h"
#include "ser/kernels/shortest_double.h"

using namespace quelm;

namespace {

uint64_t sample_count() {
  const char* s = std::getenv("QUELM_FLOAT_SAMPLES");
  return s ? std::strtoull(s, nullptr, 10) : 300000;
}

double from_bits(uint64_t b) {
  double d;
  std::memcpy(&d, &b, 8);
  return d;
}
uint64_t to_bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

// The expected text: std::to_chars' shortest scientific digits laid out by our rules.
std::string reference_text(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string out;
  size_t i = 0;
  if (sci[0] == '-') {
    out += '-';
    i = 1;
  }
  if (v == 0) return out + "0.0";
  size_t epos = sci.find('e');
  std::string digits;
  for (size_t j = i; j < epos; ++j)
    if (sci[j] != '.') digits += sci[j];
  int E = std::atoi(sci.c_str() + epos + 1);
  int n = int(digits.size());
  if (E >= -5 && E <= -1) {
    out += "0." + std::string(size_t(-E - 1), '0') + digits;
  } else if (E >= 0 && E <= 15) {
    if (n <= E + 1) {
      out += digits + std::string(size_t(E + 1 - n), '0') + ".0";
    } else {
      out += digits.substr(0, size_t(E + 1)) + "." + digits.substr(size_t(E + 1));
    }
  } else {
    out += digits[0];
    if (n > 1) out += "." + digits.substr(1);
    out += E < 0 ? "e-" : "e+";
    out += std::to_string(E < 0 ? -E : E);
  }
  return out;
}

struct Stats {
  uint64_t checked = 0;
  uint64_t failed = 0;
};

void check_value(double v, Stats& st) {
  uint8_t buf[64];
  std::memset(buf, 0xEE, sizeof buf);
  uint8_t* end = write_shortest_double(buf, v);
  std::string got(reinterpret_cast<char*>(buf), size_t(end - buf));
  ++st.checked;
  bool ok = true;
  std::string expect = reference_text(v);
  if (got != expect) ok = false;
  for (size_t i = 24; i < sizeof buf; ++i)
    if (buf[i] != 0xEE) ok = false;
  if (got.size() > 24) ok = false;
  double back = std::strtod(got.c_str(), nullptr);
  if (to_bits(back) != to_bits(v)) ok = false;
  if (!ok) {
    ++st.failed;
    CHECK_MSG(false, "bits %016llx: got %s expected %s", (unsigned long long)to_bits(v),
              got.c_str(), expect.c_str());
  }
}

}  // namespace

TEST(layout_table) {
  struct Row {
    double v;
    const char* text;
  };
  const Row rows[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-1.5, "-1.5"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {2.0 / 3.0, "0.6666666666666666"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1e22, "1e+22"},
      {1.5e300, "1.5e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1e-7, "1e-7"},
      {0.000123, "0.000123"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {3 * std::numeric_limits<double>::denorm_min(), "1.5e-323"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {9007199254740992.0, "9007199254740992.0"},
      {1152921504606846976.0, "1.152921504606847e+18"},
      {1234567890123456.8, "1234567890123456.8"},
      {2.5, "2.5"},
      {-1.2345678901234567e-308, "-1.2345678901234567e-308"},
      {-1.2345678901234568e-5, "-0.000012345678901234568"},
      {123456789012345.67, "123456789012345.67"},
  };
  for (const Row& r : rows) {
    uint8_t buf[32] = {};
    uint8_t* end = write_shortest_double(buf, r.v);
    std::string got(reinterpret_cast<char*>(buf), size_t(end - buf));
    CHECK_MSG(got == r.text, "got %s expected %s", got.c_str(), r.text);
  }
}

TEST(powers_of_two_and_neighbours) {
  Stats st;
  for (uint64_t e = 1; e < 2047; ++e) {
    uint64_t b = e << 52;
    for (int64_t d = -2; d <= 2; ++d) {
      check_value(from_bits(b + uint64_t(d)), st);
      check_value(-from_bits(b + uint64_t(d)), st);
    }
  }
  for (int i = 0; i < 52; ++i) check_value(from_bits(uint64_t(1) << i), st);
  CHECK(st.failed == 0);
}

TEST(random_bit_patterns) {
  std::mt19937_64 rng(1);
  Stats st;
  uint64_t n = sample_count();
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t b = rng();
    if (((b >> 52) & 0x7FF) == 0x7FF) continue;
    check_value(from_bits(b), st);
  }
  CHECK(st.failed == 0);
}

TEST(random_subnormals) {
  std::mt19937_64 rng(2);
  Stats st;
  uint64_t n = sample_count() / 4 + 1000;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t b = rng() & ((uint64_t(1) << 52) - 1);
    b >>= rng() % 52;  // all magnitudes of subnormal
    check_value(from_bits(b), st);
  }
  CHECK(st.failed == 0);
}

// Short decimals and their neighbours: the values whose interval ends lie nearest to short
// decimal texts, where an inexact boundary test would show.
TEST(short_decimals_and_neighbours) {
  std::mt19937_64 rng(3);
  Stats st;
  uint64_t n = sample_count() / 2 + 1000;
  char text[64];
  for (uint64_t i = 0; i < n; ++i) {
    int ndig = 1 + int(rng() % 17);
    uint64_t mant = rng() % 100000000000000000ull;
    uint64_t lim = 1;
    for (int j = 0; j < ndig; ++j) lim *= 10;
    mant %= lim;
    int exp = int(rng() % 650) - 340;
    std::snprintf(text, sizeof text, "%llue%d", (unsigned long long)mant, exp);
    double v = std::strtod(text, nullptr);
    if (!std::isfinite(v)) continue;
    uint64_t b = to_bits(v);
    check_value(v, st);
    if (b > 0) check_value(from_bits(b - 1), st);
    if (((b + 1) >> 52) != 0x7FF) check_value(from_bits(b + 1), st);
  }
  CHECK(st.failed == 0);
}

TEST(integers_and_midpoints) {
  std::mt19937_64 rng(4);
  Stats st;
  for (uint64_t j = 0; j < 2000; ++j) {  // every last digit in 2^52..2^53 (e = 1075)
    check_value(double((uint64_t(1) << 52) + j), st);
    check_value(double((uint64_t(1) << 53) - 1 - j), st);
  }
  uint64_t n = sample_count() / 4 + 1000;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t x = rng() >> (rng() % 64);
    check_value(double(x), st);
    check_value(double(x) + 0.5, st);
    check_value(double(x) / 1024.0, st);
  }
  CHECK(st.failed == 0);
}

// Powers of ten and their neighbours: where the integer part rounds up to the next power of
// ten and the digit count changes.
TEST(powers_of_ten_and_neighbours) {
  Stats st;
  char text[32];
  for (int p = -324; p <= 308; ++p) {
    for (const char* lead : {"1", "9.999999999999999", "9.9999999999999999", "5"}) {
      std::snprintf(text, sizeof text, "%se%d", lead, p);
      double v = std::strtod(text, nullptr);
      if (!std::isfinite(v) || v == 0) continue;
      uint64_t b = to_bits(v);
      for (int64_t d = -3; d <= 3; ++d) {
        uint64_t nb = b + uint64_t(d);
        if ((nb >> 52) >= 0x7FF) continue;
        check_value(from_bits(nb), st);
      }
    }
  }
  CHECK(st.failed == 0);
}

// The nearest-digit path writes its digit without a zero or carry check: that digit is 1 to 9
// only while half a unit of the last binary place exceeds a twentieth of the fraction range,
// for every exponent of that path. The one exception, exactly a twentieth, is e = 1075: the
// integers 2^52..2^53, whose fraction is a whole number of tenths (integers_and_midpoints
// writes them).
TEST(half_unit_above_a_twentieth) {
  const uint64_t twentieth = ~uint64_t(0) / 20;
  uint32_t failed = 0;
  for (uint32_t e = 1; e < 2047; ++e) {
    const ExponentScale x = exponent_scale(e);
    const uint64_t half = x.pow[0] >> x.half_shift;
    if (half < twentieth || (half == twentieth && e != 1075)) {
      ++failed;
      CHECK_MSG(false, "biased exponent %u: half unit %016llx", e, (unsigned long long)half);
    }
  }
  CHECK(failed == 0);
}
