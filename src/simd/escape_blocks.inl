// The escape copy, written once: blocks of kBlock bytes, each stored whole when none of its
// bytes needs escaping and otherwise written run by run through a scratch copy, then the last
// 1 to kBlock - 1 bytes as one more block. Included inside an anonymous namespace after
// escape_lanes.inl by each instruction-set file, which defines first:
//
//   constexpr uint32_t kBlock;                   16 or 32
//   using Block = ...;                           a vector of kBlock bytes
//   Block    load_block(const uint8_t* p);       kBlock bytes at p
//   void     store_block(uint8_t* p, Block v);   kBlock bytes at p (unaligned)
//   uint32_t block_mask(Block v);                bit i set: lane i needs escaping
//   void     store_scratch(uint8_t* s, Block v); v at s (aligned to kBlock), kBlock zero
//                                                bytes after it
//   Block    load_tail(const uint8_t* p, uint32_t r);   the r bytes at p (0 < r < kBlock) in
//                                                lanes 0..r-1, zero lanes after; may read the
//                                                16 bytes that end at p + r
//   void     skip_clean_prefix(uint8_t*& dst, const uint8_t*& src, const uint8_t* end);
//                                                copies a leading stretch without escapes
//                                                by a wider test, or does nothing
//
// escape_blocks<Bounded>(dst, src, n, max_escapes) keeps the contract of escape_copy.h (at
// most 32 bytes stored past the returned end, kBlock <= 32). Bounded: before a block with
// escapes is written, its escapes are added to the count so far, and the copy gives up
// (nullptr) as soon as the count would exceed max_escapes.

// The block procedure: `bytes` holds `count` block bytes and at least kBlock readable bytes
// after them; `mask` marks the lanes to escape. Each run before an escape is stored as a
// whole block and the cursor moved by the run's length.
[[gnu::always_inline]] inline uint8_t* escape_block(uint8_t* dst, const uint8_t* bytes,
                                                    uint32_t mask, uint32_t count) {
  uint32_t prev = 0;
  while (mask != 0) {
    uint32_t i = static_cast<uint32_t>(__builtin_ctz(mask));
    mask &= mask - 1;
    store_block(dst, load_block(bytes + prev));
    dst += i - prev;
    dst = put_escape(dst, bytes[i]);
    prev = i + 1;
  }
  store_block(dst, load_block(bytes + prev));
  return dst + (count - prev);
}

template <bool Bounded>
[[gnu::always_inline]] inline uint8_t* escape_blocks(uint8_t* dst, const uint8_t* src,
                                                     size_t n, size_t max_escapes) {
  alignas(32) uint8_t scratch[2 * kBlock];
  size_t escapes = 0;
  const uint8_t* end = src + n;
  skip_clean_prefix(dst, src, end);
  while (static_cast<size_t>(end - src) >= kBlock) {
    Block v = load_block(src);
    uint32_t mask = block_mask(v);
    if (mask == 0) {
      store_block(dst, v);
      dst += kBlock;
    } else {
      if constexpr (Bounded) {
        escapes += static_cast<size_t>(__builtin_popcount(mask));
        if (escapes > max_escapes) return nullptr;
      }
      store_scratch(scratch, v);
      dst = escape_block(dst, scratch, mask, kBlock);
    }
    src += kBlock;
  }
  uint32_t r = static_cast<uint32_t>(end - src);
  if (r != 0) {
    Block v = load_tail(src, r);
    uint32_t mask = block_mask(v) & ((1u << r) - 1u);
    if (mask == 0) {
      store_block(dst, v);
      return dst + r;
    }
    if constexpr (Bounded) {
      escapes += static_cast<size_t>(__builtin_popcount(mask));
      if (escapes > max_escapes) return nullptr;
    }
    store_scratch(scratch, v);
    dst = escape_block(dst, scratch, mask, r);
  }
  (void)escapes;
  (void)max_escapes;
  return dst;
}
