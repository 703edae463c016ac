// The lookup validator (the method is described in utf8_validate.cpp), written once and
// included inside an anonymous namespace by each instruction-set file, after
// utf8_lookup_tables.h and a declaration of copy_tail_below_64. The including file defines
// first, for its vector type Vec of 64 / kVectors bytes:
//
//   constexpr int kVectors;                 vectors per 64-byte block (4 or 2)
//   Vec  load(const uint8_t* p);            unaligned
//   Vec  zero();  Vec splat(uint8_t b);
//   Vec  vor(Vec, Vec);  Vec vand(Vec, Vec);  Vec vxor(Vec, Vec);
//   Vec  subs(Vec a, Vec b);                bytewise unsigned saturating a - b
//   Vec  high_nibbles(Vec v);  Vec low_nibbles(Vec v);
//   Vec  lookup(Vec table, Vec nibbles);    the table's byte at each nibble (per 16 bytes)
//   template <int N> Vec preceding(Vec input, Vec prev);   input moved back by N bytes
//                                           (1..3), the last bytes of prev filling in
//   bool any_high_bit(Vec v);  bool any_bit(Vec v);
//   struct Tables { Vec prev_high, prev_low, cur_high, maxima; };  Tables load_tables();
//                                           maxima apply to the last 16 bytes of a vector
//
// utf8_blocks_invalid(data, len): true when data[0, len) is not valid UTF-8.

constexpr size_t kWidth = 64 / kVectors;

// Errors of one vector, given the vector before it.
[[gnu::always_inline]] inline Vec check_vector(const Tables& t, Vec input, Vec prev_input) {
  const Vec prev1 = preceding<1>(input, prev_input);
  const Vec special = vand(vand(lookup(t.prev_high, high_nibbles(prev1)),
                                lookup(t.prev_low, low_nibbles(prev1))),
                           lookup(t.cur_high, high_nibbles(input)));
  // A byte two places after a lead of E0+ or three after F0+ must be a continuation.
  const Vec is_third = subs(preceding<2>(input, prev_input), splat(0xE0 - 0x80));
  const Vec is_fourth = subs(preceding<3>(input, prev_input), splat(0xF0 - 0x80));
  const Vec must_be_continuation = vand(vor(is_third, is_fourth), splat(0x80));
  return vxor(must_be_continuation, special);
}

struct ValidatorState {
  Vec error = zero();
  Vec prev_input = zero();
  Vec prev_incomplete = zero();
};

struct Block64 {
  Vec v[kVectors];
};

[[gnu::always_inline]] inline Block64 load_block64(const uint8_t* p) {
  Block64 b;
  for (int k = 0; k < kVectors; ++k) b.v[k] = load(p + k * kWidth);
  return b;
}

[[gnu::always_inline]] inline bool is_ascii(const Block64& b) {
  Vec any = b.v[0];
  for (int k = 1; k < kVectors; ++k) any = vor(any, b.v[k]);
  return !any_high_bit(any);
}

[[gnu::always_inline]] inline void check_block(const Tables& t, ValidatorState& s,
                                               const uint8_t* p) {
  const Block64 b = load_block64(p);
  if (is_ascii(b)) {
    s.error = vor(s.error, s.prev_incomplete);
    return;
  }
  Vec e = check_vector(t, b.v[0], s.prev_input);
  for (int k = 1; k < kVectors; ++k) e = vor(e, check_vector(t, b.v[k], b.v[k - 1]));
  s.error = vor(s.error, e);
  s.prev_incomplete = subs(b.v[kVectors - 1], t.maxima);
  s.prev_input = b.v[kVectors - 1];
}

[[gnu::always_inline]] inline bool utf8_blocks_invalid(const uint8_t* data, size_t len) {
  const Tables t = load_tables();
  size_t i = 0;
  // Leading ASCII blocks need nothing but the OR.
  for (; i + 64 <= len; i += 64) {
    if (!is_ascii(load_block64(data + i))) break;
  }
  ValidatorState s;
  for (; i + 64 <= len; i += 64) check_block(t, s, data + i);
  if (i < len && len >= 64 && is_ascii(load_block64(data + len - 64))) {
    // The last 64 bytes, the tail among them, are ASCII: the zero-padded tail block would
    // only add the incomplete-sequence flag of the block before it.
    s.error = vor(s.error, s.prev_incomplete);
  } else if (i < len) {
    alignas(32) uint8_t tail[64] = {};
    copy_tail_below_64(tail, data + i, len - i);
    check_block(t, s, tail);
  } else {
    s.error = vor(s.error, s.prev_incomplete);
  }
  return any_bit(s.error);
}
