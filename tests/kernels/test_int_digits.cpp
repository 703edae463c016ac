// write_decimal_u32 / write_decimal_u64 / digits16_vector against snprintf: every band edge,
// random values of every length, and the exact byte count stored; write_small_decimal_wide
// against write_small_decimal for every value it takes.
#include <cstdio>
#include <initializer_list>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "check.h"
#include "ser/kernels/decimal_digits.h"

using namespace quelm;

namespace {

std::string printed(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
  return buf;
}

// Each check writes into a buffer filled with 0xEE, so the byte at the returned count still
// holding 0xEE shows nothing was stored past the digits.
void check_u64(uint64_t v) {
  uint8_t buf[40];
  std::memset(buf, 0xEE, sizeof buf);
  uint32_t n = write_decimal_u64(v, buf);
  std::string expect = printed(v);
  CHECK_MSG(std::string(reinterpret_cast<char*>(buf), n) == expect, "u64 %s", expect.c_str());
  CHECK_MSG(buf[n] == 0xEE, "u64 %s wrote past its digits", expect.c_str());
}

void check_u32(uint32_t v) {
  uint8_t buf[40];
  std::memset(buf, 0xEE, sizeof buf);
  uint32_t n = write_decimal_u32(v, buf);
  std::string expect = printed(v);
  CHECK_MSG(std::string(reinterpret_cast<char*>(buf), n) == expect, "u32 %s", expect.c_str());
  CHECK_MSG(buf[n] == 0xEE, "u32 %s wrote past its digits", expect.c_str());
}

// 0, 9, 10, 99, 100, ... and both neighbours of every power of ten, plus the 30- and 60-bit
// digit limits of the interpreter's ints.
std::vector<uint64_t> band_edges() {
  // Beyond the powers of ten this adds the 30- and 60-bit limits with their neighbours, both sides
  // of 2^63, the 64-bit maximum and the 32-bit maximum.
  std::vector<uint64_t> v = {0, 1, (1ull << 30) - 1, 1ull << 30, (1ull << 60) - 1, 1ull << 60,
                             (1ull << 63) - 1, 1ull << 63, ~0ull, 4294967295ull};
  // p runs through 10^0 to 10^19, pushing p-1, p and p+1 for each; for example i=0 pushes 0, 1 and
  // 2.
  uint64_t p = 1;
  for (int i = 0; i < 20; ++i) {
    v.push_back(p - 1);
    v.push_back(p);
    v.push_back(p + 1);
    // Multiplying is skipped on the last pass because 10^20 does not fit in 64 bits.
    if (i < 19) p *= 10;
  }
  return v;
}

}  // namespace

TEST(u64_band_edges) {
  for (uint64_t x : band_edges()) check_u64(x);
}

TEST(u32_band_edges) {
  // write_decimal_u32 is checked only from 10000 up to the 32-bit maximum; smaller edges are
  // skipped.
  for (uint64_t x : band_edges())
    if (x >= 10000 && x <= 0xFFFFFFFFull) check_u32(uint32_t(x));
}

TEST(random_every_length) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 300000; ++i) {
    // A random shift of 0 to 63 spreads the bit length, and so the digit count, over every length,
    // so short values appear about as often as long ones.
    uint64_t x = rng() >> (rng() % 64);
    check_u64(x);
    uint32_t y = uint32_t(x);
    if (y >= 10000) check_u32(y);
  }
}

TEST(small_decimal_wide_matches_for_every_value) {
  for (uint32_t v = 0; v < 10000; ++v) {
    uint8_t narrow[8], wide[8];
    std::memset(wide, 0xEE, sizeof wide);
    uint32_t n = write_small_decimal(v, narrow);
    uint32_t m = write_small_decimal_wide(v, wide);
    // Besides matching length and bytes, bytes 4 and 7 of the wide buffer must still hold 0xEE.
    bool ok = n == m && std::memcmp(narrow, wide, n) == 0 && wide[4] == 0xEE && wide[7] == 0xEE;
    CHECK_MSG(ok, "wide %u", v);
  }
}

TEST(digit_block_keeps_leading_zeros) {
  const uint64_t values[] = {0, 7, 12345678, 1000000000000000ull, 9999999999999999ull,
                             1234567890123456ull, 100000000ull};
  for (uint64_t x : values) {
    // The 17th byte stays zero so only the 16 stored bytes are compared.
    char buf[17] = {};
    _mm_storeu_si128(reinterpret_cast<__m128i*>(buf), digits16_vector(x));
    char expect[32];
    std::snprintf(expect, sizeof expect, "%016llu", static_cast<unsigned long long>(x));
    CHECK_MSG(std::string(buf, 16) == expect, "%s", expect);
  }
}

// The reciprocal quotients hold over their whole range: by 10^8 and 10^7 for every 64-bit
// value (next to multiples at both ends, and at random), by 100 below 43699 (every value),
// by 10^4 for every 32-bit value (edges and random).
TEST(reciprocal_quotients) {
  struct Row {
    uint64_t (*quotient)(uint64_t);
    uint64_t divisor;
  };
  const Row rows[] = {{quotient_by_1e8, 100000000u}, {quotient_by_1e7, 10000000u}};
  std::mt19937_64 rng(9);
  for (const Row& r : rows) {
    // top is the largest multiplier whose product with the divisor fits in 64 bits, so m*divisor
    // for each listed m is representable.
    const uint64_t top = ~uint64_t(0) / r.divisor;
    for (uint64_t m : {uint64_t(0), uint64_t(1), uint64_t(99999999), top - 1, top}) {
      for (int64_t d = -2; d <= 2; ++d) {
        const uint64_t x = m * r.divisor + static_cast<uint64_t>(d);
        // Skips x below zero for m=0, and for m=top any positive d whose sum wrapped past the
        // 64-bit maximum.
        if ((d < 0 && m == 0) || (m == top && d > 0 && x < m * r.divisor)) continue;
        CHECK_MSG(r.quotient(x) == x / r.divisor, "%llu / %llu", (unsigned long long)x,
                  (unsigned long long)r.divisor);
      }
    }
    CHECK(r.quotient(~uint64_t(0)) == ~uint64_t(0) / r.divisor);
    for (int i = 0; i < 200000; ++i) {
      const uint64_t x = rng() >> (rng() % 64);
      CHECK(r.quotient(x) == x / r.divisor);
    }
  }
  // Failures are counted instead of checked one by one, so the 43699 exhaustive values and the
  // random ones end in a single CHECK.
  uint32_t failed = 0;
  for (uint32_t v = 0; v < 43699; ++v) failed += quotient_by_100(v) != v / 100;
  for (uint32_t v : {uint32_t(9999), uint32_t(10000), uint32_t(99999999), ~uint32_t(0)})
    failed += quotient_by_1e4(v) != v / 10000;
  for (int i = 0; i < 200000; ++i) {
    const uint32_t v = static_cast<uint32_t>(rng());
    failed += quotient_by_1e4(v) != v / 10000;
  }
  CHECK(failed == 0);
}
