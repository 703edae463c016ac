// kept(v): a constant vector the compiler must hold as a value. GCC otherwise rebuilds each
// set1 constant from a general register (mov, vmovq, vpbroadcast or punpck) at its use, inside
// the transcoders' block loops: dozens of instructions per block. The empty asm makes it one
// value, made once before the loop. Included inside an anonymous namespace after
// <immintrin.h> by each transcoder file.

[[gnu::always_inline]] inline __m128i kept(__m128i v) {
  asm("" : "+x"(v));
  return v;
}

#ifdef __AVX2__
[[gnu::always_inline]] inline __m256i kept(__m256i v) {
  asm("" : "+x"(v));
  return v;
}
#endif
