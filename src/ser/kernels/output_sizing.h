// Sizing rules of the writer's output object, as plain arithmetic: the first capacity and
// one-shot growth hint taken from a thread's recent result sizes, the growth target when a
// writer runs out of room, and what finishing does with the slack. The object handling
// itself lives in ser/output_buffer.cpp; these functions only decide the numbers.
#pragma once
#include <cstdint>

namespace quelm {

// One slot of a thread's record of recent result lengths (bytes output or str output).
struct OutputSizeHistory {
  uint64_t last_len;    // length recorded by the most recent update
  uint64_t prev_len;    // length recorded by the update before it
  uint64_t window_max;  // largest length within the current window
  uint64_t count;       // updates since window_max was last reset
};

inline constexpr uint64_t output_min_capacity = 128;
inline constexpr uint64_t output_window_updates = 64;
inline constexpr uint64_t output_hint_floor = 4096;
inline constexpr uint64_t output_copy_out_limit = 65536;
// Finishing gives slack back only when it is more than one 4 KiB page: a smaller shrink
// returns no whole page to the allocator, and costs a resize call for nothing.
inline constexpr uint64_t output_page_size = 4096;
inline constexpr uint64_t output_shrink_slack = output_page_size + 1;

// Some slack on top of a remembered length: L + L/16 + 16 (saturating).
constexpr uint64_t padded_length(uint64_t len) {
  uint64_t extra = len / 16 + 16;
  return len > UINT64_MAX - extra ? UINT64_MAX : len + extra;
}

struct InitialOutputSize {
  uint64_t capacity;
  uint64_t hint;  // 0 when there is none
};

// The first capacity follows the smaller of the last two results, so one unusually large
// result does not inflate the next buffer; the window maximum becomes a one-shot hint.
constexpr InitialOutputSize initial_output_size(const OutputSizeHistory& h) {
  uint64_t m = h.last_len < h.prev_len ? h.last_len : h.prev_len;
  uint64_t cap = padded_length(m);
  if (cap < output_min_capacity) cap = output_min_capacity;
  uint64_t big = padded_length(h.window_max);
  return {cap, big > cap ? big : 0};
}

constexpr void update_output_history(OutputSizeHistory& h, uint64_t len) {
  if (len >= h.window_max || h.count >= output_window_updates) {
    h.window_max = len;
    h.count = 0;
  } else {
    h.count += 1;
  }
  h.prev_len = h.last_len;
  h.last_len = len;
}

// The capacity to grow to so that `additional` bytes fit after `len`, or 0 when nothing
// needs to happen. Spends the hint (sets *hint to 0) when it is used. need_overflow is set
// when len + additional does not fit in 64 bits.
struct OutputGrowth {
  uint64_t capacity;  // 0: the room is already there
  bool overflow;
};

constexpr OutputGrowth output_growth(uint64_t len, uint64_t cap, uint64_t* hint,
                                     uint64_t additional) {
  if (cap - len >= additional) return {0, false};
  if (len > UINT64_MAX - additional) return {0, true};
  uint64_t need = len + additional;
  uint64_t candidate = 0;
  if (*hint != 0) {
    uint64_t threshold = *hint / 64 > output_hint_floor ? *hint / 64 : output_hint_floor;
    if (need >= threshold) {
      candidate = *hint;
      *hint = 0;
    }
  }
  // Plain doubling at every size: the capacity never exceeds twice what was needed, so
  // the first call of a thread reserves no more than about twice its result. Repeated
  // calls do not grow at all (the history sizes them).
  if (candidate < need) {
    uint64_t doubled = cap > UINT64_MAX / 2 ? UINT64_MAX : cap * 2;
    candidate = need > doubled ? need : doubled;
  }
  return {candidate, false};
}

enum class FinishAction : uint8_t {
  Keep,      // only the size field is set (when cap differs from len)
  CopyOut,   // a small result in a big buffer goes into a new object of exactly len bytes
  Shrink,    // the object is resized to FinishPlan::capacity
};

struct FinishPlan {
  FinishAction action;
  uint64_t capacity;  // the capacity after finishing (before the size field is set)
};

constexpr FinishPlan output_finish_plan(uint64_t len, uint64_t cap) {
  if (cap > output_copy_out_limit && len <= output_copy_out_limit && len < cap / 4)
    return {FinishAction::CopyOut, len};
  uint64_t slack = cap - len;
  if (slack >= output_shrink_slack && slack > len / 8) {
    uint64_t target = padded_length(len);
    if (target < output_min_capacity) target = output_min_capacity;
    return {FinishAction::Shrink, target};
  }
  return {FinishAction::Keep, cap};
}

}  // namespace quelm
