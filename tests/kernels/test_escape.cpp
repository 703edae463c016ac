// Every escape kernel and the str scans against a byte-by-byte reference of the escaping
// rule: the listed run lengths with escapes at the edges and around block boundaries, then
// random runs.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "check.h"
#include "isa_levels.h"
#include "simd/escape_copy.h"
#include "simd/needs_escape.h"

using namespace quelm;

namespace {

std::string reference_escape(const uint8_t* src, size_t n) {
  std::string out;
  const char* hex = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = src[i];
    switch (c) {
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      case 0x22: out += "\\\""; break;
      case 0x5C: out += "\\\\"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += char(c);
        }
    }
  }
  return out;
}

// Dispatch goes through escape_copy, so its choice follows simd_dispatch; every other value calls
// its named kernel directly.
enum class Kernel { Dispatch, Avx512, Avx2, Sse2, Small, Vector16, Vector32 };
const char* kernel_name(Kernel k) {
  switch (k) {
    case Kernel::Dispatch: return "dispatch";
    case Kernel::Avx512: return "avx512";
    case Kernel::Avx2: return "avx2";
    case Kernel::Sse2: return "sse2";
    case Kernel::Small: return "small";
    case Kernel::Vector16: return "vector16";
    case Kernel::Vector32: return "vector32";
  }
  return "?";
}

// Each direct kernel runs only at the lengths and levels given here. For example, n = 16 runs
// Dispatch, Sse2, Vector16, Vector32 and, at the AVX2 level or above, Avx2, but not Small; Avx512
// takes any length once the level allows it.
bool kernel_applies(Kernel k, size_t n) {
  switch (k) {
    case Kernel::Avx512: return simd_dispatch.level >= IsaLevel::avx512;
    case Kernel::Avx2: return simd_dispatch.level >= IsaLevel::avx2 && n >= 16;
    case Kernel::Sse2: return n >= 16;
    case Kernel::Small: return n < 16;
    case Kernel::Vector16: return n <= 16;
    case Kernel::Vector32: return n >= 16 && n <= 32;
    case Kernel::Dispatch: return true;
  }
  return false;
}

// Runs one kernel with the input at the end of a guarded area (a read past the run shows as
// a wrong result under the sanitizer build) and the output in a canary-filled buffer.
std::string run_kernel(Kernel k, const std::vector<uint8_t>& input, size_t* written_past) {
  size_t n = input.size();
  // 16 bytes of header space before the run for vector16, nothing readable after it
  std::vector<uint8_t> area(16 + n);
  // Skipped for an empty run, where input.data() may be null.
  if (n != 0) std::memcpy(area.data() + 16, input.data(), n);
  const uint8_t* src = area.data() + 16;
  std::vector<uint8_t> out(6 * n + 64, 0xEE);
  uint8_t* end = nullptr;
  switch (k) {
    case Kernel::Dispatch: end = escape_copy(out.data(), src, n); break;
    case Kernel::Avx512: end = escape_copy_avx512(out.data(), src, n); break;
    case Kernel::Avx2: end = escape_copy_avx2(out.data(), src, n); break;
    case Kernel::Sse2: end = escape_copy_sse2(out.data(), src, n); break;
    case Kernel::Small: end = escape_copy_small(out.data(), src, n); break;
    case Kernel::Vector16: end = escape_copy_vector16(out.data(), src, n); break;
    case Kernel::Vector32: end = escape_copy_vector32(out.data(), src, n); break;
  }
  // The kernel's returned end gives the length. The backward scan finds the last byte that is no
  // longer canary, so with len 10 and a changed byte at index 19, written_past is 20 - 10 = 10.
  size_t len = static_cast<size_t>(end - out.data());
  size_t last = out.size();
  while (last > 0 && out[last - 1] == 0xEE) --last;
  *written_past = last > len ? last - len : 0;
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

using BoundedCopy = uint8_t* (*)(uint8_t*, const uint8_t*, size_t, size_t);

// A bounded copy (AVX-512, AVX2): with a limit of e (the run's escapes) or more it writes
// what the other kernels write; below e it gives up, having written nothing past
// n + 5 * limit + 32.
void check_bounded_copy(BoundedCopy bounded_copy, const std::vector<uint8_t>& input, size_t e,
                        const std::string& expect, const char* what) {
  size_t n = input.size();
  std::vector<uint8_t> area(input);
  const uint8_t* src = area.data();
  // The limits cover exactly e, one above it, one below it, about half of it, and none.
  size_t limits[] = {e, e + 1, e - 1, e / 2, 0};
  for (size_t limit : limits) {
    if (limit > e + 1) continue;  // e - 1 wrapped for e == 0
    std::vector<uint8_t> out(6 * n + 64, 0xEE);
    uint8_t* end = bounded_copy(out.data(), src, n, limit);
    size_t last = out.size();
    while (last > 0 && out[last - 1] == 0xEE) --last;
    // At or above e the output must match the reference. Below e the copy must return null, and
    // the canary bound holds it to n + 5 * limit + 32 bytes. For example, n = 20 at limit 2 allows
    // 62 bytes.
    if (limit >= e) {
      CHECK_MSG(end != nullptr, "%s: bounded copy gave up at limit %zu, e=%zu", what, limit, e);
      if (end == nullptr) continue;
      size_t len = static_cast<size_t>(end - out.data());
      CHECK_MSG(std::string(reinterpret_cast<const char*>(out.data()), len) == expect,
                "%s: bounded copy n=%zu", what, n);
      CHECK_MSG(last <= len + 32, "%s: bounded copy wrote past its end", what);
    } else {
      CHECK_MSG(end == nullptr, "%s: bounded copy went on at limit %zu, e=%zu", what, limit, e);
      CHECK_MSG(last <= n + 5 * limit + 32, "%s: bounded copy wrote %zu bytes at limit %zu",
                what, last, limit);
    }
  }
}

const Kernel kAllKernels[] = {Kernel::Dispatch, Kernel::Avx512, Kernel::Avx2,
                              Kernel::Sse2,     Kernel::Small,  Kernel::Vector16,
                              Kernel::Vector32};

void check_all_kernels(const std::vector<uint8_t>& input, const char* what) {
  std::string expect = reference_escape(input.data(), input.size());
  // count_escapes is checked against a direct count of the bytes that get escaped: control bytes,
  // quote and backslash.
  size_t e = count_escapes(input.data(), input.size());
  size_t e_ref = 0;
  for (uint8_t c : input) e_ref += (c < 0x20 || c == 0x22 || c == 0x5C);
  CHECK_MSG(e == e_ref, "%s: count %zu vs %zu", what, e, e_ref);
  CHECK_MSG(count_escapes_sse2(input.data(), input.size()) == e_ref, "%s: sse2 count", what);
  // The AVX-512 bounded copy is run at any length; the AVX2 one is run only from 16 bytes.
  if (simd_dispatch.level >= IsaLevel::avx512) {
    CHECK_MSG(count_escapes_avx512(input.data(), input.size()) == e_ref, "%s: avx512 count",
              what);
    check_bounded_copy(escape_copy_bounded_avx512, input, e_ref, expect, what);
  }
  if (simd_dispatch.level >= IsaLevel::avx2 && input.size() >= 16)
    check_bounded_copy(escape_copy_bounded_avx2, input, e_ref, expect, what);
  for (Kernel k : kAllKernels) {
    if (!kernel_applies(k, input.size())) continue;
    size_t past = 0;
    std::string got = run_kernel(k, input, &past);
    CHECK_MSG(got == expect, "%s kernel %s n=%zu", what, kernel_name(k), input.size());
    CHECK_MSG(past <= 32, "%s kernel %s wrote %zu bytes past its end", what, kernel_name(k),
              past);
  }
}

// The lengths sit on both sides of 8, 16, 32, 48, 64 and 96 bytes, plus two long runs, one of
// which ends one byte past a 64 KiB multiple.
const size_t kLengths[] = {0,  1,  3,  4,  7,  8,  15, 16,  17,    18,   19, 24, 31,
                           32, 33, 47, 48, 63, 64, 65, 95, 96, 129, 65536, 65537};
const uint8_t kEscapes[] = {'"', '\\', '\n', 0x00, 0x1F, 0x0B, 0x08};

// Positions that matter for a run of n bytes: both ends and both sides of every 16- and
// 32-byte boundary (limited to the first few hundred bytes and the last block for long runs).
std::vector<size_t> interesting_positions(size_t n) {
  // Positions may repeat. For n = 40 the list is 0, 39, 15, 16, 31, 32, then 31, 32, 15, 16 from
  // the last-block loop, then 24 and 23.
  std::vector<size_t> pos;
  if (n == 0) return pos;
  pos.push_back(0);
  pos.push_back(n - 1);
  for (size_t b = 16; b < n && b <= 256; b += 16) {
    pos.push_back(b - 1);
    pos.push_back(b);
  }
  // Walks down from the last 16-byte boundary below n while it lies within 32 bytes of the end.
  // For n = 65536 the start equals n, so this loop adds nothing.
  for (size_t b = (n / 16) * 16; b + 32 > n && b >= 16 && b < n; b -= 16) {
    pos.push_back(b - 1);
    pos.push_back(b);
  }
  if (n > 16) pos.push_back(n - 16);
  if (n > 17) pos.push_back(n - 17);
  return pos;
}

// Every applicable kernel, the dispatching ones under each level the machine has.
template <typename F>
void for_each_profile(F f) {
  // The level argument is dropped; code inside f reads simd_dispatch.level instead.
  for_each_isa_level([&](IsaLevel) { f(); });
}

}  // namespace

TEST(escape_table_texts) {
  const char* expect[][2] = {{"\t", "\\t"}, {"\x0b", "\\u000b"}, {"\x1f", "\\u001f"},
                             {"\"", "\\\""}, {"\\", "\\\\"},      {"/\x7f", "/\x7f"},
                             {"\xc3\xa9", "\xc3\xa9"}};
  for (auto& row : expect) {
    std::vector<uint8_t> in(row[0], row[0] + std::strlen(row[0]));
    size_t past;
    CHECK(run_kernel(Kernel::Small, in, &past) == row[1]);
  }
  // NUL is tested apart because the rows are C strings, and strlen would stop at it.
  std::vector<uint8_t> nul(1, 0);
  size_t past;
  CHECK(run_kernel(Kernel::Small, nul, &past) == "\\u0000");
}

TEST(listed_lengths_and_positions) {
  for_each_profile([] {
    for (size_t n : kLengths) {
      std::vector<uint8_t> clean(n);
      for (size_t i = 0; i < n; ++i) clean[i] = uint8_t('a' + i % 26);
      check_all_kernels(clean, "clean");
      for (uint8_t esc : kEscapes) {
        for (size_t p : interesting_positions(n)) {
          std::vector<uint8_t> in = clean;
          in[p] = esc;
          check_all_kernels(in, "one escape");
        }
      }
      // escapes everywhere
      std::vector<uint8_t> all(n, '"');
      check_all_kernels(all, "all quotes");
    }
  });
}

TEST(overlapping_tail_counts_its_own_byte_once) {
  // Seventeen bytes is one 16-byte block plus a single byte, so a tail load ending at the last
  // byte would cover bytes 1 to 16 again. The quote must still be escaped once, giving 19 output
  // bytes.
  std::vector<uint8_t> in(17, 'x');
  in[1] = '"';
  size_t past;
  CHECK(run_kernel(Kernel::Sse2, in, &past) == std::string("x\\\"") + std::string(15, 'x'));
  // Gated on what the processor supports rather than on simd_dispatch, because the kernel is
  // called directly.
  if (highest_isa_level(detect_cpu_features()) >= IsaLevel::avx2)
    CHECK(run_kernel(Kernel::Avx2, in, &past) == std::string("x\\\"") + std::string(15, 'x'));
}

TEST(random_runs) {
  // The seed is fixed so that a failing run repeats.
  std::mt19937_64 rng(12345);
  for_each_profile([&] {
    for (int iter = 0; iter < 20000; ++iter) {
      // Most lengths are below 200; every hundredth iteration draws one up to 4999.
      size_t n = rng() % 200;
      if (iter % 100 == 0) n = rng() % 5000;
      std::vector<uint8_t> in(n);
      // Each byte is a kEscapes entry with chance 1/density, so runs range from all escapes to
      // sparse ones.
      unsigned density = 1 + rng() % 64;
      for (auto& c : in) {
        c = (rng() % density == 0) ? kEscapes[rng() % 7] : uint8_t(rng() % 256);
        // Any control byte, whether picked from kEscapes or drawn at random, is replaced half the
        // time by a byte from 0x20 to 0xFF.
        if (c < 0x20 && rng() % 2) c = uint8_t(0x20 + rng() % 224);
      }
      check_all_kernels(in, "random");
    }
  });
}

// ---- str_needs_escape ------------------------------------------------------------------

namespace {

template <typename Unit>
bool reference_needs(const std::vector<Unit>& u) {
  for (Unit x : u)
    if (x < 0x20 || x == 0x22 || x == 0x5C) return true;
  return false;
}

template <typename Unit>
void check_needs(const std::vector<Unit>& u, const char* what) {
  bool expect = reference_needs(u);
  for_each_profile([&] {
    // The first argument tells str_needs_escape the unit width in bytes: 1, 2 or 4.
    bool got = str_needs_escape(sizeof(Unit), u.data(), u.size());
    CHECK_MSG(got == expect, "%s kind %zu len %zu level %d", what, sizeof(Unit), u.size(),
              int(simd_dispatch.level));
  });
}

template <typename Unit>
void needs_escape_suite(Unit fill) {
  // Each special unit is placed at the last, first and middle position in turn and restored at
  // once, so only one special is present at a time; for length 1 all three positions are the same
  // unit.
  for (size_t len = 0; len <= 300; ++len) {
    std::vector<Unit> u(len, fill);
    check_needs(u, "clean");
    if (len == 0) continue;
    for (Unit special : {Unit(0x22), Unit(0x5C), Unit(0x1F), Unit(0)}) {
      u.back() = special;
      check_needs(u, "last");
      u.back() = fill;
      u.front() = special;
      check_needs(u, "first");
      u.front() = fill;
      u[len / 2] = special;
      check_needs(u, "middle");
      u[len / 2] = fill;
    }
  }
}

}  // namespace

TEST(needs_escape_every_length_and_kind) {
  needs_escape_suite<uint8_t>('a');
  needs_escape_suite<uint8_t>(0xE9);
  // These fills have a special low byte or low 16 bits, yet they must not be reported, because the
  // whole unit is above 0xFF.
  needs_escape_suite<uint16_t>(0x0122);  // low byte 0x22 but above 0xFF
  needs_escape_suite<uint16_t>(0x8022);
  needs_escape_suite<uint32_t>(0x1005C);  // low 16 bits 0x005C but above 0xFF
  needs_escape_suite<uint32_t>(0x10FFFF);
}

TEST(needs_escape_random) {
  std::mt19937_64 rng(99);
  for (int iter = 0; iter < 3000; ++iter) {
    size_t len = rng() % 400;
    std::vector<uint16_t> u2(len);
    std::vector<uint32_t> u4(len);
    for (size_t i = 0; i < len; ++i) {
      // The low part spans 0x23 to 0x5B, and half the time a multiple of 0x100 from 0x100 to
      // 0xC800 is added; u4 may also set bit 16.
      u2[i] = uint16_t(0x23 + rng() % 0x39 + (rng() % 2) * 0x100 * (1 + rng() % 200));
      if (u2[i] == 0x5C) u2[i] = 0x5D;
      u4[i] = uint32_t(u2[i]) | (rng() % 2 ? 0x10000u : 0);
    }
    // Half the time u2 gets one control unit and u4 gets one backslash, each at its own random
    // position.
    if (len && rng() % 2) {
      u2[rng() % len] = uint16_t(rng() % 0x20);
      u4[rng() % len] = 0x5C;
    }
    check_needs(u2, "random");
    check_needs(u4, "random");
  }
}
