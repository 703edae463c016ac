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

// A plain growable byte buffer owned by the caller (malloc'd; release with
// free_indented_text).
struct IndentedText {
  uint8_t* data = nullptr;
  size_t len = 0;
  size_t cap = 0;
};

// Lays out in[0, n) with `indent` (0 to 1024) spaces per level into *out, which starts
// empty. False when memory could not be obtained (what was written stays in *out).
bool indent_compact_json(const uint8_t* in, size_t n, uint32_t indent, IndentedText* out);

void free_indented_text(IndentedText* text);

}  // namespace quelm
