# exit_bench: a real `kivo --serve` with 500 open shells ended by SIGTERM, beside shells_floor, a
# minimal C program ending the same shells in bare pseudo terminals.
if(TARGET kivo AND TARGET kivo_core_board AND TARGET kivo_test_support)
  add_executable(shells_floor ${CMAKE_CURRENT_LIST_DIR}/shells_floor.c)
  set_target_properties(shells_floor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  add_executable(exit_bench ${CMAKE_CURRENT_LIST_DIR}/exit_bench.cpp)
  target_include_directories(exit_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/terminal)
  target_link_libraries(exit_bench PRIVATE kivo_core_board kivo_test_support)
  target_compile_definitions(exit_bench PRIVATE KIVO_EXE="$<TARGET_FILE:kivo>"
                             SHELLS_FLOOR="$<TARGET_FILE:shells_floor>")
  set_target_properties(exit_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  add_dependencies(exit_bench kivo shells_floor)
endif()
