// Reordering the members of an object already written as compact JSON by this writer, by
// the bytes of each member's unescaped key (UTF-8, so code-point order), stable for equal
// keys. Used with sort_keys for dicts that hold keys other than str, whose text is only
// known once written.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quelm {

// text[0] is '{', text[len-1] is '}', and the text is compact JSON as this writer produces
// it. Rewritten in place with the same length. False only when scratch memory could not be
// obtained; the text is then unchanged.
bool sort_written_members(uint8_t* text, size_t len);

}  // namespace quelm
