// Counting and widening valid UTF-8: 16 bytes per step where the bytes are ASCII, 8 or 9
// bytes per step in text of one- and two-byte characters, 12 bytes per step in runs of
// three-byte characters, one character at a time elsewhere.
#include "parser/kernels/str_from_utf8.h"

#include <smmintrin.h>

#include <cstring>

#include "simd/utf8_lookup_tables.h"

namespace quelm {

Utf8TextStats utf8_text_stats(const uint8_t* data, size_t n) {
  size_t i = 0;
  size_t continuation = 0;
  __m128i vmax = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i limit = _mm_set1_epi8(0x3F);
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    vmax = _mm_max_epu8(vmax, v);
    __m128i x = _mm_xor_si128(v, bias);  // 0x80..0xBF -> 0x00..0x3F
    __m128i is_cont = _mm_cmpeq_epi8(_mm_min_epu8(x, limit), x);
    continuation += static_cast<size_t>(__builtin_popcount(_mm_movemask_epi8(is_cont)));
  }
  uint8_t m = 0;
  alignas(16) uint8_t lanes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), vmax);
  for (int k = 0; k < 16; ++k) m = lanes[k] > m ? lanes[k] : m;
  for (; i < n; ++i) {
    uint8_t c = data[i];
    m = c > m ? c : m;
    continuation += (c & 0xC0) == 0x80;
  }
  return Utf8TextStats{n - continuation, m};
}

namespace {

// The error classes of 16 bytes given the 16 before them. Lookup method (Keiser and Lemire,
// 2021): each byte is classified with its predecessor through three nibble tables whose AND
// is a set of error classes (simd/utf8_lookup_tables.cpp); a byte two places after a lead of
// E0+ or three places after F0+ must be the two-continuations class, tested with saturating
// subtractions.
[[gnu::always_inline]] inline __m128i utf8_block_errors(__m128i input, __m128i prev) {
  const __m128i low4 = _mm_set1_epi8(0x0F);
  const __m128i prev1 = _mm_alignr_epi8(input, prev, 15);
  const __m128i prev_high = _mm_and_si128(_mm_srli_epi16(prev1, 4), low4);
  const __m128i special = _mm_and_si128(
      _mm_and_si128(
          _mm_shuffle_epi8(
              _mm_load_si128(reinterpret_cast<const __m128i*>(utf8_prev_high_table)), prev_high),
          _mm_shuffle_epi8(
              _mm_load_si128(reinterpret_cast<const __m128i*>(utf8_prev_low_table)),
              _mm_and_si128(prev1, low4))),
      _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(utf8_cur_high_table)),
                       _mm_and_si128(_mm_srli_epi16(input, 4), low4)));
  const __m128i is_third =
      _mm_subs_epu8(_mm_alignr_epi8(input, prev, 14), _mm_set1_epi8(0xE0 - 0x80));
  const __m128i is_fourth =
      _mm_subs_epu8(_mm_alignr_epi8(input, prev, 13), _mm_set1_epi8(0xF0 - 0x80));
  const __m128i must_be_continuation = _mm_and_si128(
      _mm_or_si128(is_third, is_fourth), _mm_set1_epi8(static_cast<char>(0x80)));
  return _mm_xor_si128(must_be_continuation, special);
}

}  // namespace

Utf8CheckedStats utf8_text_stats_checked(const uint8_t* data, size_t n) {
  size_t continuation = 0;
  __m128i vmax = _mm_setzero_si128();
  __m128i error = _mm_setzero_si128();
  __m128i prev = _mm_setzero_si128();
  // Continuation bytes 80..BF are the signed bytes below -64.
  const __m128i cont_limit = _mm_set1_epi8(-64);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    vmax = _mm_max_epu8(vmax, v);
    continuation += static_cast<size_t>(
        __builtin_popcount(_mm_movemask_epi8(_mm_cmpgt_epi8(cont_limit, v))));
    error = _mm_or_si128(error, utf8_block_errors(v, prev));
    prev = v;
  }
  if (i < n) {
    // The zeros after the tail end a cut-off sequence like any ASCII byte.
    alignas(16) uint8_t tail[16] = {};
    std::memcpy(tail, data + i, n - i);
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
    vmax = _mm_max_epu8(vmax, v);
    continuation += static_cast<size_t>(
        __builtin_popcount(_mm_movemask_epi8(_mm_cmpgt_epi8(cont_limit, v))));
    error = _mm_or_si128(error, utf8_block_errors(v, prev));
    prev = v;
  }
  // A sequence cut off by the end of the last block.
  error = _mm_or_si128(
      error, _mm_subs_epu8(prev, _mm_load_si128(
                                     reinterpret_cast<const __m128i*>(utf8_incomplete_maxima))));
  vmax = _mm_max_epu8(vmax, _mm_srli_si128(vmax, 8));
  vmax = _mm_max_epu8(vmax, _mm_srli_si128(vmax, 4));
  vmax = _mm_max_epu8(vmax, _mm_srli_si128(vmax, 2));
  vmax = _mm_max_epu8(vmax, _mm_srli_si128(vmax, 1));
  return Utf8CheckedStats{n - continuation, static_cast<uint8_t>(_mm_cvtsi128_si32(vmax)),
                          !_mm_testz_si128(error, error)};
}

namespace {

// One character at data[i] (valid UTF-8); returns its length.
inline size_t decode_one(const uint8_t* s, uint32_t* cp) {
  uint8_t c = s[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  if (c < 0xE0) {
    *cp = (static_cast<uint32_t>(c & 0x1F) << 6) | (s[1] & 0x3F);
    return 2;
  }
  if (c < 0xF0) {
    *cp = (static_cast<uint32_t>(c & 0x0F) << 12) | (static_cast<uint32_t>(s[1] & 0x3F) << 6) |
          (s[2] & 0x3F);
    return 3;
  }
  *cp = (static_cast<uint32_t>(c & 0x07) << 18) | (static_cast<uint32_t>(s[1] & 0x3F) << 12) |
        (static_cast<uint32_t>(s[2] & 0x3F) << 6) | (s[3] & 0x3F);
  return 4;
}

// Four characters of three bytes each at s (16 readable bytes): false unless bytes 0, 3, 6
// and 9 are all three-byte lead bytes (valid input then has continuations in between).
inline bool decode_four_3byte(const uint8_t* s, uint16_t* out) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  // 16-bit lanes: (lead << 8 | first continuation) and the second continuation.
  __m128i lead_c1 = _mm_shuffle_epi8(v, _mm_setr_epi8(1, 0, 4, 3, 7, 6, 10, 9, -1, -1, -1, -1,
                                                      -1, -1, -1, -1));
  __m128i c2 = _mm_shuffle_epi8(v, _mm_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, -1, -1, -1, -1,
                                                 -1, -1, -1, -1));
  __m128i leads = _mm_and_si128(lead_c1, _mm_set1_epi16(static_cast<short>(0xF000)));
  __m128i is_lead3 = _mm_cmpeq_epi16(leads, _mm_set1_epi16(static_cast<short>(0xE000)));
  if ((_mm_movemask_epi8(is_lead3) & 0xFF) != 0xFF) return false;
  __m128i r = _mm_or_si128(
      _mm_or_si128(_mm_slli_epi16(_mm_and_si128(lead_c1, _mm_set1_epi16(0x0F00)), 4),
                   _mm_slli_epi16(_mm_and_si128(lead_c1, _mm_set1_epi16(0x003F)), 6)),
      _mm_and_si128(c2, _mm_set1_epi16(0x003F)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), r);
  return true;
}

// Byte shuffles gathering the 16-bit lanes whose bit is set in an 8-bit mask to the front
// (computed at compile time from the mask).
struct LaneGatherTable {
  alignas(16) uint8_t shuffle[256][16];
};

constexpr LaneGatherTable make_lane_gather_table() {
  LaneGatherTable t{};
  for (int mask = 0; mask < 256; ++mask) {
    int k = 0;
    for (int lane = 0; lane < 8; ++lane) {
      if ((mask >> lane) & 1) {
        t.shuffle[mask][2 * k] = static_cast<uint8_t>(2 * lane);
        t.shuffle[mask][2 * k + 1] = static_cast<uint8_t>(2 * lane + 1);
        ++k;
      }
    }
    for (; k < 8; ++k) t.shuffle[mask][2 * k] = t.shuffle[mask][2 * k + 1] = 0x80;
  }
  return t;
}

constexpr LaneGatherTable lane_gather = make_lane_gather_table();

// The characters that start in bytes 0..7 at s (16 readable bytes, s at a character start),
// when none of bytes 0..8 is the lead of a three- or four-byte character: their code
// points gathered into the first lanes of *units, their count in *chars; returns the bytes
// consumed (8, or 9 when byte 7 leads a two-byte character), 0 when the step does not apply.
inline unsigned decode_8_bytes_narrow(const uint8_t* s, __m128i* units, unsigned* chars) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i below_e0 = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(static_cast<char>(0xDF))), v);
  if ((_mm_movemask_epi8(below_e0) & 0x1FF) != 0x1FF) return 0;
  const __m128i lo = _mm_cvtepu8_epi16(v);                      // bytes 0..7
  const __m128i next = _mm_cvtepu8_epi16(_mm_srli_si128(v, 1));  // bytes 1..8
  const __m128i two = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(lo, _mm_set1_epi16(0x1F)), 6),
                                   _mm_and_si128(next, _mm_set1_epi16(0x3F)));
  const __m128i ascii = _mm_cmplt_epi16(lo, _mm_set1_epi16(0x80));
  const __m128i value = _mm_blendv_epi8(two, lo, ascii);
  const __m128i continuation =
      _mm_cmpeq_epi16(_mm_and_si128(lo, _mm_set1_epi16(0xC0)), _mm_set1_epi16(0x80));
  const unsigned starts =
      ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(continuation, continuation))) &
      0xFF;
  *units = _mm_shuffle_epi8(
      value, _mm_load_si128(reinterpret_cast<const __m128i*>(lane_gather.shuffle[starts])));
  *chars = static_cast<unsigned>(__builtin_popcount(starts));
  return 8 + ((s[8] & 0xC0) == 0x80);
}

// The ASCII run at data[i] goes through vectors: each all-ASCII 16-byte block gives exactly
// 16 characters, so whole-block stores never pass the end of the output.
template <typename Unit, typename StoreAscii16>
inline void decode_utf8_to(const uint8_t* data, size_t n, Unit* out, StoreAscii16 store16) {
  size_t i = 0;
  while (i < n) {
    uint8_t c = data[i];
    if (c < 0x80) {
      if (i + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        if (_mm_movemask_epi8(v) == 0) {
          store16(out, v);
          out += 16;
          i += 16;
          continue;
        }
      }
      *out++ = c;
      ++i;
      continue;
    }
    if constexpr (sizeof(Unit) <= 2) {
      // Text of one- and two-byte characters. A step writes 8 units; at least 8 characters
      // are left when 16 bytes of characters of at most two bytes remain (24 bytes with
      // three-byte characters in a two-byte-unit text), so the stores stay in the output.
      if (c < 0xE0 && i + (sizeof(Unit) == 1 ? 16 : 24) <= n) {
        __m128i units;
        unsigned chars;
        const unsigned used = decode_8_bytes_narrow(data + i, &units, &chars);
        if (used != 0) {
          if constexpr (sizeof(Unit) == 1)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(units, units));
          else
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), units);
          out += chars;
          i += used;
          continue;
        }
      }
    }
    if constexpr (sizeof(Unit) == 2) {
      // Runs of three-byte characters (CJK text): four at a time from 12 bytes.
      if (c >= 0xE0 && c < 0xF0 && i + 16 <= n && decode_four_3byte(data + i, out)) {
        out += 4;
        i += 12;
        continue;
      }
    }
    uint32_t cp;
    i += decode_one(data + i, &cp);
    *out++ = static_cast<Unit>(cp);
  }
}

}  // namespace

void decode_utf8_to_ucs1(const uint8_t* data, size_t n, uint8_t* out) {
  decode_utf8_to(data, n, out, [](uint8_t* o, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
  });
}

void decode_utf8_to_ucs2(const uint8_t* data, size_t n, uint16_t* out) {
  decode_utf8_to(data, n, out, [](uint16_t* o, __m128i v) {
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
  });
}

void decode_utf8_to_ucs4(const uint8_t* data, size_t n, uint32_t* out) {
  decode_utf8_to(data, n, out, [](uint32_t* o, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_cvtepu8_epi32(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4), _mm_cvtepu8_epi32(_mm_srli_si128(v, 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_cvtepu8_epi32(_mm_srli_si128(v, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 12),
                     _mm_cvtepu8_epi32(_mm_srli_si128(v, 12)));
  });
}

}  // namespace quelm
