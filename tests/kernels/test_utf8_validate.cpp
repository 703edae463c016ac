// UTF-8 validators: the scalar check, the SSE and the AVX2 lookup validators and the
// run-time choice must agree with a decoder written from the definition of UTF-8, on the
// edge cases that matter (sequences split across 64-byte blocks, cut off at the end,
// overlong, surrogate, above U+10FFFF, stray continuations) at every position and length
// class, and on random valid and damaged buffers.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "check.h"
#include "isa_levels.h"
#include "parser/kernels/str_from_utf8.h"
#include "simd/utf8_validate.h"

using namespace quelm;

namespace {

// Reference: decode by the definition (code point ranges), independent of the byte tables.
bool reference_invalid(const std::vector<uint8_t>& s) {
  size_t i = 0;
  while (i < s.size()) {
    uint32_t b = s[i];
    size_t n;
    uint32_t cp;
    if (b < 0x80) { n = 1; cp = b; }
    else if ((b & 0xE0) == 0xC0) { n = 2; cp = b & 0x1F; }
    else if ((b & 0xF0) == 0xE0) { n = 3; cp = b & 0x0F; }
    else if ((b & 0xF8) == 0xF0) { n = 4; cp = b & 0x07; }
    else return true;
    if (i + n > s.size()) return true;
    for (size_t k = 1; k < n; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return true;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    static const uint32_t min_for_length[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_length[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return true;
    i += n;
  }
  return false;
}

bool have_avx2() { return detect_cpu_features().avx2 != 0; }

struct Variant {
  const char* name;
  bool (*fn)(const uint8_t* data, size_t len);
};

std::vector<Variant> variants() {
  std::vector<Variant> v = {{"scalar", &is_invalid_utf8_scalar}, {"sse", &is_invalid_utf8_sse}};
  if (have_avx2()) v.push_back({"avx2", &is_invalid_utf8_avx2});
  return v;
}

// Every variant against the reference; the buffer is copied to an exact-size heap block so
// that a read past the end is caught by the sanitizer build.
void check_all(const std::vector<uint8_t>& s, const char* what) {
  bool want = reference_invalid(s);
  std::vector<uint8_t> exact(s);
  for (const Variant& v : variants()) {
    bool got = v.fn(exact.data(), exact.size());
    CHECK_MSG(got == want, "%s %s len=%zu want_invalid=%d", v.name, what, s.size(), want);
  }
  // The one-pass check of the string reader, with the counts it gives besides.
  Utf8CheckedStats checked = utf8_text_stats_checked(exact.data(), exact.size());
  CHECK_MSG(checked.invalid == want, "stats_checked %s len=%zu want_invalid=%d", what, s.size(),
            want);
  if (!want) {
    Utf8TextStats plain = utf8_text_stats(exact.data(), exact.size());
    CHECK_MSG(checked.code_points == plain.code_points && checked.max_byte == plain.max_byte,
              "stats_checked counts %s len=%zu", what, s.size());
  }
  for_each_isa_level([&](IsaLevel level) {
    bool wrapper = input_is_valid_utf8(exact.data(), exact.size());
    CHECK_MSG(wrapper == !want, "input_is_valid_utf8 %s len=%zu level %d", what, s.size(),
              int(level));
  });
}

std::vector<uint8_t> bytes(std::initializer_list<int> l) {
  std::vector<uint8_t> v;
  for (int b : l) v.push_back(static_cast<uint8_t>(b));
  return v;
}

struct Snippet {
  const char* name;
  std::vector<uint8_t> b;
  bool valid;
};

const std::vector<Snippet>& snippets() {
  static const std::vector<Snippet> table = {
      {"2-byte", bytes({0xC3, 0xA9}), true},
      {"3-byte", bytes({0xE2, 0x82, 0xAC}), true},
      {"4-byte", bytes({0xF0, 0x9F, 0x98, 0x80}), true},
      {"U+10FFFF", bytes({0xF4, 0x8F, 0xBF, 0xBF}), true},
      {"U+D7FF", bytes({0xED, 0x9F, 0xBF}), true},
      {"U+E000", bytes({0xEE, 0x80, 0x80}), true},
      {"U+0800", bytes({0xE0, 0xA0, 0x80}), true},
      {"U+10000", bytes({0xF0, 0x90, 0x80, 0x80}), true},
      {"U+0080", bytes({0xC2, 0x80}), true},
      {"surrogate ED A0 80", bytes({0xED, 0xA0, 0x80}), false},
      {"surrogate ED BF BF", bytes({0xED, 0xBF, 0xBF}), false},
      {"overlong C0 80", bytes({0xC0, 0x80}), false},
      {"overlong C1 BF", bytes({0xC1, 0xBF}), false},
      {"overlong E0 9F BF", bytes({0xE0, 0x9F, 0xBF}), false},
      {"overlong F0 8F BF BF", bytes({0xF0, 0x8F, 0xBF, 0xBF}), false},
      {"above U+10FFFF F4 90 80 80", bytes({0xF4, 0x90, 0x80, 0x80}), false},
      {"F5 lead", bytes({0xF5, 0x80, 0x80, 0x80}), false},
      {"FF", bytes({0xFF}), false},
      {"lone continuation", bytes({0x80}), false},
      {"continuation after 2-byte", bytes({0xC3, 0xA9, 0xA9}), false},
      {"5th byte of 4-byte", bytes({0xF0, 0x9F, 0x98, 0x80, 0x80}), false},
      {"3-byte missing last", bytes({0xE2, 0x82, 0x41}), false},
      {"4-byte missing last", bytes({0xF0, 0x9F, 0x98, 0x41}), false},
      {"2-byte lead then ASCII", bytes({0xC3, 0x41}), false},
      {"lead then lead", bytes({0xC3, 0xC3, 0xA9}), false},
  };
  return table;
}

}  // namespace

TEST(edge_snippets_at_every_position_and_length) {
  // Each snippet inside ASCII padding, at every offset around the 16-, 32- and 64-byte
  // boundaries, in inputs below and above 64 bytes.
  for (const Snippet& sn : snippets()) {
    for (size_t total : {8, 40, 63, 64, 65, 100, 127, 128, 129, 200}) {
      if (sn.b.size() > total) continue;
      for (size_t off = 0; off + sn.b.size() <= total; ++off) {
        std::vector<uint8_t> s(total, 'a');
        std::memcpy(s.data() + off, sn.b.data(), sn.b.size());
        CHECK_MSG(reference_invalid(s) == !sn.valid, "reference disagrees on %s", sn.name);
        check_all(s, sn.name);
      }
    }
  }
}

TEST(snippets_around_the_16_byte_steps) {
  // The string reader's one-pass check works in 16-byte steps with a zero-padded tail: each
  // snippet at every offset of every short length, and cut off by the end of the text.
  for (const Snippet& sn : snippets()) {
    for (size_t total = sn.b.size(); total <= 50; ++total) {
      for (size_t off = 0; off + sn.b.size() <= total; ++off) {
        std::vector<uint8_t> s(total, 'a');
        std::memcpy(s.data() + off, sn.b.data(), sn.b.size());
        check_all(s, sn.name);
      }
    }
    for (size_t cut = 1; cut < sn.b.size(); ++cut) {
      for (size_t lead = 0; lead <= 40; ++lead) {
        std::vector<uint8_t> s(lead, 'a');
        s.insert(s.end(), sn.b.begin(), sn.b.begin() + static_cast<std::ptrdiff_t>(cut));
        check_all(s, "snippet cut off");
      }
    }
  }
}

TEST(cut_off_sequence_at_the_end) {
  // A lead byte (or a partial sequence) as the last bytes of inputs of 63, 64, 65, 128 bytes.
  const std::vector<std::vector<uint8_t>> partial = {
      bytes({0xC3}), bytes({0xE2}), bytes({0xE2, 0x82}), bytes({0xF0}),
      bytes({0xF0, 0x9F}), bytes({0xF0, 0x9F, 0x98})};
  for (const auto& tail : partial) {
    for (size_t total : {5, 63, 64, 65, 66, 127, 128, 192}) {
      std::vector<uint8_t> s(total - tail.size(), 'x');
      s.insert(s.end(), tail.begin(), tail.end());
      CHECK(reference_invalid(s));
      check_all(s, "cut off at end");
    }
  }
}

TEST(boundary_split_and_ascii) {
  std::vector<uint8_t> ascii(64, 'q');
  check_all(ascii, "64 ascii");
  CHECK(!is_invalid_utf8_sse(ascii.data(), 64));
  // Two-byte sequence on bytes 63 and 64 of a 65-byte input.
  std::vector<uint8_t> split(65, 'q');
  split[63] = 0xC3;
  split[64] = 0xA9;
  check_all(split, "split at 64");
  CHECK(!is_invalid_utf8_sse(split.data(), split.size()));
  // Non-ASCII block, then an all-ASCII block, then a continuation opening the third block:
  // the context kept across the ASCII block must still flag it.
  std::vector<uint8_t> s(192, 'q');
  s[10] = 0xC3;
  s[11] = 0xA9;
  s[128] = 0x80;
  check_all(s, "stray continuation after ascii block");
  // A sequence cut by an all-ASCII block that follows it.
  std::vector<uint8_t> t(192, 'q');
  t[63] = 0xE2;
  check_all(t, "lead before ascii block");
  std::vector<uint8_t> empty;
  check_all(empty, "empty");
}

TEST(random_valid_and_damaged_buffers) {
  std::mt19937_64 rng(12345);
  auto encode = [](uint32_t cp, std::vector<uint8_t>& out) {
    if (cp < 0x80) {
      out.push_back(cp);
    } else if (cp < 0x800) {
      out.push_back(0xC0 | (cp >> 6));
      out.push_back(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out.push_back(0xE0 | (cp >> 12));
      out.push_back(0x80 | ((cp >> 6) & 0x3F));
      out.push_back(0x80 | (cp & 0x3F));
    } else {
      out.push_back(0xF0 | (cp >> 18));
      out.push_back(0x80 | ((cp >> 12) & 0x3F));
      out.push_back(0x80 | ((cp >> 6) & 0x3F));
      out.push_back(0x80 | (cp & 0x3F));
    }
  };
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> s;
    size_t target = rng() % 300;
    int ascii_bias = rng() % 4;  // some buffers mostly ASCII, others dense
    while (s.size() < target) {
      uint32_t cp;
      uint64_t r = rng();
      if (static_cast<int>(r % 4) < ascii_bias) cp = 0x20 + r % 0x5F;
      else if (r % 3 == 0) cp = 0x80 + (r >> 8) % 0x780;
      else if (r % 3 == 1) cp = 0x800 + (r >> 8) % 0xF800;
      else cp = 0x10000 + (r >> 8) % 0x100000;
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      encode(cp, s);
    }
    CHECK(!reference_invalid(s));
    check_all(s, "random valid");
    // Damage: one to three random bytes replaced, or the buffer truncated.
    std::vector<uint8_t> d = s;
    if (!d.empty()) {
      int kind = rng() % 3;
      if (kind == 2) {
        d.resize(rng() % d.size());
      } else {
        for (int k = 0; k <= kind; ++k) d[rng() % d.size()] = static_cast<uint8_t>(rng());
      }
    }
    check_all(d, "random damaged");
  }
}

TEST(copy_tail_below_64_copies_exactly) {
  uint8_t src[64];
  for (int i = 0; i < 64; ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
  for (size_t n = 0; n < 64; ++n) {
    uint8_t dst[80];
    std::memset(dst, 0xEE, sizeof dst);
    copy_tail_below_64(dst, src, n);
    CHECK_MSG(std::memcmp(dst, src, n) == 0, "n=%zu", n);
    for (size_t k = n; k < sizeof dst; ++k) CHECK_MSG(dst[k] == 0xEE, "n=%zu wrote %zu", n, k);
  }
}

TEST(selection_follows_the_forced_level) {
  std::vector<uint8_t> s(100, 'a');
  s[99] = 0xC3;  // cut off: invalid
  const CpuFeatureFlags real = detect_cpu_features();
  select_isa_level(real, IsaLevel::sse);
  CHECK(simd_dispatch.utf8_invalid == &is_invalid_utf8_sse);
  CHECK(is_invalid_utf8(s.data(), s.size()));
  CHECK(!is_invalid_utf8(s.data(), 99));
  if (have_avx2()) {
    select_isa_level(real, IsaLevel::avx2);
    CHECK(simd_dispatch.utf8_invalid == &is_invalid_utf8_avx2);
    CHECK(is_invalid_utf8(s.data(), s.size()));
    CHECK(!is_invalid_utf8(s.data(), 99));
  }
  // A processor without AVX2 keeps the SSE validator whatever the ceiling.
  select_isa_level(CpuFeatureFlags{0, 0}, IsaLevel::avx512);
  CHECK(simd_dispatch.utf8_invalid == &is_invalid_utf8_sse);
  select_isa_level(real);
}
