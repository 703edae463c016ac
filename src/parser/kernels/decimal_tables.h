// Small constant tables of decimal conversion: powers of ten as 64-bit integers (to scale
// groups of fraction digits) and as the doubles that are exactly representable.
#pragma once
#include <cstdint>

namespace quelm {

inline constexpr uint64_t pow10_u64_table[20] = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
    10000000000000000ull,
    100000000000000000ull,
    1000000000000000000ull,
    10000000000000000000ull,
};

// 1e0 .. 1e22: 5^22 < 2^53, so each is exact and one multiplication or division by it
// rounds correctly.
inline constexpr double exact_pow10_table[23] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};

}  // namespace quelm
