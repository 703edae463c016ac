// The two lookup tables of string unescaping, built at compile time from their definitions.
#include <array>

#include "parser/kernels/unescape.h"

namespace quelm {

namespace {

// Indexed by the byte after a backslash, each entry is the byte that escape stands for, or 0 for
// any byte with no entry here, 'u' among them.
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

// Each hex digit's value in either case, e.g. 'B' gives 11; every other byte gives 0xFF, above any
// digit's value, so it cannot be taken for a digit.
constexpr std::array<uint8_t, 256> build_hex_value_table() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = 0xFF;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<uint8_t>(c - 'A' + 10);
  return t;
}

}  // namespace

alignas(64) constinit const std::array<uint8_t, 256> unescape_table = build_unescape_table();
alignas(64) constinit const std::array<uint8_t, 256> hex_value_table = build_hex_value_table();

}  // namespace quelm
