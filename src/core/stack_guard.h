// Is this thread's stack nearly used up? Both engines recurse once per nesting level of
// the data and ask here every eighth level. The first question in a thread reads the stack
// bounds; later ones are a thread-local read and a compare.
#pragma once
#include <cstdint>

namespace quelm {

inline constexpr uint64_t stack_guard_zone = 16384;
inline constexpr uint64_t stack_guard_margin = 12288;

// Per thread: all ones = not computed yet, 0 = guard off, else lowest safe address.
extern __thread uint64_t stack_guard_limit;

uint64_t compute_stack_guard_limit();

[[gnu::always_inline]] inline bool stack_nearly_exhausted() {
  volatile char marker = 0;
  uint64_t here = reinterpret_cast<uintptr_t>(&marker);
  uint64_t limit = stack_guard_limit;
  if (__builtin_expect(limit == ~uint64_t{0}, 0)) limit = compute_stack_guard_limit();
  if (limit == 0) return false;
  uint64_t line = limit + stack_guard_margin;
  if (line < limit) line = ~uint64_t{0};  // saturate instead of wrapping
  return line > here;
}

struct StackHeadroom {
  bool known;      // false when the stack bounds are implausible
  uint64_t bytes;  // bytes between here and the stack's low end plus the guard zone
};
StackHeadroom stack_headroom();

}  // namespace quelm
