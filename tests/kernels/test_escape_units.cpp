// The vector escape count and escaped copy of the dumps_str splice against their scalar
// forms, for every pair of unit widths, with escapable units at every position around the
// 16-unit blocks, units whose low byte is escapable, and random texts.
#include <random>
#include <vector>

#include "check.h"
#include "simd/escape_units.h"

using namespace quelm;

namespace {

template <typename To, typename From>
void check_text(const std::vector<From>& s) {
  uint64_t n = s.size();
  uint64_t want_extra = escape_units_extra_scalar(s.data(), n);
  CHECK_MSG(escape_units_extra(s.data(), n) == want_extra, "extra, %zu units of %zu bytes",
            static_cast<size_t>(n), sizeof(From));
  // Guard units after the text catch writes past its end.
  std::vector<To> want(n + want_extra + 8, To(0x7777));
  std::vector<To> got(n + want_extra + 8, To(0x7777));
  To* want_end = escape_units_write_scalar(want.data(), s.data(), n);
  To* got_end = escape_units_write(got.data(), s.data(), n);
  CHECK(static_cast<uint64_t>(want_end - want.data()) == n + want_extra);
  CHECK_MSG(got_end - got.data() == want_end - want.data() && got == want,
            "write, %zu units of %zu bytes into %zu", static_cast<size_t>(n), sizeof(From),
            sizeof(To));
}

template <typename To, typename From>
void check_pair() {
  // Special units, including ones above 0xFF whose low byte is special, and 0x7F, 0x80.
  std::vector<uint32_t> specials = {0x00, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1F, 0x20,
                                    0x22, 0x2F, 0x5C, 0x5D, 0x7F, 0x80, 0xFF};
  if (sizeof(From) >= 2) {
    for (uint32_t u : {0x0122u, 0x015Cu, 0x0100u, 0xFF22u, 0xFFFFu, 0xD800u}) specials.push_back(u);
  }
  if (sizeof(From) == 4) {
    for (uint32_t u : {0x1005Cu, 0x10022u, 0x10000u, 0x10FFFFu, 0x0001005Cu}) specials.push_back(u);
  }
  for (uint64_t n = 0; n <= 70; ++n) {
    for (uint32_t u : specials) {
      for (uint64_t at = 0; at < n; ++at) {
        std::vector<From> s(n, From('a'));
        s[at] = static_cast<From>(u);
        check_text<To>(s);
      }
    }
    std::vector<From> clean(n, From(sizeof(From) == 1 ? 0xE9 : 0x0439));
    check_text<To>(clean);
  }
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::vector<From> s(rng() % 200);
    for (From& u : s) {
      uint32_t r = rng() % 8;
      u = static_cast<From>(r == 0 ? specials[rng() % specials.size()] : r < 4 ? 'a' + rng() % 26
                                                                             : rng());
    }
    check_text<To>(s);
  }
}

}  // namespace

TEST(every_width_pair) {
  check_pair<uint8_t, uint8_t>();
  check_pair<uint16_t, uint8_t>();
  check_pair<uint32_t, uint8_t>();
  check_pair<uint16_t, uint16_t>();
  check_pair<uint32_t, uint16_t>();
  check_pair<uint32_t, uint32_t>();
}
