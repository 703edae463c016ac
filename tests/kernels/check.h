// A tiny test harness for the kernel tests: TEST(name) { CHECK(...); } and a main that runs
// every registered test and ends with the "N passed, N failed" line.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kcheck {

// A registered test, given by its printed name and its body.
struct Case {
  const char* name;
  void (*fn)();
};
// A function-local static, so it is constructed on first use, even when Register objects in other
// files run during static initialization.
inline std::vector<Case>& registry() {
  static std::vector<Case> cases;
  return cases;
}
// The failure count of the running case. main resets it before each case, and CHECK and CHECK_MSG
// add to it.
inline int& failures_in_case() {
  static int n = 0;
  return n;
}
struct Register {
  Register(const char* name, void (*fn)()) { registry().push_back({name, fn}); }
};

}  // namespace kcheck

// Declares the body, registers it through a static object before main runs, then opens the
// definition that the braces after TEST(name) fill.
#define TEST(name)                                            \
  static void name();                                         \
  static kcheck::Register register_##name(#name, &name);      \
  static void name()

// Reports and counts a failed condition; the case goes on so that one run shows every fault.
#define CHECK(cond)                                                                  \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      ++kcheck::failures_in_case();                                                  \
      if (kcheck::failures_in_case() <= 20)                                          \
        std::fprintf(stderr, "%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #cond); \
    }                                                                                \
  } while (0)

// Works like CHECK, and also prints a printf-style detail. Every failure is counted, but only the
// first 20 of a case are printed.
#define CHECK_MSG(cond, ...)                                                         \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      ++kcheck::failures_in_case();                                                  \
      if (kcheck::failures_in_case() <= 20) {                                        \
        std::fprintf(stderr, "%s:%d: CHECK failed: %s: ", __FILE__, __LINE__, #cond); \
        std::fprintf(stderr, __VA_ARGS__);                                           \
        std::fputc('\n', stderr);                                                    \
      }                                                                              \
    }                                                                                \
  } while (0)

// Runs the cases in registry order. A case fails if it has any CHECK failure. The exit status is 1
// when any case failed.
int main() {
  int passed = 0, failed = 0;
  for (const auto& c : kcheck::registry()) {
    kcheck::failures_in_case() = 0;
    c.fn();
    if (kcheck::failures_in_case() == 0) {
      ++passed;
    } else {
      ++failed;
      std::fprintf(stderr, "FAILED: %s\n", c.name);
    }
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
