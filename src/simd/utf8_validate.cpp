// UTF-8 validation: the scalar check, the 128-bit (SSSE3/SSE4.1) lookup validator and the
// tail copy. The AVX2 validator is in
// utf8_validate_avx2.cpp with the same structure.
//
// Lookup method (Keiser and Lemire, 2021): each byte is classified with its predecessor
// through three nibble tables whose AND is a set of error classes; a byte two places after
// a lead of E0+ or three places after F0+ must be the two-continuations class, tested with
// saturating subtractions. Errors accumulate in one vector over the whole input.
#include "simd/utf8_validate.h"

#include <immintrin.h>

#include <cstring>

#include "simd/utf8_lookup_tables.h"

namespace quelm {

// ---- scalar ---------------------------------------------------------------------------

bool is_invalid_utf8_scalar(const uint8_t* data, size_t len) {
  size_t i = 0;
  while (i < len) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= len) {
      uint64_t word;
      std::memcpy(&word, data + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const uint8_t b = data[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t need;
    uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return true;  // a continuation byte without lead, C0, C1, F5..FF
    }
    if (len - i <= need) return true;  // cut off by the end
    if (data[i + 1] < lo || data[i + 1] > hi) return true;
    for (size_t k = 2; k <= need; ++k)
      if ((data[i + k] & 0xC0) != 0x80) return true;
    i += need + 1;
  }
  return false;
}

// ---- tail copy ------------------------------------------------------------------------

void copy_tail_below_64(uint8_t* dst, const uint8_t* src, size_t n) {
  if (n & 32) {
    std::memcpy(dst, src, 32);
    dst += 32;
    src += 32;
  }
  if (n & 16) {
    std::memcpy(dst, src, 16);
    dst += 16;
    src += 16;
  }
  if (n & 8) {
    std::memcpy(dst, src, 8);
    dst += 8;
    src += 8;
  }
  for (size_t k = 0; k < (n & 7); ++k) dst[k] = src[k];
}

// ---- 128-bit lookup validator ---------------------------------------------------------

namespace {

struct SseTables {
  __m128i prev_high, prev_low, cur_high, maxima, low_nibble, bit7;
};

inline SseTables load_sse_tables() {
  return {_mm_load_si128(reinterpret_cast<const __m128i*>(utf8_prev_high_table)),
          _mm_load_si128(reinterpret_cast<const __m128i*>(utf8_prev_low_table)),
          _mm_load_si128(reinterpret_cast<const __m128i*>(utf8_cur_high_table)),
          _mm_load_si128(reinterpret_cast<const __m128i*>(utf8_incomplete_maxima)),
          _mm_set1_epi8(0x0F), _mm_set1_epi8(static_cast<char>(0x80))};
}

// Errors of one 16-byte vector, given the vector before it.
inline __m128i check_vector(const SseTables& t, __m128i input, __m128i prev_input) {
  const __m128i prev1 = _mm_alignr_epi8(input, prev_input, 15);
  const __m128i byte_1_high =
      _mm_shuffle_epi8(t.prev_high, _mm_and_si128(_mm_srli_epi16(prev1, 4), t.low_nibble));
  const __m128i byte_1_low = _mm_shuffle_epi8(t.prev_low, _mm_and_si128(prev1, t.low_nibble));
  const __m128i byte_2_high =
      _mm_shuffle_epi8(t.cur_high, _mm_and_si128(_mm_srli_epi16(input, 4), t.low_nibble));
  const __m128i special = _mm_and_si128(_mm_and_si128(byte_1_high, byte_1_low), byte_2_high);

  const __m128i prev2 = _mm_alignr_epi8(input, prev_input, 14);
  const __m128i prev3 = _mm_alignr_epi8(input, prev_input, 13);
  const __m128i is_third = _mm_subs_epu8(prev2, _mm_set1_epi8(0xE0 - 0x80));
  const __m128i is_fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(0xF0 - 0x80));
  const __m128i must_be_continuation =
      _mm_and_si128(_mm_or_si128(is_third, is_fourth), t.bit7);
  return _mm_xor_si128(must_be_continuation, special);
}

struct SseState {
  __m128i error = _mm_setzero_si128();
  __m128i prev_input = _mm_setzero_si128();
  __m128i prev_incomplete = _mm_setzero_si128();
};

inline void check_block(const SseTables& t, SseState& s, const uint8_t* block) {
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16));
  const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 32));
  const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 48));
  const __m128i any = _mm_or_si128(_mm_or_si128(v0, v1), _mm_or_si128(v2, v3));
  if (_mm_movemask_epi8(any) == 0) {
    s.error = _mm_or_si128(s.error, s.prev_incomplete);
    return;
  }
  __m128i e = check_vector(t, v0, s.prev_input);
  e = _mm_or_si128(e, check_vector(t, v1, v0));
  e = _mm_or_si128(e, check_vector(t, v2, v1));
  e = _mm_or_si128(e, check_vector(t, v3, v2));
  s.error = _mm_or_si128(s.error, e);
  s.prev_incomplete = _mm_subs_epu8(v3, t.maxima);
  s.prev_input = v3;
}

}  // namespace

bool is_invalid_utf8_sse(const uint8_t* data, size_t len) {
  const SseTables t = load_sse_tables();
  size_t i = 0;
  // Leading ASCII blocks need nothing but the OR.
  for (; i + 64 <= len; i += 64) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 32));
    const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 48));
    const __m128i any = _mm_or_si128(_mm_or_si128(v0, v1), _mm_or_si128(v2, v3));
    if (_mm_movemask_epi8(any) != 0) break;
  }
  SseState s;
  for (; i + 64 <= len; i += 64) check_block(t, s, data + i);
  if (i < len) {
    alignas(16) uint8_t tail[64] = {};
    copy_tail_below_64(tail, data + i, len - i);
    check_block(t, s, tail);
  } else {
    s.error = _mm_or_si128(s.error, s.prev_incomplete);
  }
  return !_mm_testz_si128(s.error, s.error);
}

}  // namespace quelm
