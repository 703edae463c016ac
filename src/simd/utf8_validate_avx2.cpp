// The AVX2 form of the lookup UTF-8 validator: the frame of is_invalid_utf8_sse with each
// 64-byte block as two 32-byte vectors. Entered only on processors with AVX2; its helpers
// stay in this file so that no AVX2 code can be shared with the baseline build.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/utf8_lookup_tables.h"

namespace quelm {

bool is_invalid_utf8_avx2(const uint8_t* data, size_t len);  // declared in utf8_validate.h

namespace {

struct Avx2Tables {
  __m256i prev_high, prev_low, cur_high, maxima, low_nibble, bit7;
};

inline Avx2Tables load_avx2_tables() {
  const __m128i maxima = _mm_load_si128(reinterpret_cast<const __m128i*>(utf8_incomplete_maxima));
  return {_mm256_load_si256(reinterpret_cast<const __m256i*>(utf8_prev_high_table)),
          _mm256_load_si256(reinterpret_cast<const __m256i*>(utf8_prev_low_table)),
          _mm256_load_si256(reinterpret_cast<const __m256i*>(utf8_cur_high_table)),
          // The maxima apply to the last 16 bytes: upper lane; the lower lane never flags.
          _mm256_inserti128_si256(_mm256_set1_epi8(static_cast<char>(0xFF)), maxima, 1),
          _mm256_set1_epi8(0x0F), _mm256_set1_epi8(static_cast<char>(0x80))};
}

// input moved back by N bytes (N = 1..3), the last bytes of prev_input filling in.
template <int N>
inline __m256i preceding(__m256i input, __m256i prev_input) {
  const __m256i shifted_in = _mm256_permute2x128_si256(prev_input, input, 0x21);
  return _mm256_alignr_epi8(input, shifted_in, 16 - N);
}

inline __m256i check_vector(const Avx2Tables& t, __m256i input, __m256i prev_input) {
  const __m256i prev1 = preceding<1>(input, prev_input);
  const __m256i byte_1_high = _mm256_shuffle_epi8(
      t.prev_high, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), t.low_nibble));
  const __m256i byte_1_low =
      _mm256_shuffle_epi8(t.prev_low, _mm256_and_si256(prev1, t.low_nibble));
  const __m256i byte_2_high = _mm256_shuffle_epi8(
      t.cur_high, _mm256_and_si256(_mm256_srli_epi16(input, 4), t.low_nibble));
  const __m256i special =
      _mm256_and_si256(_mm256_and_si256(byte_1_high, byte_1_low), byte_2_high);

  const __m256i prev2 = preceding<2>(input, prev_input);
  const __m256i prev3 = preceding<3>(input, prev_input);
  const __m256i is_third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(0xE0 - 0x80));
  const __m256i is_fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(0xF0 - 0x80));
  const __m256i must_be_continuation =
      _mm256_and_si256(_mm256_or_si256(is_third, is_fourth), t.bit7);
  return _mm256_xor_si256(must_be_continuation, special);
}

struct Avx2State {
  __m256i error = _mm256_setzero_si256();
  __m256i prev_input = _mm256_setzero_si256();
  __m256i prev_incomplete = _mm256_setzero_si256();
};

inline void check_block(const Avx2Tables& t, Avx2State& s, const uint8_t* block) {
  const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
  const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
  if (_mm256_movemask_epi8(_mm256_or_si256(v0, v1)) == 0) {
    s.error = _mm256_or_si256(s.error, s.prev_incomplete);
    return;
  }
  __m256i e = check_vector(t, v0, s.prev_input);
  e = _mm256_or_si256(e, check_vector(t, v1, v0));
  s.error = _mm256_or_si256(s.error, e);
  s.prev_incomplete = _mm256_subs_epu8(v1, t.maxima);
  s.prev_input = v1;
}

}  // namespace

bool is_invalid_utf8_avx2(const uint8_t* data, size_t len) {
  const Avx2Tables t = load_avx2_tables();
  size_t i = 0;
  for (; i + 64 <= len; i += 64) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
    if (_mm256_movemask_epi8(_mm256_or_si256(v0, v1)) != 0) break;
  }
  Avx2State s;
  for (; i + 64 <= len; i += 64) check_block(t, s, data + i);
  if (i < len && len >= 64 &&
      _mm256_movemask_epi8(_mm256_or_si256(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + len - 64)),
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + len - 32)))) == 0) {
    // The last 64 bytes, the tail among them, are ASCII: the zero-padded tail block would
    // only add the incomplete-sequence flag of the block before it.
    s.error = _mm256_or_si256(s.error, s.prev_incomplete);
  } else if (i < len) {
    alignas(32) uint8_t tail[64] = {};
    std::memcpy(tail, data + i, len - i);
    check_block(t, s, tail);
  } else {
    s.error = _mm256_or_si256(s.error, s.prev_incomplete);
  }
  return !_mm256_testz_si256(s.error, s.error);
}

}  // namespace quelm
