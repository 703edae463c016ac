// The process-wide cache of short dict keys: 2048 direct-mapped slots holding the str of a
// recently read key of at most 64 bytes, so that a repeated key costs one 128-bit multiply
// and a 16-byte compare instead of a new str and a string hash. read_key is the key path of
// parse_object, from the opening quote to a new reference to the key str.
#pragma once
#include <Python.h>
#include <smmintrin.h>

#include <cstring>

#include "parser/decode_errors.h"
#include "parser/reader_state.h"
#include "parser/string_reading.h"

namespace quelm {

inline constexpr size_t key_cache_slots = 2048;
inline constexpr size_t key_cache_max_len = 64;

// A slot is kept in two arrays: what every lookup reads (the reference, the length and the
// first 16 key bytes; 32 bytes, two slots to a cache line) and the key's bytes from 16 on,
// read only for longer keys. Most keys are short, so a document's keys sit in few lines.
struct alignas(32) KeyCacheEntry {
  PyObject* str_obj;  // strong reference owned by the cache, null while the slot is empty
  uint32_t key_len;
  alignas(16) uint8_t key_head[16];  // key bytes 0..15
};

struct alignas(16) KeyCacheTail {
  uint8_t bytes[key_cache_max_len - 16];  // key bytes 16..63
};

extern KeyCacheEntry key_cache[key_cache_slots];
extern KeyCacheTail key_cache_tails[key_cache_slots];

[[gnu::always_inline]] inline uint64_t load_u64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

// Byte shuffles that move bytes s..15 of a vector to lanes 0..15-s: the 16 bytes from s.
alignas(16) inline constexpr uint8_t key_shift_shuffle[32] = {
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// The n <= 16 bytes at p as a vector (lanes from n on zero), reading only those bytes: two
// overlapping loads, the second shifted so that the bytes they share are the same.
[[gnu::always_inline]] inline __m128i load_short_key_head(const uint8_t* p, size_t n) {
  uint64_t lo = 0, hi = 0;
  if (n >= 8) {
    lo = load_u64(p);
    if (n > 8) hi = load_u64(p + n - 8) >> (8 * (16 - n));
  } else if (n >= 4) {
    uint32_t a, b;
    memcpy(&a, p, 4);
    memcpy(&b, p + n - 4, 4);
    lo = a | static_cast<uint64_t>(b) << (8 * (n - 4));
  } else if (n > 0) {
    lo = p[0] | static_cast<uint64_t>(p[n >> 1]) << (8 * (n >> 1)) |
         static_cast<uint64_t>(p[n - 1]) << (8 * (n - 1));
  }
  return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

// first: the key's bytes 0..15 (bytes from n on are ignored); kb: the key's n bytes.
// Without a branch on the length for keys of up to 16 bytes (key lengths vary at random).
[[gnu::always_inline]] inline size_t key_cache_index(__m128i first, const uint8_t* kb, size_t n) {
  const uint64_t head = static_cast<uint64_t>(_mm_cvtsi128_si64(first));
  // The last 8 bytes: from the first 16 for n <= 16, else read.
  uint64_t last8;
  if (__builtin_expect(n <= 16, 1)) {
    const size_t from = n >= 8 ? n - 8 : 0;
    last8 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_shuffle_epi8(
        first, _mm_loadu_si128(reinterpret_cast<const __m128i*>(key_shift_shuffle + from)))));
  } else {
    last8 = load_u64(kb + n - 8);
  }
  const uint64_t a = n >= 8 ? head : head & ((uint64_t{1} << (8 * n)) - 1);
  const uint64_t b = (n >= 8 ? last8 : 0) ^ n;
  unsigned __int128 prod = static_cast<unsigned __int128>(a ^ 0x243f6a8885a308d3ULL) *
                           (b ^ 0x13198a2e03707344ULL);
  return static_cast<size_t>((static_cast<uint64_t>(prod >> 64) ^ static_cast<uint64_t>(prod)) &
                             0x7FF);
}

// kb: readable in whole 16-byte blocks up to n when n > 16. Bytes from n on are ignored.
[[gnu::always_inline]] inline bool key_bytes_equal(__m128i first, const uint8_t* kb,
                                                   const KeyCacheEntry& slot, size_t index,
                                                   size_t n) {
  __m128i y = _mm_load_si128(reinterpret_cast<const __m128i*>(slot.key_head));
  uint32_t eq = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(first, y)));
  uint32_t need = n >= 16 ? 0xFFFFu : (1u << n) - 1;
  if ((eq & need) != need) return false;
  const uint8_t* tail = key_cache_tails[index].bytes;
  for (size_t k = 16; k < n; k += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kb + k));
    y = _mm_load_si128(reinterpret_cast<const __m128i*>(tail + k - 16));
    eq = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
    size_t left = n - k;
    need = left >= 16 ? 0xFFFFu : (1u << left) - 1;
    if ((eq & need) != need) return false;
  }
  return true;
}

// A miss: builds the str from the input, stores it in the slot; null with an error recorded.
// Deserializer.pos is the position after the key's closing quote (both out-of-line paths).
[[gnu::noinline]] PyObject* key_cache_miss(Deserializer& d, size_t index, uint64_t start,
                                           const uint8_t* kb, size_t n, bool non_ascii);

// A key longer than the cache takes: a fresh str, nothing cached.
[[gnu::noinline]] PyObject* read_long_key(Deserializer& d, uint64_t start, size_t n,
                                          bool non_ascii);

// Cursor on the opening quote of a key; a new reference to the key str or null.
[[gnu::always_inline]] inline PyObject* read_key(Deserializer& d, Cursor& c) {
  uint64_t start = c.pos + 1;
  StringScan scan = scan_string(c.data, c.len, start);
  uint8_t ch = c.data[scan.stop];
  if (__builtin_expect(ch != '"', 0)) {
    if (ch == '\\') {
      d.pos = c.pos;
      PyObject* s = parse_escaped_string(d, start, scan.stop, scan.non_ascii);
      c.pos = d.pos;
      return s;
    }
    set_string_scan_error(d, scan.stop);
    return nullptr;
  }
  c.pos = scan.stop + 1;
  size_t n = scan.stop - start;
  if (__builtin_expect(n > key_cache_max_len, 0)) {
    d.pos = c.pos;
    return read_long_key(d, start, n, scan.non_ascii);
  }
  // The key is read in 16-byte blocks. Within 64 bytes of the end a block must not pass
  // data[len], the last readable byte: a short key there is taken from the 16 bytes ending
  // at data[len]; a longer one (or one in a tiny input) is copied into a zeroed buffer.
  const uint8_t* kb = c.data + start;
  alignas(16) uint8_t local[64];
  __m128i first;
  if (__builtin_expect(start + 64 <= c.len || start + 16 <= c.len + 1, 1)) {
    if (__builtin_expect(start + 64 > c.len && n > 16, 0)) goto copy;
    first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kb));
  } else if (n <= 16 && c.len >= 15) {
    const uint64_t base = c.len + 1 - 16;
    first = _mm_shuffle_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.data + base)),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(key_shift_shuffle + (start - base))));
  } else if (n <= 16) {
    // An input under 15 bytes: the key gathered in registers (a copy to memory and the
    // vector load of it would cost a call and a stalled load on every tiny document).
    first = load_short_key_head(kb, n);
  } else {
  copy:
    memset(local, 0, sizeof local);
    memcpy(local, kb, n);
    kb = local;
    first = _mm_load_si128(reinterpret_cast<const __m128i*>(local));
  }
  const size_t index = key_cache_index(first, kb, n);
  KeyCacheEntry& slot = key_cache[index];
  if (__builtin_expect(slot.str_obj != nullptr && slot.key_len == n &&
                           key_bytes_equal(first, kb, slot, index, n),
                       1)) {
    Py_INCREF(slot.str_obj);
    return slot.str_obj;
  }
  d.pos = c.pos;
  return key_cache_miss(d, index, start, kb, n, scan.non_ascii);
}

}  // namespace quelm
