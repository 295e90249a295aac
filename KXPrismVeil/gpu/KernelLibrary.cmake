# The kernel library built from the one kernel source (KXPrismVeilKernel.h):
#  - the OpenCL and Metal texts, preprocessed by the host compiler's preprocessor from the entry
#    files and embedded as kKXPrismVeilKernel_OpenCLString / kKXPrismVeilKernel_MetalString;
#  - kxpv_kernels_cpp, the C++ form with its registry (what the Metal and CUDA stand-ins run);
#  - kxpv_kernels_cuda, the CUDA form (sm_75, sm_86 and PTX) whenever nvcc is found.
set(KX_GPU_DIR ${CMAKE_CURRENT_LIST_DIR})
set(KX_KERNELSUPPORT_DIR ${CMAKE_SOURCE_DIR}/platform/kernelsupport)
set(KX_KERNEL_TEXT_DIR ${CMAKE_CURRENT_BINARY_DIR}/kernel_texts)
file(MAKE_DIRECTORY ${KX_KERNEL_TEXT_DIR})
file(GLOB KX_KERNEL_SOURCE_HEADERS CONFIGURE_DEPENDS ${KX_GPU_DIR}/KXPrismVeilKernel*.h
     ${CMAKE_CURRENT_LIST_DIR}/../KXPrismVeil_AffineShape*.h ${CMAKE_CURRENT_LIST_DIR}/../KXPrismVeil_ShapeLimits.h
     ${CMAKE_CURRENT_LIST_DIR}/../KXPrismVeil_Aqua27Layers.h ${KX_KERNELSUPPORT_DIR}/kx_kernel_support.h)

# The preprocessor sees only our headers and Boost.Preprocessor: no system header can slip into a text.
set(KX_KERNEL_PP_FLAGS -E -P -undef -nostdinc -x c -std=c99
    -I${KX_GPU_DIR} -I${KX_GPU_DIR}/.. -I${KX_KERNELSUPPORT_DIR} -I${KX_BOOST_PP_INCLUDE_DIR})
# Tests preprocess their probe kernels the same way.
set(KX_KERNEL_PP_FLAGS ${KX_KERNEL_PP_FLAGS} CACHE INTERNAL "")
set(KX_KERNEL_SOURCE_HEADERS ${KX_KERNEL_SOURCE_HEADERS} CACHE INTERNAL "")

function(kx_kernel_text entry target_define symbol prelude out_var)
  get_filename_component(base ${entry} NAME)
  set(text ${KX_KERNEL_TEXT_DIR}/${base})
  set(cpp ${KX_KERNEL_TEXT_DIR}/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${text}
    COMMAND ${CMAKE_C_COMPILER} ${KX_KERNEL_PP_FLAGS} -D${target_define} ${KX_GPU_DIR}/${entry} -o ${text}
    DEPENDS ${KX_GPU_DIR}/${entry} ${KX_KERNEL_SOURCE_HEADERS}
    COMMENT "Preprocessing the kernel source into ${base}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${cpp} ${text}.embedded
    COMMAND ${CMAKE_COMMAND} -DINPUT=${text} -DOUTPUT=${cpp} -DSYMBOL=${symbol} -DTEXT_OUTPUT=${text}.embedded
            -DHEADER=KXPrismVeilKernelTexts.h "-DPRELUDE=${prelude}" -P ${KX_KERNELSUPPORT_DIR}/kx_embed_text.cmake
    DEPENDS ${text} ${KX_KERNELSUPPORT_DIR}/kx_embed_text.cmake
    COMMENT "Embedding ${base} as ${symbol}"
    VERBATIM)
  set(${out_var} ${cpp} PARENT_SCOPE)
  set(${out_var}_TEXT ${text}.embedded PARENT_SCOPE)
endfunction()

kx_kernel_text(KXPrismVeilKernel.cl __OPENCL_VERSION__=120 kKXPrismVeilKernel_OpenCLString "" KX_OPENCL_TEXT_CPP)
kx_kernel_text(KXPrismVeilKernel.metal __METAL_VERSION__=200 kKXPrismVeilKernel_MetalString
               "#include <metal_stdlib>" KX_METAL_TEXT_CPP)
set(KX_KERNEL_TEXT_SOURCES ${KX_OPENCL_TEXT_CPP} ${KX_METAL_TEXT_CPP})
# Several targets compile the texts; the make generator gives each of them its own copy of the
# commands above, and copies run side by side would write the same files at once. One target makes
# the texts, and every target that compiles them waits for it.
add_custom_target(kxpv_kernel_texts DEPENDS ${KX_KERNEL_TEXT_SOURCES} ${KX_OPENCL_TEXT_CPP_TEXT} ${KX_METAL_TEXT_CPP_TEXT})
# The embedded texts as files, for tests that compile them.
set(KX_OPENCL_KERNEL_TEXT ${KX_OPENCL_TEXT_CPP_TEXT} CACHE INTERNAL "")
set(KX_METAL_KERNEL_TEXT ${KX_METAL_TEXT_CPP_TEXT} CACHE INTERNAL "")

# C++ form: no fast maths and no contraction, so it rounds like the CPU compositor.
add_library(kxpv_kernels_cpp STATIC ${KX_GPU_DIR}/cpp/KXPrismVeilKernel_Cpp.cpp)
target_compile_options(kxpv_kernels_cpp PRIVATE ${KX_WARNINGS} -fno-fast-math -ffp-contract=off)
target_include_directories(kxpv_kernels_cpp PUBLIC ${KX_GPU_DIR} ${KX_GPU_DIR}/..)
target_link_libraries(kxpv_kernels_cpp PUBLIC kx_kernelsupport kx_kernel_dispatch)

# CUDA form: compiled and linked whenever nvcc is there (no device on this machine to run it).
if(CMAKE_CUDA_COMPILER_LOADED)
  add_library(kxpv_kernels_cuda STATIC ${KX_GPU_DIR}/../Windows/KXPrismVeilKernel.cu)
  set_target_properties(kxpv_kernels_cuda PROPERTIES CUDA_ARCHITECTURES "${CMAKE_CUDA_ARCHITECTURES}"
                        CUDA_RUNTIME_LIBRARY Static CUDA_STANDARD 17 CUDA_SEPARABLE_COMPILATION OFF)
  target_include_directories(kxpv_kernels_cuda PUBLIC ${KX_GPU_DIR} ${KX_GPU_DIR}/..)
  target_link_libraries(kxpv_kernels_cuda PUBLIC kx_kernelsupport)
  # no contraction, like the C++ form; the three targets compile side by side
  target_compile_options(kxpv_kernels_cuda PRIVATE $<$<COMPILE_LANGUAGE:CUDA>:-fmad=false --threads=3>)
  set(KX_HAVE_CUDA_KERNELS ON CACHE INTERNAL "")
else()
  if(KX_SANITIZE)
    message(STATUS "CUDA kernel library: not built in the sanitizer build")
  else()
    message(STATUS "CUDA kernel library: nvcc not found, the CUDA form is not built")
  endif()
  set(KX_HAVE_CUDA_KERNELS OFF CACHE INTERNAL "")
endif()
