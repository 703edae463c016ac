// The two lookup tables of string unescaping, computed at compile time from their
// definitions (build_* below) and laid out as plain byte arrays, so that the vector files
// read them without any shared inline helper.
#include <array>

#include "simd/unescape.h"

namespace quelm {

namespace {

constexpr std::array<uint8_t, 256> build_unescape_table() {
  std::array<uint8_t, 256> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['/'] = '/';
  t['b'] = 0x08;
  t['f'] = 0x0C;
  t['n'] = 0x0A;
  t['r'] = 0x0D;
  t['t'] = 0x09;
  return t;
}

constexpr std::array<uint8_t, 256> build_hex_value_table() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = 0xFF;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<uint8_t>(c - 'A' + 10);
  return t;
}

constexpr auto unescape_values = build_unescape_table();
constexpr auto hex_values = build_hex_value_table();

}  // namespace

#define QUELM_8(t, i) t[i], t[i + 1], t[i + 2], t[i + 3], t[i + 4], t[i + 5], t[i + 6], t[i + 7]
#define QUELM_64(t, i)                                                                      \
  QUELM_8(t, i), QUELM_8(t, i + 8), QUELM_8(t, i + 16), QUELM_8(t, i + 24), QUELM_8(t, i + 32), \
      QUELM_8(t, i + 40), QUELM_8(t, i + 48), QUELM_8(t, i + 56)
#define QUELM_256(t) QUELM_64(t, 0), QUELM_64(t, 64), QUELM_64(t, 128), QUELM_64(t, 192)

alignas(64) const uint8_t unescape_table[256] = {QUELM_256(unescape_values)};
alignas(64) const uint8_t hex_value_table[256] = {QUELM_256(hex_values)};

#undef QUELM_256
#undef QUELM_64
#undef QUELM_8

static_assert(unescape_values['n'] == 0x0A && unescape_values['u'] == 0);
static_assert(hex_values['F'] == 15 && hex_values['g'] == 0xFF);

}  // namespace quelm
