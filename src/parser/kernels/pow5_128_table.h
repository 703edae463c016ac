// The 128-bit power-of-five table of the Eisel-Lemire conversion (generated, see
// tools/gen_pow5_table.py). Plain declarations: no interpreter headers, no intrinsics.
#pragma once
#include <cstdint>

namespace quelm {

inline constexpr int pow5_table_min_q = -342;
inline constexpr int pow5_table_max_q = 308;
inline constexpr int pow5_table_size = pow5_table_max_q - pow5_table_min_q + 1;  // 651

// Entry q at index q + 342: {high word, low word}.
extern const uint64_t pow5_128_table[pow5_table_size][2];

}  // namespace quelm
