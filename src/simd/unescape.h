// Decoding the body of a JSON string that holds escapes into UTF-8 bytes. Pure kernels (no
// interpreter headers): a scalar unescaper that judges every byte exactly, and block
// unescapers (SSE2, AVX2) that decode 32 input bytes per step and hand every doubtful byte
// back to the scalar one. All of them are resumable: they keep their progress in an
// UnescapeState and return when the output needs more room, so the caller owns allocation.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quelm {

// The byte after a backslash -> the byte it stands for; 0 where the escape is not simple.
extern const uint8_t unescape_table[256];
// '0'-'9', 'a'-'f', 'A'-'F' -> 0..15; every other byte -> 0xFF.
extern const uint8_t hex_value_table[256];

struct UnescapeState {
  size_t pos = 0;          // input position reached (just after the quote once finished)
  size_t written = 0;      // bytes of output
  bool non_ascii = false;  // some output byte is 0x80 or above
  bool finished = false;   // the closing quote was consumed
};

// Why the scalar unescaper stopped with an error; error_pos follows the reader's rules.
enum class UnescapeError : uint8_t {
  None,
  EndInString,           // at len
  ControlChar,           // at the byte
  InvalidEscape,         // at the backslash, or at the non-hex digit of \u
  InvalidHighSurrogate,  // at the backslash
  NoLowSurrogate,        // at the first backslash
  InvalidLowSurrogate,   // at the second backslash
};

enum class UnescapeStop : uint8_t {
  Finished,  // closing quote consumed
  NeedRoom,  // grow the output (see the room rule of each kernel) and call again
  Handoff,   // block unescapers only: continue with the scalar unescaper from state.pos
  Error,     // scalar only: *error and *error_pos are set
};

// Block room rule: the block unescapers need 96 free output bytes before each 32-byte block
// (they may store whole vectors past the new end); with less they return NeedRoom.
inline constexpr size_t unescape_block_room = 96;
inline constexpr size_t unescape_block_grow = 384;
// Scalar room rule: 4 free bytes before each step.
inline constexpr size_t unescape_scalar_room = 4;

// data[0..len) is the whole input; the block unescapers run only while pos + 64 <= len and
// return Handoff when fewer than 64 bytes remain.
UnescapeStop unescape_blocks_sse2(const uint8_t* data, size_t len, uint8_t* out,
                                  size_t capacity, UnescapeState& state);
UnescapeStop unescape_blocks_avx2(const uint8_t* data, size_t len, uint8_t* out,
                                  size_t capacity, UnescapeState& state);

UnescapeStop unescape_scalar_kernel(const uint8_t* data, size_t len, uint8_t* out,
                                    size_t capacity, UnescapeState& state, UnescapeError* error,
                                    size_t* error_pos);

}  // namespace quelm
