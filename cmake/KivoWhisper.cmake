# whisper.cpp and ggml for dictation: the source is fetched and checked by scripts/fetch-whisper.sh
# (run here, at configure time, so every build and CI fetch it the same way), then built as
# static CPU-only libraries, once per build folder. The instruction sets are fixed rather than
# taken from the building machine: SSE4.2, AVX, AVX2, FMA and F16C, all implied by what
# voice_cpu_ok requires of the processor at run time; BMI2 and OpenMP are left out.
#
# Defines the target kivo_whisper (whisper with its headers) and, only when something asks for
# it, whisper-cli (the benchmark's floor).

set(KIVO_WHISPER_DIR ${PROJECT_SOURCE_DIR}/third_party/whisper.cpp)
execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fetch-whisper.sh
                RESULT_VARIABLE fetch_status)
if(NOT fetch_status EQUAL 0 OR NOT EXISTS ${KIVO_WHISPER_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "scripts/fetch-whisper.sh could not provide third_party/whisper.cpp")
endif()

foreach(option
    BUILD_SHARED_LIBS GGML_NATIVE GGML_BMI2 GGML_OPENMP GGML_CCACHE GGML_BACKEND_DL
    GGML_BLAS GGML_CUDA GGML_VULKAN GGML_METAL GGML_AVX512 GGML_AVX_VNNI
    WHISPER_BUILD_TESTS WHISPER_BUILD_SERVER WHISPER_SDL2 WHISPER_CURL WHISPER_ALL_WARNINGS
    GGML_ALL_WARNINGS)
  set(${option} OFF CACHE BOOL "fixed by Kivo's build" FORCE)
endforeach()
foreach(option GGML_CPU GGML_SSE42 GGML_AVX GGML_AVX2 GGML_FMA GGML_F16C WHISPER_BUILD_EXAMPLES)
  set(${option} ON CACHE BOOL "fixed by Kivo's build" FORCE)
endforeach()

# Only the targets something links or depends on are built (the library; whisper-cli for the
# benchmark), not the examples' other programs.
add_subdirectory(${KIVO_WHISPER_DIR} ${PROJECT_BINARY_DIR}/third_party/whisper.cpp EXCLUDE_FROM_ALL)

add_library(kivo_whisper INTERFACE)
# Its headers as system headers: our warnings are not theirs.
target_include_directories(kivo_whisper SYSTEM INTERFACE ${KIVO_WHISPER_DIR}/include
                                                         ${KIVO_WHISPER_DIR}/ggml/include)
target_link_libraries(kivo_whisper INTERFACE whisper)

# Their warnings are not ours to read in every build; and they are optimised in every build,
# the sanitizer build too (still instrumented), or the tests of the recognizer would crawl.
foreach(t ggml ggml-base ggml-cpu whisper common whisper-cli)
  if(TARGET ${t})
    target_compile_options(${t} PRIVATE -w -O2)
  endif()
endforeach()
