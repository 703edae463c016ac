// The indent pass, written once and included by each instruction-set file. Everything here
// has internal linkage so that each file keeps its own copy (a merged copy could run AVX-512
// code on a machine without it). The including file defines, before the include:
//   struct ByteConstants;  // what the masks compare with, made once per call
//   struct StringMasks { uint64_t quote; uint64_t backslash; };
//   StringMasks string_masks64(const ByteConstants&, const uint8_t* p);  // of the 64 bytes at p
//   bool string_byte64(const ByteConstants&, const uint8_t* p);  // a quote or backslash there
//   struct LayoutMasks { uint64_t open, close, marked; };
//   LayoutMasks layout_masks64(const ByteConstants&, const uint8_t* p);
//     // '[' or '{'; ']' or '}'; those and ',' or ':'
//   using Lanes = ...;  // its lane adapter (lanes_*.inl), for copy32 and copy_short_text

// The string masks come first: a block inside a string with neither needs nothing else.
//
// Per 64-byte block: escaped quotes are removed (a backslash escapes the byte after it;
// backslashes only occur inside strings), the bytes inside strings are found by a prefix XOR
// of the quotes (carried from block to block), and the remaining brackets, commas and colons
// are visited in order, empty containers left out. Strings stay in the pending run, which
// is copied out only when a bracket, comma or colon needs new text after it.

namespace {

// Every append reserves this much beyond its exact size, so that runs and short space runs
// can be stored as whole 16- or 32-byte blocks.
constexpr size_t store_slack = 32;

// A line feed and 32 spaces: a line start of up to 31 spaces is one 32-byte store, longer
// ones a line feed and 32-byte stores of spaces.
constexpr char newline_spaces[34] = "\n                                ";

// The write position and the end of the storage stay in registers; `out` is touched only
// when the storage grows.
// Grows by max(capacity/2, count) at least, to max(8, 2 x capacity, length + that); returns
// the write position in the new storage, or null.
[[gnu::noinline]] uint8_t* grow(IndentedText* t, uint8_t* p, size_t count) {
  t->len = static_cast<size_t>(p - t->data);
  size_t reserve = t->cap / 2 > count ? t->cap / 2 : count;
  size_t cap = t->cap * 2 > 8 ? t->cap * 2 : 8;
  if (t->len + reserve > cap) cap = t->len + reserve;
  if (!t->grow(t, cap)) return nullptr;
  return t->data + t->len;
}

[[gnu::always_inline]] inline bool room(IndentedText* t, uint8_t*& p, uint8_t*& end,
                                        size_t count) {
  if (static_cast<size_t>(end - p) >= count) return true;
  p = grow(t, p, count);
  if (p == nullptr) return false;
  end = t->data + t->cap;
  return true;
}

[[gnu::always_inline]] inline uint8_t* put_bytes(uint8_t* p, const uint8_t* src, size_t len) {
  if (len >= 16 && len <= 32) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + len - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + len - 16), b);
  } else if (len >= 8 && len < 16) {
    uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + len - 8, 8);
    std::memcpy(p, &a, 8);
    std::memcpy(p + len - 8, &b, 8);
  } else if (len >= 4 && len < 8) {
    uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + len - 4, 4);
    std::memcpy(p, &a, 4);
    std::memcpy(p + len - 4, &b, 4);
  } else if (len < 4) {
    for (size_t k = 0; k < len; ++k) p[k] = src[k];
  } else {
    std::memcpy(p, src, len);
  }
  return p + len;
}

// The run in[r, r + len): runs of up to 32 bytes are copied as one 32-byte block (the room
// always covers it), sparing the branches on their length, where the text holds 32 bytes
// from r (always when `Inside`: the caller knows r is at least 32 bytes before the end).
// Longer runs (long strings) as 32-byte blocks, the last one overlapping: no call into the
// library copy, which would make the loop keep its vector constants in memory.
template <bool Inside>
[[gnu::always_inline]] inline uint8_t* put_run(uint8_t* p, const uint8_t* in, size_t r,
                                               size_t len, size_t n) {
  if (len <= 32 && (Inside || r + 32 <= n)) [[likely]] {
    Lanes::copy32(p, in + r);
    return p + len;
  }
  if (len > 32) {
    const uint8_t* src = in + r;
    size_t k = 0;
    do {
      Lanes::copy32(p + k, src + k);
      k += 32;
    } while (k + 32 < len);
    Lanes::copy32(p + len - 32, src + len - 32);
    return p + len;
  }
  return put_bytes(p, in + r, len);
}

// The 32 bytes of a line start. With AVX2 read from memory at each store through a pointer
// the compiler cannot see through: one load, and no register kept (or spilled to a realigned
// frame) across the calls. Else made once per call and hidden from the compiler, which would
// otherwise rebuild them at every store.
#ifdef __AVX2__
struct LineStart {
  const __m256i* text;
  LineStart() : text(reinterpret_cast<const __m256i*>(newline_spaces)) { asm("" : "+r"(text)); }
};
#else
struct LineStart {
  __m128i lo, hi;
  LineStart()
      : lo(_mm_loadu_si128(reinterpret_cast<const __m128i*>(newline_spaces))),
        hi(_mm_loadu_si128(reinterpret_cast<const __m128i*>(newline_spaces + 16))) {
    asm("" : "+x"(lo), "+x"(hi));
  }
};
#endif

// A line feed and `spaces` spaces; the room covers 32 bytes beyond them.
[[gnu::always_inline]] inline uint8_t* put_newline(uint8_t* p, size_t spaces,
                                                   const LineStart& line) {
  if (spaces < 32) [[likely]] {
#ifdef __AVX2__
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_loadu_si256(line.text));
#else
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), line.lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), line.hi);
#endif
    return p + 1 + spaces;
  }
  const uint8_t* text = reinterpret_cast<const uint8_t*>(newline_spaces);
  *p++ = '\n';
  for (size_t k = 0; k < spaces; k += 32) Lanes::copy32(p + k, text + 1);
  return p + spaces;
}

// Bit k set when an odd number of quotes lie at positions 0..k. A carry-less multiply by all
// ones where the variant may use it (not in the SSE baseline), else six shifts.
[[gnu::always_inline]] inline uint64_t prefix_xor(uint64_t x) {
#ifdef __PCLMUL__
  __m128i v = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(x)),
                                   _mm_set1_epi8(-1), 0);
  return static_cast<uint64_t>(_mm_cvtsi128_si64(v));
#else
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
#endif
}

// What the pass lays out: the compact text of n bytes, the spaces per level, the output.
struct LayoutInput {
  const uint8_t* in;
  size_t n;
  uint32_t indent;
  IndentedText* out;
};

// The pass's place in the text and in the output, carried from block to block.
struct LayoutState {
  size_t r;       // the run start: the bytes from r on are read but not yet copied
  size_t spaces;  // level x indent
  uint8_t* p;     // the write position in out's storage
  uint8_t* end;   // the end of that storage
};

// Lays out the brackets, commas and colons marked in `structural` (all within the block at
// `block`; empty containers are not marked). Checked: every append tests the room and may
// grow, and runs are read as 32-byte blocks only where the text holds them; unchecked: the
// caller has made sure of the room of the whole block and that the text runs on for at
// least 32 bytes after it.
template <bool Checked>
[[gnu::always_inline]] inline bool lay_out_block(const LayoutInput& text, LayoutState& s,
                                                 uint64_t structural, size_t block,
                                                 const LineStart& line) {
  const uint8_t* const in = text.in;
  const size_t n = text.n;
  const uint32_t indent = text.indent;
  IndentedText* const out = text.out;
  // Worked on in locals and stored back at the end, which takes fewer instructions than
  // working on the fields.
  size_t r = s.r;
  size_t spaces = s.spaces;
  uint8_t* p = s.p;
  uint8_t* end = s.end;
  while (structural != 0) {
    size_t pos = block + static_cast<size_t>(__builtin_ctzll(structural));
    structural &= structural - 1;
    uint8_t b = in[pos];
    size_t i;
    // Commas first: the most frequent byte (every element of a list of numbers).
    if (b == ',') {
      i = pos + 1;
      if (Checked && !room(out, p, end, (i - r) + 1 + spaces + store_slack)) return false;
      p = put_newline(put_run<!Checked>(p, in, r, i - r, n), spaces, line);
      r = i;
    } else if (b == ':') {
      i = pos + 1;
      if (Checked && !room(out, p, end, (i - r) + 1 + store_slack)) return false;
      p = put_run<!Checked>(p, in, r, i - r, n);
      *p++ = ' ';
      r = i;
    } else if ((b | 0x20) == '{') {  // '{' or '['
      spaces += indent;
      i = pos + 1;
      if (Checked && !room(out, p, end, (i - r) + 1 + spaces + store_slack)) return false;
      p = put_newline(put_run<!Checked>(p, in, r, i - r, n), spaces, line);
      r = i;
    } else {  // '}' or ']': stays in the run after the line start
      spaces -= indent;
      if (Checked && !room(out, p, end, (pos - r) + 1 + spaces + store_slack)) return false;
      p = put_newline(put_run<!Checked>(p, in, r, pos - r, n), spaces, line);
      r = pos;
    }
  }
  s = {r, spaces, p, end};
  return true;
}

// A text of a few bytes: its brackets, commas and colons found by a byte loop, which costs
// less than the block masks' set-up and the copy into a zeroed block (beyond about 16 bytes
// it costs more), then laid out as a block's are.
constexpr size_t short_text_max = 16;
[[gnu::noinline]] bool indent_short_text(const uint8_t* in, size_t n, uint32_t indent,
                                         IndentedText* out) {
  out->len = 0;
  if (out->cap == 0 && !out->grow(out, n + n / 2 + 64)) return false;
  uint64_t structural = 0;
  bool in_string = false;
  for (size_t k = 0; k < n; ++k) {
    uint8_t b = in[k];
    if (in_string) {
      if (b == '\\') {
        ++k;  // the escaped byte never ends the string
      } else if (b == '"') {
        in_string = false;
      }
    } else if (b == '"') {
      in_string = true;
    } else if (indent_special_table[b] != 0) {
      // An opening bracket directly followed by a closing one: neither is marked.
      if ((b | 0x20) == '{' && k + 1 < n && (in[k + 1] | 0x20) == '}') {
        ++k;
        continue;
      }
      structural |= uint64_t{1} << k;
    }
  }
  const LayoutInput text{in, n, indent, out};
  LayoutState s{0, 0, out->data, out->data + out->cap};
  const LineStart line;
  if (!lay_out_block<true>(text, s, structural, 0, line)) return false;
  if (!room(out, s.p, s.end, (n - s.r) + store_slack)) return false;
  s.p = put_bytes(s.p, in + s.r, n - s.r);
  out->len = static_cast<size_t>(s.p - out->data);
  return true;
}

bool indent_blocks(const uint8_t* in, size_t n, uint32_t indent, IndentedText* out) {
  if (n < short_text_max) return indent_short_text(in, n, indent, out);
  out->len = 0;
  if (out->cap == 0 && !out->grow(out, n + n / 2 + 64)) return false;
  const LayoutInput text{in, n, indent, out};
  LayoutState s{0, 0, out->data, out->data + out->cap};
  uint64_t skip_first = 0;    // 1 when an empty container's closing bracket opens the block
  uint64_t in_string = 0;     // all ones when a string runs on from the previous block
  uint64_t escape_carry = 0;  // 1 when the previous block ended with an escaping backslash
  const ByteConstants consts;
  const LineStart line;
  for (size_t block = 0; block < n; block += 64) {
    const uint8_t* src = in + block;
    // The last partial block: of a text of 64 bytes or more, the 64 bytes that end the text
    // are read and their masks shifted down to the block (the bits above its end clear);
    // shorter texts are copied into a zeroed block.
    unsigned shift = 0;
    uint8_t tail[64];
    if (n - block < 64) {
      if (n >= 64) {
        shift = static_cast<unsigned>(block + 64 - n);
        src = in + n - 64;
      } else {
        Lanes::copy_short_text(tail, src, n);
        src = tail;
      }
    }
    StringMasks m = string_masks64(consts, src);
    m.quote >>= shift;
    m.backslash >>= shift;
    // Inside a string throughout (in_string is all ones or zero): one test, well predicted
    // in long strings and where strings are short alike.
    if ((m.quote | m.backslash | escape_carry | ~in_string) == 0) {
      // And so on through the next whole blocks without either (long strings): only their
      // masks, the next string end then found again from the loop's start.
      for (;;) {
        block += 64;
        if (block + 64 > n) break;
        if (string_byte64(consts, in + block)) break;
      }
      block -= 64;
      continue;
    }
    // A block outside strings without quotes (in lists of numbers) needs no string masks.
    uint64_t outside = ~uint64_t{0};
    if ((m.quote | m.backslash | escape_carry | in_string) != 0) {
      uint64_t quotes = m.quote;
      if ((m.backslash | escape_carry) != 0) {
        uint64_t escaped = escape_carry;
        escape_carry = 0;
        uint64_t bs = m.backslash;
        while (bs != 0) {
          unsigned k = static_cast<unsigned>(__builtin_ctzll(bs));
          bs &= bs - 1;
          if ((escaped >> k) & 1) continue;
          if (k == 63) {
            escape_carry = 1;
          } else {
            escaped |= uint64_t{1} << (k + 1);
          }
        }
        quotes &= ~escaped;
      }
      uint64_t strings = prefix_xor(quotes) ^ in_string;
      in_string = static_cast<uint64_t>(static_cast<int64_t>(strings) >> 63);
      outside = ~strings;
    }
    LayoutMasks lm = layout_masks64(consts, src);
    lm.open >>= shift;
    lm.close >>= shift;
    lm.marked >>= shift;
    uint64_t open = lm.open & outside;
    // An opening bracket directly followed by its closing one (that is outside too).
    uint64_t empty = open & (lm.close >> 1);
    uint64_t structural = lm.marked & outside & ~(empty | (empty << 1) | skip_first);
    skip_first = 0;
    if ((open >> 63) != 0 && block + 64 < n && in[block + 64] == in[block + 63] + 2) {
      // '{'+2 == '}', '['+2 == ']': an empty container across the block edge.
      structural &= ~(uint64_t{1} << 63);
      skip_first = 1;
    }
    if (structural == 0) continue;
    // Everything this block appends: its input bytes since r, and per bracket, comma or
    // colon at most a line feed or ": ", one bracket and the spaces of the deepest level
    // it can reach. With that much room the appends skip their own tests.
    size_t k = static_cast<size_t>(__builtin_popcountll(structural));
    size_t bound = (block + 64 - s.r) + k * (2 + s.spaces + k * indent) + store_slack;
    bool ok = static_cast<size_t>(s.end - s.p) >= bound && block + 96 <= n
                  ? lay_out_block<false>(text, s, structural, block, line)
                  : lay_out_block<true>(text, s, structural, block, line);
    if (!ok) return false;
  }
  if (!room(out, s.p, s.end, (n - s.r) + store_slack)) return false;
  s.p = put_bytes(s.p, in + s.r, n - s.r);
  out->len = static_cast<size_t>(s.p - out->data);
  return true;
}

}  // namespace
