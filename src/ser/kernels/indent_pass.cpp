// The indent layout pass over compact JSON. The next byte the pass acts on is found 16 bytes
// at a time; strings are skipped 16 bytes at a time to their closing quote and stay in the
// pending run, which is copied out only when a bracket, comma or colon needs new text
// after it.
#include "ser/kernels/indent_pass.h"

#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

namespace quelm {

const uint8_t indent_special_table[256] = {
    // 0x00..0x1F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0x20..0x3F: '"' 0x22, ',' 0x2C, ':' 0x3A
    0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0,
    // 0x40..0x5F: '[' 0x5B, ']' 0x5D
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0,
    // 0x60..0x7F: '{' 0x7B, '}' 0x7D
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0,
    // 0x80..0xFF
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

bool grow_with_realloc(IndentedText* text, size_t capacity) {
  void* data = std::realloc(text->data, capacity);
  if (data == nullptr) return false;
  text->data = static_cast<uint8_t*>(data);
  text->cap = capacity;
  return true;
}

void free_indented_text(IndentedText* text) {
  std::free(text->data);
  text->data = nullptr;
  text->len = 0;
  text->cap = 0;
}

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

// Lanes holding '"', ',', ':', '[', ']', '{' or '}' ('[' and ']' become '{' and '}' with
// bit 5 set; no other byte does).
[[gnu::always_inline]] inline unsigned special_mask16(const uint8_t* p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
  __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                             _mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(':')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(folded, _mm_set1_epi8('{')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(folded, _mm_set1_epi8('}')));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// Index of the closing quote of the string whose opening quote is at `open`.
[[gnu::always_inline]] inline size_t string_end(const uint8_t* in, size_t n, size_t open) {
  size_t j = open + 1;
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (;;) {
    for (;;) {
      if (j + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))));
        if (mask != 0) {
          j += static_cast<size_t>(__builtin_ctz(mask));
          break;
        }
        j += 16;
      } else {
        while (j < n && in[j] != '"' && in[j] != '\\') ++j;
        break;
      }
    }
    if (j >= n || in[j] == '"') return j;
    j += 2;  // a backslash and the byte it escapes
  }
}

}  // namespace

bool indent_compact_json(const uint8_t* in, size_t n, uint32_t indent, IndentedText* out) {
  out->len = 0;
  if (!out->grow(out, n + n / 2 + 64)) return false;
  Writer w{out, out->data, out->data + out->cap};

  size_t i = 0, r = 0;
  size_t spaces = 0;  // level x indent
  for (;;) {
    if (i + 16 <= n) {
      unsigned mask = special_mask16(in + i);
      if (mask == 0) {
        i += 16;
        continue;
      }
      i += static_cast<size_t>(__builtin_ctz(mask));
    } else {
      while (i < n && !indent_special_table[in[i]]) ++i;
      if (i >= n) break;
    }
    uint8_t b = in[i];
    switch (b) {
      case '"':
        // The string stays in the pending run.
        i = string_end(in, n, i) + 1;
        break;
      case '{':
      case '[':
        if (i + 1 < n && in[i + 1] == b + 2) {  // '{'+2 == '}', '['+2 == ']'
          i += 2;
          break;
        }
        spaces += indent;
        ++i;
        if (!room(w, (i - r) + 1 + spaces + store_slack)) return false;
        w.p = put_newline(put_run(w.p, in + r, i - r), spaces);
        r = i;
        break;
      case ',':
        ++i;
        if (!room(w, (i - r) + 1 + spaces + store_slack)) return false;
        w.p = put_newline(put_run(w.p, in + r, i - r), spaces);
        r = i;
        break;
      case ':':
        if (!room(w, (i - r) + 2 + store_slack)) return false;
        w.p = put_run(w.p, in + r, i - r);
        w.p[0] = ':';
        w.p[1] = ' ';
        w.p += 2;
        ++i;
        r = i;
        break;
      default:  // '}' or ']'
        spaces -= indent;
        if (!room(w, (i - r) + 2 + spaces + store_slack)) return false;
        w.p = put_newline(put_run(w.p, in + r, i - r), spaces);
        *w.p++ = b;
        ++i;
        r = i;
        break;
    }
  }
  if (!room(w, (n - r) + store_slack)) return false;
  w.p = put_run(w.p, in + r, n - r);
  out->len = static_cast<size_t>(w.p - out->data);
  return true;
}

}  // namespace quelm
