// The block unescapers (SSE2, AVX2, each chosen by forcing its level through the dispatch)
// against the scalar unescaper: same output bytes, same end position, same non-ASCII flag
// and the same error with its position, for strings with every kind of escape, raw non-ASCII
// bytes, errors, and lengths around the 32/64-byte thresholds; and the non-ASCII flag always
// tells whether an output byte is 0x80 or above.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "check.h"
#include "isa_levels.h"
#include "simd/unescape.h"

using namespace quelm;

namespace {

enum class Variant { Scalar, Blocks };  // Blocks: the block unescaper the dispatch has chosen

struct Outcome {
  std::string out;
  size_t pos = 0;
  bool non_ascii = false;
  bool finished = false;
  UnescapeError error = UnescapeError::None;
  size_t error_pos = 0;
  bool operator==(const Outcome&) const = default;
};

// Runs one string (the input holds the text after the opening quote at index 1) the way the
// reader does: block unescaper first (growing the output when asked), then the scalar one.
Outcome run(const std::string& text, Variant v, size_t initial_capacity) {
  std::vector<uint8_t> in(text.begin(), text.end());
  in.push_back(0);  // the readable NUL after the input
  size_t len = text.size();
  std::vector<uint8_t> out(initial_capacity);
  UnescapeState st;
  st.pos = 1;
  if (v != Variant::Scalar) {
    for (;;) {
      UnescapeStop s = simd_dispatch.unescape_blocks(in.data(), len, out.data(), out.size(), st);
      if (s != UnescapeStop::NeedRoom) break;
      out.resize(out.size() + unescape_block_grow);
    }
  }
  Outcome o;
  while (!st.finished) {
    UnescapeStop s = unescape_scalar_kernel(in.data(), len, out.data(), out.size(), st, &o.error,
                                            &o.error_pos);
    if (s == UnescapeStop::Error) break;
    if (s == UnescapeStop::NeedRoom) out.resize(out.size() + 16);
  }
  if (o.error == UnescapeError::None) {
    o.out.assign(out.begin(), out.begin() + static_cast<long>(st.written));
    o.pos = st.pos;
    o.non_ascii = st.non_ascii;
  }
  o.finished = st.finished;
  return o;
}

bool has_high_byte(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return true;
  return false;
}

void check_all_variants(const std::string& text) {
  Outcome ref = run(text, Variant::Scalar, 8);
  if (ref.error == UnescapeError::None)
    CHECK_MSG(ref.non_ascii == has_high_byte(ref.out), "scalar flag: %s", text.c_str());
  // Each block unescaper once (AVX-512 machines use the AVX2 one).
  const void* seen = nullptr;
  for_each_isa_level([&](IsaLevel level) {
    if (reinterpret_cast<const void*>(simd_dispatch.unescape_blocks) == seen) return;
    seen = reinterpret_cast<const void*>(simd_dispatch.unescape_blocks);
    for (size_t cap : {size_t{96}, size_t{256}, size_t{4096}}) {
      Outcome got = run(text, Variant::Blocks, cap);
      CHECK_MSG(got == ref, "level %d cap %zu differs on: %s", static_cast<int>(level), cap,
                text.c_str());
      if (got.error == UnescapeError::None)
        CHECK_MSG(got.non_ascii == has_high_byte(got.out), "flag: %s", text.c_str());
    }
  });
}

const char* const pieces[] = {
    "a", "Z", " ", "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t", "\\u0000",
    "\\u0041", "\\u007f", "\\u0080", "\\u00e9", "\\u07FF", "\\u0800", "\\uffff", "\\ud83d\\ude00",
    "\\uDBFF\\uDFFF", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xff",
    // errors and hand-offs
    "\\x", "\\u12G4", "\\ud800", "\\ud800\\u0041", "\\udc00", "\\ud800x", "\x01", "\t",
};
constexpr size_t n_pieces = sizeof(pieces) / sizeof(pieces[0]);
constexpr size_t n_good = n_pieces - 8;

}  // namespace

TEST(fixed_cases) {
  check_all_variants("\"\"");
  check_all_variants("\"\\n\"");
  check_all_variants("\"" + std::string(100, 'a') + "\\n" + std::string(100, 'b') + "\"");
  // A newline escape followed by raw non-ASCII bytes: the flag must come from the raw bytes.
  check_all_variants("\"\\n" + std::string(40, 'x') + "\xc3\xa9" + std::string(80, 'y') + "\"");
  check_all_variants("\"\\n\xc3\xa9\\t" + std::string(80, 'y') + "\"");
  for (size_t k = 20; k < 40; ++k)  // a pair across the 32-byte block boundary
    check_all_variants("\"" + std::string(k, 'a') + "\\ud83d\\ude00" + std::string(70, 'b') +
                       "\"");
  check_all_variants("\"" + std::string(70, 'a') + "\\");           // backslash at the end
  check_all_variants("\"" + std::string(70, 'a') + "\\u12");        // short \u at the end
  check_all_variants("\"" + std::string(70, 'a'));                  // unclosed
  check_all_variants("\"" + std::string(70, 'a') + "\\ud800\\u00");  // short low half
}

TEST(random_strings) {
  std::mt19937_64 rng(12345);
  for (int iter = 0; iter < 30000; ++iter) {
    std::string s = "\"";
    size_t count = rng() % 60;
    bool allow_errors = rng() % 4 == 0;
    for (size_t i = 0; i < count; ++i) {
      size_t pick = rng() % (allow_errors ? n_pieces : n_good);
      if (rng() % 3 == 0) pick = 0;
      s += pieces[pick];
    }
    if (rng() % 8 != 0) s += "\"";
    s += std::string(rng() % 80, rng() % 2 ? ' ' : ']');
    check_all_variants(s);
  }
}

