# Instruction-set flags per source file.
#
# Everything is built for the SSE4.1/SSSE3/POPCNT baseline except:
#   *_avx2.cpp    AVX2 kernels, entered only when the processor reports AVX2 (and BMI1, BMI2,
#                 LZCNT and PCLMULQDQ, which these files are built with too)
#   *_avx512.cpp  AVX-512 F/BW/VL kernels, entered only when all three are reported
#   entry.cpp     the import entry point, plain x86-64 so that it can refuse a processor
#                 without the baseline instead of dying on an illegal instruction
set(QUELM_BASELINE_FLAGS -msse4.1 -mssse3 -mpopcnt)
set(QUELM_AVX2_FLAGS ${QUELM_BASELINE_FLAGS} -mavx2 -mbmi -mbmi2 -mlzcnt -mpclmul)
set(QUELM_AVX512_FLAGS ${QUELM_AVX2_FLAGS} -mavx512f -mavx512bw -mavx512vl)

function(quelm_apply_isa_flags)
  foreach(src IN LISTS ARGN)
    get_filename_component(name "${src}" NAME_WE)
    if(name MATCHES "_avx512$")
      set(flags ${QUELM_AVX512_FLAGS})
    elseif(name MATCHES "_avx2$")
      set(flags ${QUELM_AVX2_FLAGS})
    elseif(name STREQUAL "entry")
      set(flags "")
    else()
      set(flags ${QUELM_BASELINE_FLAGS})
    endif()
    if(flags)
      set_property(SOURCE "${src}" APPEND PROPERTY COMPILE_OPTIONS ${flags})
    endif()
  endforeach()
endfunction()
