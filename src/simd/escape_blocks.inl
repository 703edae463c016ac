// The escape copy, written once: blocks of kBlock bytes, each stored whole when none of its
// bytes needs escaping and otherwise written run by run through a scratch copy, then the last
// 1 to kBlock - 1 bytes as one more block. Included inside an anonymous namespace by each
// instruction-set file after its lane adapter (lanes_sse.inl, lanes_avx2.inl or
// lanes_avx512.inl) and `using Lanes = ...;` naming it: the block primitives (kBlock, Block,
// load_block, store_block, block_mask, store_scratch, load_tail, skip_clean_prefix) are
// the adapter's.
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
    Lanes::store_block(dst, Lanes::load_block(bytes + prev));
    dst += i - prev;
    dst = put_escape(dst, bytes[i]);
    prev = i + 1;
  }
  Lanes::store_block(dst, Lanes::load_block(bytes + prev));
  return dst + (count - prev);
}

template <bool Bounded>
[[gnu::always_inline]] inline uint8_t* escape_blocks(uint8_t* dst, const uint8_t* src,
                                                     size_t n, size_t max_escapes) {
  alignas(32) uint8_t scratch[2 * Lanes::kBlock];
  size_t escapes = 0;
  const uint8_t* end = src + n;
  Lanes::skip_clean_prefix(dst, src, end);
  while (static_cast<size_t>(end - src) >= Lanes::kBlock) {
    Lanes::Block v = Lanes::load_block(src);
    uint32_t mask = Lanes::block_mask(v);
    if (mask == 0) {
      Lanes::store_block(dst, v);
      dst += Lanes::kBlock;
    } else {
      if constexpr (Bounded) {
        escapes += static_cast<size_t>(__builtin_popcount(mask));
        if (escapes > max_escapes) return nullptr;
      }
      Lanes::store_scratch(scratch, v);
      dst = escape_block(dst, scratch, mask, Lanes::kBlock);
    }
    src += Lanes::kBlock;
  }
  uint32_t r = static_cast<uint32_t>(end - src);
  if (r != 0) {
    Lanes::Block v = Lanes::load_tail(src, r);
    uint32_t mask = Lanes::block_mask(v) & ((1u << r) - 1u);
    if (mask == 0) {
      Lanes::store_block(dst, v);
      return dst + r;
    }
    if constexpr (Bounded) {
      escapes += static_cast<size_t>(__builtin_popcount(mask));
      if (escapes > max_escapes) return nullptr;
    }
    Lanes::store_scratch(scratch, v);
    dst = escape_block(dst, scratch, mask, r);
  }
  (void)escapes;
  (void)max_escapes;
  return dst;
}
