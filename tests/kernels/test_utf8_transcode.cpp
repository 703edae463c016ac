// Every variant of the str-to-UTF-8 transcoder against the scalar one: each unit value class
// (clean ASCII, escapes, 0x80-0x7FF, 0x800-0xFFFF, surrogates, supplementary) alone and mixed,
// a single unit of each class at every position, every length from 0 to 300 (across the 16-,
// 32- and 64-unit steps), and random texts. Inputs end at a protected page, so a read past the
// units faults; guard bytes past 6n + kTranscodeSlack catch stores beyond the room.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#include "check.h"
#include "isa_levels.h"
#include "simd/cpu_features.h"
#include "simd/utf8_transcode.h"

using namespace quelm;

namespace {

template <typename Unit>
using Kernel = uint8_t* (*)(uint8_t*, const Unit*, size_t);

template <typename Unit>
struct Variant {
  const char* name;
  Kernel<Unit> fn;
};

template <typename Unit>
Kernel<Unit> scalar_of();
template <>
Kernel<uint8_t> scalar_of() { return &utf8_from_ucs1_scalar; }
template <>
Kernel<uint16_t> scalar_of() { return &utf8_from_ucs2_scalar; }
template <>
Kernel<uint32_t> scalar_of() { return &utf8_from_ucs4_scalar; }

template <typename Unit>
uint8_t* dispatched(uint8_t* dst, const Unit* s, size_t n) {
  if constexpr (sizeof(Unit) == 1) return utf8_from_ucs1(dst, s, n);
  else if constexpr (sizeof(Unit) == 2) return utf8_from_ucs2(dst, s, n);
  else return utf8_from_ucs4(dst, s, n);
}

#define QUELM_VARIANTS(isa)                                                      \
  template <typename Unit>                                                       \
  Kernel<Unit> isa##_of() {                                                      \
    if constexpr (sizeof(Unit) == 1) return &utf8_from_ucs1_##isa;               \
    else if constexpr (sizeof(Unit) == 2) return &utf8_from_ucs2_##isa;         \
    else return &utf8_from_ucs4_##isa;                                           \
  }
QUELM_VARIANTS(sse)
QUELM_VARIANTS(avx2)
QUELM_VARIANTS(avx512)

// The variants this processor can run.
template <typename Unit>
std::vector<Variant<Unit>> variants() {
  const CpuFeatureFlags cpu = detect_cpu_features();
  std::vector<Variant<Unit>> v = {{"sse", sse_of<Unit>()}, {"dispatch", &dispatched<Unit>}};
  if (cpu.avx2) v.push_back({"avx2", avx2_of<Unit>()});
  if (cpu.avx512 && cpu.avx2) v.push_back({"avx512", avx512_of<Unit>()});
  return v;
}

// Units copied to the end of a page followed by an inaccessible one.
template <typename Unit>
class FencedText {
 public:
  FencedText() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    base_ = static_cast<uint8_t*>(mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + page_, page_, PROT_NONE);
  }
  ~FencedText() { munmap(base_, 2 * page_); }
  const Unit* place(const std::vector<Unit>& s) {
    Unit* at = reinterpret_cast<Unit*>(base_ + page_) - s.size();
    if (!s.empty()) std::memcpy(at, s.data(), s.size() * sizeof(Unit));
    return at;
  }

 private:
  size_t page_;
  uint8_t* base_;
};

constexpr uint8_t kGuard = 0xA5;

template <typename Unit>
void check_text(const std::vector<Unit>& s, const char* what) {
  static FencedText<Unit> fence;
  static const std::vector<Variant<Unit>> all = variants<Unit>();
  const Unit* text = fence.place(s);
  size_t n = s.size();
  size_t room = 6 * n + kTranscodeSlack;
  std::vector<uint8_t> want(room + 16, kGuard);
  uint8_t* want_end = scalar_of<Unit>()(want.data(), text, n);
  for (const auto& v : all) {
    std::vector<uint8_t> got(room + 16, kGuard);
    uint8_t* got_end = v.fn(got.data(), text, n);
    bool guards = true;
    for (size_t k = room; k < got.size(); ++k) guards &= got[k] == kGuard;
    CHECK_MSG(guards, "%s stored past its room: %s, %zu units of %zu bytes", v.name, what, n,
              sizeof(Unit));
    if (want_end == nullptr) {
      CHECK_MSG(got_end == nullptr, "%s missed a surrogate: %s, %zu units of %zu bytes", v.name,
                what, n, sizeof(Unit));
      continue;
    }
    size_t len = static_cast<size_t>(want_end - want.data());
    CHECK_MSG(got_end != nullptr && static_cast<size_t>(got_end - got.data()) == len &&
                  std::memcmp(got.data(), want.data(), len) == 0,
              "%s differs: %s, %zu units of %zu bytes", v.name, what, n, sizeof(Unit));
  }
}

// Representative units of each value class a kind can hold.
template <typename Unit>
std::vector<std::vector<uint32_t>> unit_classes() {
  std::vector<std::vector<uint32_t>> c = {
      {'a', 'Z', '0', ' ', '/', 0x7F, 0x21, 0x23, 0x5B, 0x5D},             // clean ASCII
      {0x00, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1F, 0x22, 0x5C},        // escapes
      {0x80, 0xA0, 0xBF, 0xC0, 0xE9, 0xFF}};                               // Latin-1 upper half
  if (sizeof(Unit) >= 2) {
    c.push_back({0x100, 0x122, 0x15C, 0x439, 0x7FF});                       // 2-byte forms
    c.push_back({0x800, 0x20AC, 0x4E2D, 0xD7FF, 0xE000, 0xFF22, 0xFFFF});    // 3-byte forms
    c.push_back({0xD800, 0xDBFF, 0xDC00, 0xDFFF});                          // surrogates
  }
  if (sizeof(Unit) == 4) c.push_back({0x10000, 0x10022, 0x1005C, 0x1F600, 0x10FFFF});
  return c;
}

template <typename Unit>
void check_kind() {
  const auto classes = unit_classes<Unit>();
  const std::vector<uint32_t> fillers = {'a', 0xE9, 0x439, 0x4E2D, 0x1F600};
  for (size_t n = 0; n <= 300; ++n) {
    // Each class alone, cycling through its units.
    for (const auto& cls : classes) {
      std::vector<Unit> s(n);
      for (size_t k = 0; k < n; ++k) s[k] = static_cast<Unit>(cls[k % cls.size()]);
      check_text(s, "one class");
    }
    // One unit of each class at every position, in a text of each filler.
    for (uint32_t fill : fillers) {
      if (fill > (sizeof(Unit) == 1 ? 0xFFu : sizeof(Unit) == 2 ? 0xFFFFu : 0x10FFFFu)) continue;
      for (const auto& cls : classes) {
        for (size_t at = 0; at < n; ++at) {
          std::vector<Unit> s(n, static_cast<Unit>(fill));
          s[at] = static_cast<Unit>(cls[at % cls.size()]);
          check_text(s, "one unit");
        }
      }
    }
  }
  // Every mix of byte counts in each 4 units of a block of the 1- to 4-byte step (each mix
  // has its own shuffle row), the block's other units 4-byte ones.
  if constexpr (sizeof(Unit) == 4) {
    const uint32_t by_length[4] = {'a', 0xE9, 0x4E2D, 0x1F600};
    for (uint32_t mix = 0; mix < 256; ++mix) {
      for (size_t group = 0; group < 4; ++group) {
        std::vector<Unit> s(32, 0x1F601);
        for (size_t k = 0; k < 4; ++k) s[4 * group + k] = by_length[(mix >> (2 * k)) & 3];
        check_text(s, "byte count mix");
      }
    }
  }
  // Random texts: runs of one class, and units drawn from every class (surrogates rare, so
  // that most texts reach their end).
  std::mt19937 rng(20);
  for (int round = 0; round < 20000; ++round) {
    size_t n = rng() % 400;
    std::vector<Unit> s(n);
    bool runs = round % 2 == 0;
    size_t cls = rng() % classes.size();
    for (size_t k = 0; k < n; ++k) {
      if (!runs || rng() % 24 == 0) cls = rng() % classes.size();
      if (classes[cls][0] == 0xD800 && rng() % 64 != 0) cls = 0;
      s[k] = static_cast<Unit>(classes[cls][rng() % classes[cls].size()]);
    }
    check_text(s, runs ? "random runs" : "random units");
  }
}

}  // namespace

TEST(latin1_units) { check_kind<uint8_t>(); }
TEST(ucs2_units) { check_kind<uint16_t>(); }
TEST(ucs4_units) { check_kind<uint32_t>(); }

// Every forced level's dispatch gives the scalar bytes too.
TEST(forced_levels) {
  std::vector<uint16_t> s;
  for (int k = 0; k < 500; ++k) s.push_back(static_cast<uint16_t>(k % 7 == 0 ? 0x4E2D : k % 3 ? 'x' : 0xE9));
  std::vector<uint8_t> want(6 * s.size() + kTranscodeSlack);
  size_t len = static_cast<size_t>(utf8_from_ucs2_scalar(want.data(), s.data(), s.size()) - want.data());
  for_each_isa_level([&](IsaLevel level) {
    std::vector<uint8_t> got(6 * s.size() + kTranscodeSlack);
    uint8_t* end = utf8_from_ucs2(got.data(), s.data(), s.size());
    CHECK_MSG(end != nullptr && static_cast<size_t>(end - got.data()) == len &&
                  std::memcmp(got.data(), want.data(), len) == 0,
              "level %d", static_cast<int>(level));
  });
}
