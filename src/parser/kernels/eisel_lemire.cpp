// The out-of-line Eisel-Lemire conversion (the body lives in the header).
#include "parser/kernels/eisel_lemire.h"

namespace quelm {

EiselLemireResult eisel_lemire_to_double(int64_t q, uint64_t w) {
  return eisel_lemire_inline(q, w);
}

}  // namespace quelm
