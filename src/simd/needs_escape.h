// str_needs_escape: whether the code units of an interpreter str (kind 1, 2 or 4 bytes per
// unit) hold one that JSON escaping would change: a unit below 0x20, 0x22 or 0x5C. A unit
// above 0xFF never needs escaping, whatever its low byte. Every path (unit by unit, SSE,
// AVX2) gives the same answer.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quelm {

bool str_needs_escape(uint32_t kind, const void* data, size_t length);

}  // namespace quelm
