# notes_bench: md_write of a 100 KiB note through a real `kivo --serve`, beside writing, flushing
# and renaming the same bytes in the same loop.
if(TARGET kivo AND TARGET kivo_core_board)
  add_executable(notes_bench ${CMAKE_CURRENT_LIST_DIR}/notes_bench.cpp)
  target_link_libraries(notes_bench PRIVATE kivo_core_board kivo_test_support)
  target_compile_definitions(notes_bench PRIVATE KIVO_EXE="$<TARGET_FILE:kivo>")
  set_target_properties(notes_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  add_dependencies(notes_bench kivo)
endif()
