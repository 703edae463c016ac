// The AVX2 copy-and-check kernels of the dumps_str splice against copying and testing unit
// by unit: every special unit at positions around block edges, the overlapping last block,
// units above 0xFF whose low byte looks special, and the copy itself; and their dispatch,
// copy_and_check_units, at every level on both sides of the length where it takes them.
#include <cstring>
#include <random>
#include <vector>

#include "check.h"
#include "isa_levels.h"
#include "simd/copy_and_check.h"
#include "simd/cpu_features.h"
#include "simd/copy_and_check_isa.h"

using namespace quelm;

namespace {

bool have_avx2() { return detect_cpu_features().avx2 != 0; }

template <typename Unit>
bool needs_escape_reference(const std::vector<Unit>& s) {
  for (Unit u : s)
    if (u < 0x20 || u == 0x22 || u == 0x5C) return true;
  return false;
}

template <typename Unit>
bool run_kernel(const std::vector<Unit>& src, std::vector<Unit>& dst) {
  size_t nbytes = src.size() * sizeof(Unit);
  if constexpr (sizeof(Unit) == 1) return copy_and_check_ucs1_avx2(src.data(), dst.data(), nbytes);
  if constexpr (sizeof(Unit) == 2) return copy_and_check_ucs2_avx2(src.data(), dst.data(), nbytes);
  return copy_and_check_ucs4_avx2(src.data(), dst.data(), nbytes);
}

template <typename Unit>
void check_one(const std::vector<Unit>& src) {
  std::vector<Unit> dst(src.size(), Unit(0x41));
  bool hit = run_kernel(src, dst);
  bool want = needs_escape_reference(src);
  CHECK_MSG(hit == want, "units %zu of %zu bytes", src.size(), sizeof(Unit));
  // Without a hit the whole text is copied.
  if (!want) CHECK(std::memcmp(dst.data(), src.data(), src.size() * sizeof(Unit)) == 0);
}

template <typename Unit>
void check_width(std::vector<uint32_t> specials, std::vector<uint32_t> fillers) {
  size_t per_block = 128 / sizeof(Unit);
  for (size_t n : {512 / sizeof(Unit), 512 / sizeof(Unit) + 1, 640 / sizeof(Unit) - 1,
                   4 * per_block + per_block / 2, 1000 / sizeof(Unit) + 3}) {
    for (uint32_t fill : fillers) {
      std::vector<Unit> base(n, static_cast<Unit>(fill));
      check_one(base);
      for (uint32_t sp : specials) {
        for (size_t pos : {size_t{0}, size_t{1}, per_block - 1, per_block, 2 * per_block + 3,
                           n - per_block - 1, n - per_block, n - 2, n - 1}) {
          std::vector<Unit> s = base;
          s[pos] = static_cast<Unit>(sp);
          check_one(s);
        }
      }
    }
  }
}

}  // namespace

TEST(ucs1_specials_at_block_edges) {
  if (!have_avx2()) return;
  check_width<uint8_t>({0x00, 0x1F, 0x22, 0x5C, 0x0A}, {0x41, 0xE9, 0xFF, 0x7F, 0x20});
}

TEST(ucs2_specials_and_lookalike_high_units) {
  if (!have_avx2()) return;
  // 0x0122, 0x015C, 0x2000 and 0xFF0A have special low bytes but need no escape.
  check_width<uint16_t>({0x00, 0x1F, 0x22, 0x5C, 0x0122, 0x015C, 0x2000, 0xFF0A},
                        {0x41, 0x20AC, 0x0100, 0xFFFF, 0xD800});
}

TEST(ucs4_specials_and_lookalike_high_units) {
  if (!have_avx2()) return;
  check_width<uint32_t>({0x00, 0x1F, 0x22, 0x5C, 0x10022, 0x1005C, 0x10FF0A, 0x0100},
                        {0x41, 0x1F600, 0x10FFFF, 0xFFFF});
}

TEST(random_texts) {
  if (!have_avx2()) return;
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    size_t n = 512 + rng() % 1500;
    std::vector<uint32_t> units(n);
    uint32_t rare = rng() % 3 == 0 ? 0x22 : 0x41;
    for (auto& u : units) u = rng() % 997 == 0 ? rare : 0x100 + rng() % 0x10FE00;
    std::vector<uint8_t> s1(n);
    std::vector<uint16_t> s2(n);
    for (size_t i = 0; i < n; ++i) {
      s1[i] = static_cast<uint8_t>(units[i] < 0x100 ? units[i] : 0x80 | (units[i] & 0x7F));
      s2[i] = static_cast<uint16_t>(units[i] < 0x10000 ? units[i] : units[i] & 0xFFFF);
    }
    check_one(s1);
    check_one(s2);
    check_one(units);
  }
}


namespace {

template <typename Unit>
void check_dispatch(IsaLevel level) {
  const size_t at = 512 / sizeof(Unit);  // the first length that may take the kernel
  for (size_t n : {size_t{0}, size_t{1}, size_t{15}, 128 / sizeof(Unit), at - 1, at, at + 1,
                   3 * at + 7}) {
    for (long pos : {-1L, 0L, static_cast<long>(n / 2), static_cast<long>(n) - 1}) {
      if (pos >= static_cast<long>(n)) continue;
      std::vector<Unit> src(n, static_cast<Unit>(0xE9));
      if (pos >= 0) src[static_cast<size_t>(pos)] = 0x5C;
      // A str's units are followed by a terminating zero, so its data is never null, even
      // when empty (an empty vector's data() may be).
      std::vector<Unit> held(src);
      held.push_back(0);
      std::vector<Unit> dst(n + 1, Unit(0x41));
      bool hit = copy_and_check_units(sizeof(Unit), held.data(), dst.data(), n);
      bool want = needs_escape_reference(src);
      CHECK_MSG(hit == want, "level %d: units %zu of %zu bytes, special at %ld", int(level), n,
                sizeof(Unit), pos);
      if (!want) {
        CHECK(std::memcmp(dst.data(), held.data(), n * sizeof(Unit)) == 0);
        CHECK(dst[n] == Unit(0x41));  // nothing stored past the text
      }
    }
  }
}

}  // namespace

TEST(dispatch_agrees_at_every_level) {
  for_each_isa_level([](IsaLevel level) {
    check_dispatch<uint8_t>(level);
    check_dispatch<uint16_t>(level);
    check_dispatch<uint32_t>(level);
  });
}
