// The one setter of the dispatch record: for every processor profile and every ceiling the
// level is the lower of the two, and every kernel's choice follows that level; the names of
// the levels.
#include <cstring>

#include "check.h"
#include "simd/dispatch.h"
#include "simd/indent_pass_isa.h"

using namespace quelm;

namespace {

struct Expected {
  IsaLevel level;
  uint8_t escape_avx512, escape_avx2, scan_avx2;
  UnescapeStop (*unescape_blocks)(const uint8_t*, size_t, uint8_t*, size_t, UnescapeState&);
  bool (*indent_pass)(const uint8_t*, size_t, uint32_t, IndentedText*);
};

const Expected by_level[] = {
    {IsaLevel::sse, 0, 0, 0, &unescape_blocks_sse2, &indent_compact_json_sse},
    {IsaLevel::avx2, 0, 1, 1, &unescape_blocks_avx2, &indent_compact_json_avx2},
    {IsaLevel::avx512, 1, 1, 1, &unescape_blocks_avx2, &indent_compact_json_avx512},
};

void check_record(const Expected& e, const char* what) {
  const SimdDispatch& d = simd_dispatch;
  CHECK_MSG(d.level == e.level, "%s: level %d", what, int(d.level));
  CHECK_MSG(d.escape_avx512 == e.escape_avx512, "%s: escape_avx512", what);
  CHECK_MSG(d.escape_avx2 == e.escape_avx2, "%s: escape_avx2", what);
  CHECK_MSG(d.scan_avx2 == e.scan_avx2, "%s: scan_avx2", what);
  CHECK_MSG(d.unescape_blocks == e.unescape_blocks, "%s: unescape_blocks", what);
  CHECK_MSG(d.indent_pass == e.indent_pass, "%s: indent_pass", what);
}

}  // namespace

TEST(default_record_is_the_baseline) {
  // Before any selection (module execution), only baseline kernels are reachable.
  check_record(by_level[0], "default");
}

TEST(level_is_the_lower_of_processor_and_ceiling) {
  const struct {
    CpuFeatureFlags features;
    IsaLevel processor;
  } profiles[] = {
      {{0, 0}, IsaLevel::sse},
      {{1, 0}, IsaLevel::avx2},
      {{1, 1}, IsaLevel::avx512},
      {{0, 1}, IsaLevel::sse},  // AVX-512 reported without AVX2: neither is used
  };
  for (const auto& p : profiles) {
    CHECK(highest_isa_level(p.features) == p.processor);
    for (IsaLevel ceiling : {IsaLevel::sse, IsaLevel::avx2, IsaLevel::avx512}) {
      IsaLevel want = ceiling < p.processor ? ceiling : p.processor;
      IsaLevel got = select_isa_level(p.features, ceiling);
      CHECK_MSG(got == want, "features %d/%d ceiling %d: got %d", p.features.avx2,
                p.features.avx512, int(ceiling), int(got));
      check_record(by_level[static_cast<int>(want)], "selected");
    }
    select_isa_level(p.features);  // no ceiling: the processor's level
    check_record(by_level[static_cast<int>(p.processor)], "no ceiling");
  }
  select_isa_level(detect_cpu_features());
}

TEST(features_need_every_instruction_the_wide_kernels_are_built_with) {
  // A Haswell-class report with AVX-512 added, and the OS saving every register state.
  constexpr uint32_t leaf1 = 1u << 27 | 1u << 28 | 1u << 1;         // OSXSAVE, AVX, PCLMULQDQ
  constexpr uint32_t avx2_bits = 1u << 5 | 1u << 3 | 1u << 8;       // AVX2, BMI1, BMI2
  constexpr uint32_t avx512_bits = 1u << 16 | 1u << 30 | 1u << 31;  // F, BW, VL
  constexpr uint32_t lzcnt = 1u << 5;
  constexpr uint64_t all_state = 0xE7;
  const struct {
    const char* what;
    CpuidReport report;
    uint8_t avx2, avx512;
  } rows[] = {
      {"everything", {leaf1, avx2_bits | avx512_bits, lzcnt, all_state}, 1, 1},
      {"AVX2 only", {leaf1, avx2_bits, lzcnt, 0x7}, 1, 0},
      {"no BMI1", {leaf1, avx2_bits & ~(1u << 3), lzcnt, 0x7}, 0, 0},
      {"no BMI2", {leaf1, avx2_bits & ~(1u << 8), lzcnt, 0x7}, 0, 0},
      {"no LZCNT", {leaf1, avx2_bits, 0, 0x7}, 0, 0},
      {"no PCLMULQDQ", {leaf1 & ~(1u << 1), avx2_bits, lzcnt, 0x7}, 0, 0},
      {"YMM state not saved", {leaf1, avx2_bits | avx512_bits, lzcnt, 0x3}, 0, 0},
      {"ZMM state not saved", {leaf1, avx2_bits | avx512_bits, lzcnt, 0x7}, 1, 0},
      {"no OSXSAVE", {leaf1 & ~(1u << 27), avx2_bits | avx512_bits, lzcnt, all_state}, 0, 0},
      {"AVX-512 without BW", {leaf1, avx2_bits | (avx512_bits & ~(1u << 30)), lzcnt, all_state},
       1, 0},
  };
  for (const auto& r : rows) {
    CpuFeatureFlags f = cpu_features_from(r.report);
    CHECK_MSG(f.avx2 == r.avx2 && f.avx512 == r.avx512, "%s: avx2 %d avx512 %d", r.what,
              f.avx2, f.avx512);
  }
  // The AVX-512 level also needs the AVX2 one (its files are built with AVX2's instructions).
  CpuidReport no_bmi2 = {leaf1, (avx2_bits & ~(1u << 8)) | avx512_bits, lzcnt, all_state};
  CHECK(highest_isa_level(cpu_features_from(no_bmi2)) == IsaLevel::sse);
}

TEST(level_names) {
  const struct {
    const char* name;
    bool known;
    IsaLevel level;
  } rows[] = {
      {"sse", true, IsaLevel::sse},     {"avx2", true, IsaLevel::avx2},
      {"avx512", true, IsaLevel::avx512}, {"", false, IsaLevel::avx512},
      {"AVX2", false, IsaLevel::avx512}, {"avx", false, IsaLevel::avx512},
      {"avx2 ", false, IsaLevel::avx512}, {"scalar", false, IsaLevel::avx512},
  };
  for (const auto& r : rows) {
    IsaLevel level = IsaLevel::avx512;
    bool known = isa_level_from_name(r.name, &level);
    CHECK_MSG(known == r.known, "'%s'", r.name);
    CHECK_MSG(level == r.level, "'%s': level %d", r.name, int(level));
  }
}
