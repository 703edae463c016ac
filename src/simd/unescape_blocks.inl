// The block unescaper, written once and included by each instruction-set file. Everything
// here has internal linkage so that each file keeps its own copy (a merged copy could run
// AVX2 code on a machine without it). The including file defines, before the include:
//   struct BlockMasks { uint32_t stops; uint32_t top; };
//   BlockMasks block_masks(const uint8_t* p);   // 32 bytes at p
//   using Lanes = ...;                          // its lane adapter (lanes_*.inl), for copy32

namespace {

inline int32_t block_hex4(const uint8_t* p) {
  uint32_t a = hex_value_table[p[0]], b = hex_value_table[p[1]], c = hex_value_table[p[2]],
           d = hex_value_table[p[3]];
  if ((a | b | c | d) > 15) return -1;
  return static_cast<int32_t>((a << 12) | (b << 8) | (c << 4) | d);
}

// Decodes one \u escape (or pair) at s; 0 when the scalar path must judge it.
inline size_t block_unicode_escape(const uint8_t* s, uint8_t* out, size_t* produced,
                                   bool* non_ascii) {
  int32_t v = block_hex4(s + 2);
  if (v < 0) return 0;
  uint32_t cp = static_cast<uint32_t>(v);
  size_t consumed = 6;
  if (cp >= 0xD800 && cp <= 0xDFFF) {
    if (cp >= 0xDC00 || s[6] != '\\' || s[7] != 'u') return 0;
    int32_t lo = block_hex4(s + 8);
    if (lo < 0xDC00 || lo > 0xDFFF) return 0;
    cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(lo) - 0xDC00);
    consumed = 12;
  }
  if (cp < 0x80) {
    out[0] = static_cast<uint8_t>(cp);
    *produced = 1;
    return consumed;
  }
  *non_ascii = true;
  if (cp < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    *produced = 2;
  } else if (cp < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    *produced = 3;
  } else {
    out[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    *produced = 4;
  }
  return consumed;
}

inline uint32_t bits_below(size_t n) { return n >= 32 ? ~0u : (1u << n) - 1; }

inline UnescapeStop run_unescape_blocks(const uint8_t* data, size_t len, uint8_t* out,
                                        size_t capacity, UnescapeState& st) {
  size_t p = st.pos;
  size_t w = st.written;
  bool non_ascii = st.non_ascii;
  UnescapeStop stop = UnescapeStop::Handoff;
  while (p + 64 <= len) {
    if (capacity - w < unescape_block_room) {
      stop = UnescapeStop::NeedRoom;
      break;
    }
    const size_t blk = p;
    BlockMasks m = block_masks(data + blk);
    if (m.stops == 0) {
      Lanes::copy32(out + w, data + blk);
      w += 32;
      non_ascii |= m.top != 0;
      p = blk + 32;
      continue;
    }
    uint32_t stops = m.stops;
    bool handed_off = false, finished = false;
    for (;;) {
      if (stops == 0) {  // the rest of the block is plain bytes
        Lanes::copy32(out + w, data + p);
        w += blk + 32 - p;
        p = blk + 32;
        break;
      }
      size_t s = blk + static_cast<size_t>(__builtin_ctz(stops));
      Lanes::copy32(out + w, data + p);  // the bytes before the stop (may store past them)
      w += s - p;
      p = s;
      uint8_t c = data[s];
      if (c == '"') {
        p = s + 1;
        finished = true;
        break;
      }
      if (c != '\\') {
        handed_off = true;
        break;
      }
      uint8_t e = data[s + 1];
      uint8_t simple = unescape_table[e];
      if (simple != 0) {
        out[w++] = simple;
        p = s + 2;
      } else if (e == 'u') {
        size_t produced = 0;
        size_t consumed = block_unicode_escape(data + s, out + w, &produced, &non_ascii);
        if (consumed == 0) {
          handed_off = true;
          break;
        }
        w += produced;
        p = s + consumed;
      } else {
        handed_off = true;
        break;
      }
      if (p >= blk + 32) break;  // the escape reached past the block
      stops &= ~bits_below(p - blk);
    }
    // Every raw byte of the block before p was copied (escape bytes are ASCII).
    non_ascii |= (m.top & bits_below(p - blk)) != 0;
    if (finished) {
      stop = UnescapeStop::Finished;
      st.finished = true;
      break;
    }
    if (handed_off) break;
  }
  st.pos = p;
  st.written = w;
  st.non_ascii = non_ascii;
  return stop;
}

}  // namespace
