# voice_bench: voice_transcribe's recognizer child on jfk.wav beside whisper-cli with the same
# model, threads and prompt (the floor).
if(TARGET kivo_voice_recognizer AND TARGET whisper-cli AND TARGET kivo_voice_test_support)
  add_executable(voice_bench ${CMAKE_CURRENT_LIST_DIR}/voice_bench.cpp)
  target_link_libraries(voice_bench PRIVATE kivo_desktop_core kivo_voice_recognizer
                                            kivo_voice_test_support kivo_test_support)
  target_include_directories(voice_bench PRIVATE ${PROJECT_SOURCE_DIR}/apps/desktop/src)
  add_dependencies(voice_bench whisper-cli)
  target_compile_definitions(voice_bench PRIVATE
    KIVO_WHISPER_CLI="$<TARGET_FILE:whisper-cli>"
    KIVO_JFK_WAV="${KIVO_WHISPER_DIR}/bindings/go/samples/jfk.wav")
  set_target_properties(voice_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endif()
