// The 128-bit power-of-five table (generated, see tools/gen_pow5_table.py), one for the
// process: the reader's Eisel-Lemire conversion reads q = -342..308, the writer's shortest
// double q = -293..323 (10^q has the normalised bits of 5^q). Plain declarations: no
// interpreter headers, no intrinsics.
#pragma once
#include <cstdint>

namespace quelm {

inline constexpr int pow5_table_min_q = -342;
inline constexpr int pow5_table_max_q = 323;
inline constexpr int pow5_table_size = pow5_table_max_q - pow5_table_min_q + 1;  // 666

// Every entry is the top 128 bits of 5^q rounded down. The reader's conversion wants the
// low word one higher for -27 <= q < 0 and adds it itself.
inline constexpr int pow5_rounded_up_min_q = -27;

// Entry q at index q + 342: {high word, low word}.
extern const uint64_t pow5_128_table[pow5_table_size][2];

}  // namespace quelm
