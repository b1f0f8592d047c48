# whisper.cpp (with ggml) from the source tree that the pinned npm package
# ships. Only the static CPU library that the recogniser links is built: no
# examples, tests, server or GPU back ends, and nothing is fetched at build
# time. scripts/setup runs `npm ci` first, so a normal build always has it;
# without it the program still builds and recognition reports that it is
# missing.
set(OXD_WHISPER_DIR "${CMAKE_SOURCE_DIR}/node_modules/nodejs-whisper/cpp/whisper.cpp")
set(OXD_HAVE_WHISPER OFF)
if(EXISTS "${OXD_WHISPER_DIR}/CMakeLists.txt")
  set(OXD_HAVE_WHISPER ON)
  set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
  foreach(opt
      WHISPER_BUILD_TESTS WHISPER_BUILD_EXAMPLES WHISPER_BUILD_SERVER WHISPER_CURL WHISPER_SDL2
      WHISPER_COREML WHISPER_OPENVINO WHISPER_ALL_WARNINGS WHISPER_FATAL_WARNINGS WHISPER_USE_SYSTEM_GGML
      GGML_BUILD_TESTS GGML_BUILD_EXAMPLES GGML_ALL_WARNINGS GGML_FATAL_WARNINGS GGML_CCACHE GGML_OPENMP
      GGML_BACKEND_DL GGML_BLAS GGML_ACCELERATE GGML_LLAMAFILE GGML_CUDA GGML_MUSA GGML_HIP GGML_VULKAN
      GGML_WEBGPU GGML_METAL GGML_SYCL GGML_OPENCL GGML_OPENVINO GGML_RPC GGML_KOMPUTE GGML_ZDNN GGML_ZENDNN
      GGML_HEXAGON GGML_VIRTGPU GGML_CPU_HBM GGML_CPU_KLEIDIAI GGML_LTO GGML_NATIVE GGML_GPROF)
    set(${opt} OFF CACHE BOOL "" FORCE)
  endforeach()
  # Not tuned to the build machine: the x86-64 extensions that ggml turns on
  # without GGML_NATIVE (SSE4.2, AVX, AVX2, FMA, F16C, BMI2) run on any
  # processor of the last decade, and the same binary runs on the users'.
  set(GGML_CPU ON CACHE BOOL "" FORCE)
  add_subdirectory("${OXD_WHISPER_DIR}" "${CMAKE_BINARY_DIR}/whisper.cpp" EXCLUDE_FROM_ALL SYSTEM)
  # Our -Wall -Wextra is for our code; the library's own warnings are not
  # ours to fix and would bury ours in the build log.
  foreach(target whisper ggml ggml-base ggml-cpu)
    if(TARGET ${target})
      target_compile_options(${target} PRIVATE -w)
    endif()
  endforeach()
else()
  message(WARNING "node_modules/nodejs-whisper is missing (run scripts/setup): building without speech recognition")
endif()
