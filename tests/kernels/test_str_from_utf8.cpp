// Widening valid UTF-8 into 1-, 2- and 4-byte storage against a plain decoder: the counts,
// the largest byte and every decoded unit, for random texts around the 16-byte steps.
#include <random>
#include <string>
#include <vector>

#include "check.h"
#include "parser/kernels/str_from_utf8.h"

using namespace quelm;

namespace {

// Encodes cp as UTF-8 by range: one byte below 0x80, two below 0x800, three below 0x10000, else
// four. For example, 0xE9 becomes 0xC0|(0xE9>>6)=0xC3 followed by 0x80|0x29=0xA9.
void append_utf8(std::string& s, uint32_t cp) {
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// One draw in four is forced into ASCII and the rest are uniform over 0..max_cp inclusive.
// Surrogates 0xD800-0xDFFF have no valid UTF-8 form, so they are drawn again; this can only happen
// when max_cp is 0xFFFF or above.
uint32_t random_code_point(std::mt19937_64& rng, uint32_t max_cp) {
  for (;;) {
    uint32_t pick = static_cast<uint32_t>(rng() % 4);
    uint32_t cp = pick == 0 ? static_cast<uint32_t>(rng() % 0x80)
                            : static_cast<uint32_t>(rng() % (max_cp + 1));
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    return cp;
  }
}

}  // namespace

TEST(widening_matches_plain_decode) {
  std::mt19937_64 rng(99);
  // Cycling these ceilings gives each storage width texts whose largest code point just fits: 0xFF
  // for one byte, 0xFFFF for two. 0x7FF is the top of the two-byte UTF-8 form.
  const uint32_t limits[] = {0xFF, 0x7FF, 0xFFFF, 0x10FFFF};
  for (int iter = 0; iter < 20000; ++iter) {
    uint32_t max_cp = limits[iter % 4];
    // Lengths run from 0 to 69 code points, so the empty text and several 16-byte steps are
    // covered.
    size_t count = rng() % 70;
    std::vector<uint32_t> cps;
    std::string text;
    for (size_t i = 0; i < count; ++i) {
      // One pick in three is plain 'a', which interleaves ASCII runs with wider characters.
      uint32_t cp = rng() % 3 == 0 ? 'a' : random_code_point(rng, max_cp);
      cps.push_back(cp);
      append_utf8(text, cp);
    }
    const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
    Utf8TextStats st = utf8_text_stats(data, text.size());
    CHECK(st.code_points == cps.size());
    uint8_t max_byte = 0;
    // The expected largest byte comes from the raw UTF-8 bytes, not from the code points.
    for (unsigned char c : text) max_byte = c > max_byte ? c : max_byte;
    CHECK(st.max_byte == max_byte);
    uint32_t top = 0;
    for (uint32_t cp : cps) top = cp > top ? cp : top;
    // The result is only an upper bound, hence >= rather than ==. For example, the text C3 A9 has
    // max byte 0xC3, which maps to 0xFF, and that covers U+00E9.
    CHECK(max_char_for_max_byte(st.max_byte) >= top);
    // A narrower output is decoded only when every code point fits in it; each output holds
    // exactly one unit per code point.
    if (top <= 0xFF) {
      std::vector<uint8_t> out(cps.size());
      decode_utf8_to_ucs1(data, text.size(), out.data());
      for (size_t i = 0; i < cps.size(); ++i) CHECK(out[i] == cps[i]);
    }
    if (top <= 0xFFFF) {
      std::vector<uint16_t> out(cps.size());
      decode_utf8_to_ucs2(data, text.size(), out.data());
      for (size_t i = 0; i < cps.size(); ++i) CHECK(out[i] == cps[i]);
    }
    std::vector<uint32_t> out(cps.size());
    decode_utf8_to_ucs4(data, text.size(), out.data());
    for (size_t i = 0; i < cps.size(); ++i) CHECK(out[i] == cps[i]);
  }
}

TEST(three_byte_runs) {
  // Runs of three-byte characters take four at a time; break them at every offset.
  std::mt19937_64 rng(5);
  for (int iter = 0; iter < 5000; ++iter) {
    std::vector<uint32_t> cps;
    std::string text;
    size_t count = rng() % 40;
    for (size_t i = 0; i < count; ++i) {
      uint32_t r = static_cast<uint32_t>(rng() % 10);
      // 'x', 0xE9, and the three-byte edges 0x800 and 0xFFFF each come one time in ten; the other
      // six tenths are three-byte values from 0x3000 to 0x8FFF.
      uint32_t cp = r == 0 ? 'x' : r == 1 ? 0xE9 : r == 2 ? 0x800 : r == 3 ? 0xFFFF
                                                             : 0x3000 + static_cast<uint32_t>(rng() % 0x6000);
      cps.push_back(cp);
      append_utf8(text, cp);
    }
    std::vector<uint16_t> out(cps.size());
    decode_utf8_to_ucs2(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out.data());
    for (size_t i = 0; i < cps.size(); ++i) CHECK(out[i] == cps[i]);
  }
}

TEST(one_and_two_byte_text) {
  // Words of two-byte letters between spaces take 8 or 9 bytes a step; vary every boundary,
  // with a few three-byte characters in the two-byte-unit outputs.
  std::mt19937_64 rng(11);
  for (int iter = 0; iter < 20000; ++iter) {
    // Even iterations stay at or below 0xFF so the one-byte output can be checked. Odd iterations
    // add 0x400-0x4FF letters, 0x7FF and three-byte values from 0x800 to 0x77FF.
    const bool latin1 = iter % 2 == 0;
    std::vector<uint32_t> cps;
    std::string text;
    size_t count = rng() % 80;
    for (size_t i = 0; i < count; ++i) {
      uint32_t r = static_cast<uint32_t>(rng() % 12);
      uint32_t cp = r < 2 ? ' ' : r == 2 ? 0x80 : r == 3 ? (latin1 ? 0xFF : 0x7FF)
                  : r == 4 && !latin1 ? 0x800 + static_cast<uint32_t>(rng() % 0x7000)
                  : latin1 ? 0xA0 + static_cast<uint32_t>(rng() % 0x60)
                           : 0x400 + static_cast<uint32_t>(rng() % 0x100);
      cps.push_back(cp);
      append_utf8(text, cp);
    }
    const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
    if (latin1) {
      std::vector<uint8_t> out(cps.size());
      decode_utf8_to_ucs1(data, text.size(), out.data());
      for (size_t i = 0; i < cps.size(); ++i) CHECK(out[i] == cps[i]);
    }
    std::vector<uint16_t> out(cps.size());
    decode_utf8_to_ucs2(data, text.size(), out.data());
    for (size_t i = 0; i < cps.size(); ++i) CHECK(out[i] == cps[i]);
  }
}

TEST(narrowest_kind_from_max_byte) {
  // Lead byte 0xC3 can start at most U+00FF (C3 BF), and 0xC4 starts U+0100. 0xE0-0xEF leads are
  // three-byte and need two-byte units; 0xF0 needs four.
  CHECK(max_char_for_max_byte(0x7F) == 0xFF);
  CHECK(max_char_for_max_byte(0xC3) == 0xFF);    // up to U+00FF
  CHECK(max_char_for_max_byte(0xC4) == 0x7FF);   // U+0100 and up
  CHECK(max_char_for_max_byte(0xDF) == 0x7FF);
  CHECK(max_char_for_max_byte(0xE0) == 0xFFFF);
  CHECK(max_char_for_max_byte(0xEF) == 0xFFFF);
  CHECK(max_char_for_max_byte(0xF0) == 0x10FFFF);
}
