// Is this thread's stack nearly used up? Both engines recurse once per nesting level of
// the data and ask here every stack_check_interval levels, and every walk of loads, dumps
// and dumps_str asks once before it starts: a call made from Python code that another call
// runs (a `default` that calls dumps or loads again) starts wherever that call left the
// stack, and a chain of such shallow walks never reaches the depth at which the levels ask.
// The first question in a thread reads the stack bounds; later ones are a thread-local read
// and a compare. Only the few-byte documents written or read without a walk skip it.
#pragma once
#include <cstdint>

namespace quelm {

inline constexpr uint64_t stack_guard_zone = 16384;

// How often to ask and how much room to keep follow from the build, since a level of
// recursion takes several times the stack in some builds: AddressSanitizer puts red zones
// around every local (a sorted dict level takes about 7 KiB instead of 1 KiB), unoptimised
// code shares no stack slots (up to 90 KiB a level, 60 KiB before the first container is
// open). Those builds ask at every level and keep room for more than one level, unoptimised
// ones also for the outermost level and for the few-byte documents; the release build asks
// every eighth level from depth 16 on, and the eight levels between two questions take about
// half of its margin.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUELM_STACK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QUELM_SANITIZE_BUILD)
#define QUELM_STACK_ASAN 1
#endif

#if !defined(__OPTIMIZE__)
inline constexpr uint64_t stack_guard_margin = 196608;
inline constexpr uint32_t stack_check_interval = 1;
inline constexpr uint32_t stack_check_start = 0;
inline constexpr bool stack_check_on_entry = true;
#elif defined(QUELM_STACK_ASAN)
inline constexpr uint64_t stack_guard_margin = 24576;
inline constexpr uint32_t stack_check_interval = 1;
inline constexpr uint32_t stack_check_start = 1;
inline constexpr bool stack_check_on_entry = false;
#else
inline constexpr uint64_t stack_guard_margin = 12288;
inline constexpr uint32_t stack_check_interval = 8;  // a power of two
// Levels opened (counted before the one being opened) without asking.
inline constexpr uint32_t stack_check_start = 16;
// Whether the few-byte documents also take the walk, and so its question on entry.
inline constexpr bool stack_check_on_entry = false;
#endif
static_assert((stack_check_interval & (stack_check_interval - 1)) == 0);
static_assert(stack_check_start % stack_check_interval == 0);

// Per thread: the address below which the stack counts as nearly used up (the lowest safe
// address plus the margin, saturated); all ones = not computed yet, 0 = guard off. Keeping
// the sum makes the common answer one compare, and both special values fall out of it: all
// ones sends the first question to the slow path, 0 is never above the stack.
extern __thread uint64_t stack_guard_line;

// The first question in a thread (and every answer of yes): reads the bounds when needed.
[[gnu::cold]] bool stack_nearly_exhausted_slow(uint64_t here);

[[gnu::always_inline]] inline bool stack_nearly_exhausted() {
#if defined(QUELM_STACK_ASAN)
  // A local may live on the sanitizer's heap-allocated fake stack; the frame address does not.
  uint64_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#else
  volatile char marker = 0;
  uint64_t here = reinterpret_cast<uintptr_t>(&marker);
#endif
  if (__builtin_expect(stack_guard_line > here, 0)) return stack_nearly_exhausted_slow(here);
  return false;
}

struct StackHeadroom {
  bool known;      // false when the stack bounds are implausible
  uint64_t bytes;  // bytes between here and the stack's low end plus the guard zone
};
StackHeadroom stack_headroom();

}  // namespace quelm
