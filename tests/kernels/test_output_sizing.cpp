// The writer's output sizing rules: first capacity and hint from the thread's history, the
// history update and its 64-update window, growth (hint, doubling, the jump past 1 MiB) and
// what finishing does with the slack.
#include <cstdint>

#include "check.h"
#include "ser/kernels/output_sizing.h"

using namespace quelm;

TEST(first_call_of_a_thread) {
  OutputSizeHistory h{};
  InitialOutputSize s = initial_output_size(h);
  CHECK(s.capacity == 128);
  CHECK(s.hint == 0);
  update_output_history(h, 1);
  CHECK(h.last_len == 1 && h.prev_len == 0 && h.window_max == 1 && h.count == 0);
}

TEST(capacity_follows_the_smaller_of_the_last_two) {
  struct Case { uint64_t prev, last, window, cap, hint; };
  const Case cases[] = {
      {10000, 10000, 10000, 10641, 0},
      {100000, 100000, 100000, 106266, 0},
      {100000, 5000, 100000, 5328, 106266},   // one big result does not inflate the next
      {0, 50, 50, 128, 0},                    // floor of 128
      {20, 100, 200, 128, 228},               // hint only when above the capacity
      {20, 100, 100, 128, 0},
  };
  for (const Case& c : cases) {
    OutputSizeHistory h{c.last, c.prev, c.window, 0};
    InitialOutputSize s = initial_output_size(h);
    CHECK_MSG(s.capacity == c.cap && s.hint == c.hint, "prev %llu last %llu: cap %llu hint %llu",
              (unsigned long long)c.prev, (unsigned long long)c.last,
              (unsigned long long)s.capacity, (unsigned long long)s.hint);
  }
}

TEST(window_max_is_replaced_after_64_smaller_updates) {
  OutputSizeHistory h{};
  update_output_history(h, 1000000);
  for (int i = 1; i <= 64; ++i) {
    update_output_history(h, 100);
    CHECK(h.window_max == 1000000);
    CHECK(h.count == uint64_t(i));
  }
  update_output_history(h, 100);  // the 65th update after the large one
  CHECK(h.window_max == 100);
  CHECK(h.count == 0);
  CHECK(h.prev_len == 100 && h.last_len == 100);
  update_output_history(h, 100);  // equal length resets the window too
  CHECK(h.count == 0);
}

TEST(growth) {
  struct Case { uint64_t len, cap, hint, additional, want_cap, want_hint; };
  const Case cases[] = {
      {100, 128, 0, 28, 0, 0},               // fits: nothing happens
      {100, 128, 0, 100, 256, 0},            // need 200: doubling
      {100, 128, 0, 200, 300, 0},            // need 300: exactly the need
      {100, 128, 1000000, 15525, 1000000, 0},   // need 15,625 reaches hint/64: jump to the hint
      {100, 128, 1000000, 15524, 15624, 1000000},  // just below: hint kept
      {100, 128, 100000, 3990, 4090, 100000},  // hint/64 below 4096: the floor counts
      {100, 128, 100000, 3996, 100000, 0},     // need 4,096 reaches the floor
      {1000, 1024, 1000000, 1999000, 2000000, 0},  // hint spent even when too small
      {600000, 600000, 0, 1, 1200000, 0},      // doubling past 1 MiB: no jump beyond it
      {20000000, 20000000, 0, 1, 40000000, 0},  // nor past 32 MiB
      {100, 128, 0, 40000000, 40000100, 0},    // need above twice the capacity
  };
  for (const Case& c : cases) {
    uint64_t hint = c.hint;
    OutputGrowth g = output_growth(c.len, c.cap, &hint, c.additional);
    CHECK(!g.overflow);
    CHECK_MSG(g.capacity == c.want_cap && hint == c.want_hint,
              "len %llu cap %llu add %llu: got cap %llu hint %llu", (unsigned long long)c.len,
              (unsigned long long)c.cap, (unsigned long long)c.additional,
              (unsigned long long)g.capacity, (unsigned long long)hint);
  }
  uint64_t hint = 0;
  OutputGrowth g = output_growth(10, 128, &hint, UINT64_MAX - 5);
  CHECK(g.overflow);
  g = output_growth(1, UINT64_MAX / 2 + 10, &hint, UINT64_MAX / 2 + 10);  // doubling saturates
  CHECK(!g.overflow && g.capacity == UINT64_MAX);
}

TEST(finishing) {
  struct Case { uint64_t len, cap; FinishAction action; uint64_t capacity; };
  const Case cases[] = {
      {1000, 200000, FinishAction::CopyOut, 1000},
      {70000, 200000, FinishAction::Shrink, 74391},
      {100000, 106266, FinishAction::Keep, 106266},  // slack 6,266 is not above 12,500
      {200, 256, FinishAction::Keep, 256},           // slack below 4,097
      {256, 256, FinishAction::Keep, 256},
      {65536, 262148, FinishAction::CopyOut, 65536},
      {65536, 262145, FinishAction::Shrink, 69648},  // not below cap/4
      {65537, 262149, FinishAction::Shrink, 69649},  // above the copy-out limit
      {10, 5000, FinishAction::Shrink, 128},         // shrink keeps the 128-byte floor
  };
  for (const Case& c : cases) {
    FinishPlan p = output_finish_plan(c.len, c.cap);
    CHECK_MSG(p.action == c.action && p.capacity == c.capacity, "len %llu cap %llu: %d %llu",
              (unsigned long long)c.len, (unsigned long long)c.cap, int(p.action),
              (unsigned long long)p.capacity);
  }
}
