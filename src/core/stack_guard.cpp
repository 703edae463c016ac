// Thread stack bounds on Linux: pthread_getattr_np reports the low end and the size (for the
// main thread too, from the stack rlimit); the base (high end) is their sum.
#include "core/stack_guard.h"

#include <pthread.h>

namespace quelm {

__thread uint64_t stack_guard_line = ~uint64_t{0};

namespace {

struct StackBounds {
  uint64_t base;  // high end
  uint64_t size;
};

bool read_stack_bounds(StackBounds* out) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
  void* low = nullptr;
  size_t size = 0;
  const int rc = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  out->base = reinterpret_cast<uintptr_t>(low) + size;
  out->size = size;
  return true;
}

// Bounds that cannot describe a real stack turn the guard off.
bool plausible(const StackBounds& b) { return b.size != 0 && b.size - 1 < b.base; }

}  // namespace

bool stack_nearly_exhausted_slow(uint64_t here) {
  uint64_t line = stack_guard_line;
  if (line == ~uint64_t{0}) {
    StackBounds b;
    line = 0;
    if (read_stack_bounds(&b) && plausible(b)) {
      const uint64_t limit = b.base - b.size + stack_guard_zone;
      line = limit + stack_guard_margin;
      if (line < limit) line = ~uint64_t{0};  // saturate instead of wrapping
    }
    stack_guard_line = line;
  }
  return line > here;
}

StackHeadroom stack_headroom() {
  volatile char marker = 0;
  const uint64_t here = reinterpret_cast<uintptr_t>(&marker);
  StackBounds b;
  if (!read_stack_bounds(&b) || !plausible(b)) return {false, 0};
  const uint64_t line = b.base - b.size + stack_guard_zone;
  return {true, here > line ? here - line : 0};
}

}  // namespace quelm
