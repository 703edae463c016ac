// The escaping rule's tables, computed at compile time from the rule itself (see
// escape_tables.h for their layout).
#include "simd/escape_tables.h"

#include <array>

namespace quelm {
namespace {

// Bytes 0x80 and above never match, so multi-byte UTF-8 sequences are copied unchanged.
constexpr bool byte_needs_escape(unsigned b) { return b < 0x20 || b == 0x22 || b == 0x5C; }

// Builds an escape word: the escape text sits in the low bytes in output order and its length in
// the top byte. Bytes that need no escape give 0. For example, 0x0A gives backslash and 'n' with
// length 2.
constexpr uint64_t escape_word(unsigned b) {
  if (!byte_needs_escape(b)) return 0;
  char short_form = 0;
  switch (b) {
    case 0x08: short_form = 'b'; break;
    case 0x09: short_form = 't'; break;
    case 0x0A: short_form = 'n'; break;
    case 0x0C: short_form = 'f'; break;
    case 0x0D: short_form = 'r'; break;
    case 0x22: short_form = '"'; break;
    case 0x5C: short_form = '\\'; break;
    default: break;
  }
  if (short_form != 0) {
    return uint64_t('\\') | (uint64_t(uint8_t(short_form)) << 8) | (uint64_t(2) << 56);
  }
  const char* hex = "0123456789abcdef";
  uint64_t w = uint64_t('\\') | (uint64_t('u') << 8) | (uint64_t('0') << 16) |
               (uint64_t('0') << 24);
  w |= uint64_t(uint8_t(hex[b >> 4])) << 32;
  w |= uint64_t(uint8_t(hex[b & 15])) << 40;
  return w | (uint64_t(6) << 56);
}

// 93 entries reach 0x5C, the highest byte that needs escaping. The entries between 0x23 and 0x5B
// stay zero.
constexpr std::array<uint64_t, 93> make_text_table() {
  std::array<uint64_t, 93> t{};
  for (unsigned b = 0; b < 93; ++b) t[b] = escape_word(b);
  return t;
}

constexpr std::array<uint8_t, 256> make_needs_table() {
  std::array<uint8_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) t[b] = byte_needs_escape(b) ? 1 : 0;
  return t;
}

constexpr auto kTextTable = make_text_table();
constexpr auto kNeedsTable = make_needs_table();

static_assert(kTextTable[0x00] == (0x3030755Cull | (0x3030ull << 32) | (6ull << 56)));
static_assert(kTextTable[0x22] == (0x225Cull | (2ull << 56)));
static_assert(kTextTable[0x2F] == 0 && kTextTable[0x5B] == 0);

}  // namespace

// Eleven rows of 8 plus five single entries give exactly the 93 entries of kTextTable.
alignas(64) const uint64_t escape_text_table[93] = {
#define Q(i) kTextTable[i]
#define ROW(i) Q(i), Q(i + 1), Q(i + 2), Q(i + 3), Q(i + 4), Q(i + 5), Q(i + 6), Q(i + 7)
    ROW(0),  ROW(8),  ROW(16), ROW(24), ROW(32), ROW(40), ROW(48), ROW(56),
    ROW(64), ROW(72), ROW(80), Q(88),   Q(89),   Q(90),   Q(91),   Q(92),
#undef ROW
#undef Q
};

// Four blocks of 64 cover every byte value.
alignas(64) const uint8_t needs_escape_table[256] = {
#define Q(i) kNeedsTable[i]
#define ROW(i) Q(i), Q(i + 1), Q(i + 2), Q(i + 3), Q(i + 4), Q(i + 5), Q(i + 6), Q(i + 7)
#define ROW64(i) ROW(i), ROW(i + 8), ROW(i + 16), ROW(i + 24), ROW(i + 32), ROW(i + 40), \
                 ROW(i + 48), ROW(i + 56)
    ROW64(0), ROW64(64), ROW64(128), ROW64(192),
#undef ROW64
#undef ROW
#undef Q
};

// Sixteen identity indices are followed by sixteen bytes with the high bit set, which a byte
// shuffle turns into zero lanes.
alignas(32) const uint8_t short_string_shuffle_table[32] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
};

}  // namespace quelm
