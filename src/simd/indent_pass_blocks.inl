// The indent pass, written once and included by each instruction-set file. Everything here
// has internal linkage so that each file keeps its own copy (a merged copy could run AVX-512
// code on a machine without it). The including file defines, before the include:
//   struct BlockMasks { uint64_t special; uint64_t quote; uint64_t backslash; };
//   BlockMasks block_masks64(const uint8_t* p);   // the 64 bytes at p
// where special marks '"' ',' ':' '[' ']' '{' '}'.
//
// Per 64-byte block: escaped quotes are removed (a backslash escapes the byte after it;
// backslashes only occur inside strings), the bytes inside strings are found by a prefix XOR
// of the quotes (carried from block to block), and the remaining brackets, commas and colons
// are visited in order. Strings stay in the pending run, which is copied out only when a
// bracket, comma or colon needs new text after it.

namespace {

// Every append reserves this much beyond its exact size, so that runs and short space runs
// can be stored as whole 16- or 32-byte blocks.
constexpr size_t store_slack = 32;

constexpr char spaces32[33] = "                                ";

struct Writer {
  IndentedText* out;
  uint8_t* p;    // write position in out->data
  uint8_t* end;  // out->data + out->cap
};

// Grows by max(capacity/2, count) at least, to max(8, 2 x capacity, length + that).
[[gnu::noinline]] bool grow(Writer& w, size_t count) {
  IndentedText* t = w.out;
  t->len = static_cast<size_t>(w.p - t->data);
  size_t reserve = t->cap / 2 > count ? t->cap / 2 : count;
  size_t cap = t->cap * 2 > 8 ? t->cap * 2 : 8;
  if (t->len + reserve > cap) cap = t->len + reserve;
  if (!t->grow(t, cap)) return false;
  w.p = t->data + t->len;
  w.end = t->data + t->cap;
  return true;
}

[[gnu::always_inline]] inline bool room(Writer& w, size_t count) {
  return static_cast<size_t>(w.end - w.p) >= count || grow(w, count);
}

[[gnu::always_inline]] inline uint8_t* put_run(uint8_t* p, const uint8_t* src, size_t len) {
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

[[gnu::always_inline]] inline uint8_t* put_newline(uint8_t* p, size_t spaces) {
  *p++ = '\n';
  if (spaces <= 32) {
    std::memcpy(p, spaces32, 32);
  } else {
    std::memset(p, ' ', spaces);
  }
  return p + spaces;
}

// Bit k set when an odd number of quotes lie at positions 0..k.
[[gnu::always_inline]] inline uint64_t prefix_xor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

bool indent_blocks(const uint8_t* in, size_t n, uint32_t indent, IndentedText* out) {
  out->len = 0;
  size_t first = n + n / 2 + 64;
  if (out->cap < first && !out->grow(out, first)) return false;
  Writer w{out, out->data, out->data + out->cap};

  size_t r = 0;
  size_t spaces = 0;          // level x indent
  size_t skip_to = 0;         // an empty container's closing bracket that opens a block
  uint64_t in_string = 0;     // all ones when a string runs on from the previous block
  uint64_t escape_carry = 0;  // 1 when the previous block ended with an escaping backslash
  for (size_t block = 0; block < n; block += 64) {
    const uint8_t* p = in + block;
    uint8_t tail[64];
    if (n - block < 64) {
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, p, n - block);
      p = tail;
    }
    BlockMasks m = block_masks64(p);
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
    uint64_t structural = m.special & ~m.quote & ~strings;
    if (skip_to > block) structural &= ~uint64_t{0} << (skip_to - block);
    while (structural != 0) {
      size_t pos = block + static_cast<size_t>(__builtin_ctzll(structural));
      structural &= structural - 1;
      uint8_t b = in[pos];
      size_t i;
      switch (b) {
        case '{':
        case '[':
          if (pos + 1 < n && in[pos + 1] == b + 2) {  // '{'+2 == '}', '['+2 == ']'
            // The empty container stays in the run; its closing bracket is the next bit.
            if (pos + 1 < block + 64) {
              structural &= structural - 1;
            } else {
              skip_to = pos + 2;
            }
            break;
          }
          spaces += indent;
          i = pos + 1;
          if (!room(w, (i - r) + 1 + spaces + store_slack)) return false;
          w.p = put_newline(put_run(w.p, in + r, i - r), spaces);
          r = i;
          break;
        case ',':
          i = pos + 1;
          if (!room(w, (i - r) + 1 + spaces + store_slack)) return false;
          w.p = put_newline(put_run(w.p, in + r, i - r), spaces);
          r = i;
          break;
        case ':':
          if (!room(w, (pos - r) + 2 + store_slack)) return false;
          w.p = put_run(w.p, in + r, pos - r);
          w.p[0] = ':';
          w.p[1] = ' ';
          w.p += 2;
          r = pos + 1;
          break;
        default:  // '}' or ']'
          spaces -= indent;
          if (!room(w, (pos - r) + 2 + spaces + store_slack)) return false;
          w.p = put_newline(put_run(w.p, in + r, pos - r), spaces);
          *w.p++ = b;
          r = pos + 1;
          break;
      }
    }
  }
  if (!room(w, (n - r) + store_slack)) return false;
  w.p = put_run(w.p, in + r, n - r);
  out->len = static_cast<size_t>(w.p - out->data);
  return true;
}

}  // namespace
