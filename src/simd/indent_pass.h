// The indent layout pass: compact JSON text, as this writer produces it, rewritten into the
// indented layout (a line feed and level x indent spaces after every opening bracket of a
// non-empty container and every comma, and before every closing bracket; ": " after keys;
// empty containers, strings, numbers and literals unchanged; no final line feed).
#pragma once
#include <cstddef>
#include <cstdint>

namespace quelm {

// 1 for the bytes the pass acts on: '"' ',' ':' '[' ']' '{' '}'.
extern const uint8_t indent_special_table[256];

// A growable byte buffer. Its storage comes from `grow`, which makes room for at least
// `capacity` bytes keeping the first `len`, and updates data and cap (false: no memory).
// The default storage is malloc'd (grow_with_realloc, released by free_indented_text);
// the driver supplies one that writes straight into the result object.
struct IndentedText {
  uint8_t* data = nullptr;
  size_t len = 0;
  size_t cap = 0;
  bool (*grow)(IndentedText* text, size_t capacity) = nullptr;
  void* owner = nullptr;  // for `grow`'s own use
};

bool grow_with_realloc(IndentedText* text, size_t capacity);
void free_indented_text(IndentedText* text);
// Storage that starts in a buffer of the caller's frame (data == owner == that buffer) and
// moves to malloc'd memory when it has to grow; the caller frees data when it is not owner.
bool grow_off_frame(IndentedText* text, size_t capacity);

// Lays out in[0, n) with `indent` (0 to the writer's max_indent) spaces per level into *out,
// from its start. Storage the caller gave (any capacity) is used as it is and grown only when
// it runs out; without any, n + n/2 + 64 bytes are requested first.
// False when memory could not be obtained.
bool indent_compact_json(const uint8_t* in, size_t n, uint32_t indent, IndentedText* out);

}  // namespace quelm
