# bridge_bench: a real `kivo --serve` on a board of 5,000 tasks: its start, get_state, a change,
# its threads and its resident memory, each beside its floor (floor_server, a minimal C server,
# for the start and the answers).
if(TARGET kivo AND TARGET kivo_core_board)
  add_executable(floor_server ${CMAKE_CURRENT_LIST_DIR}/floor_server.c)
  set_target_properties(floor_server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  add_executable(bridge_bench ${CMAKE_CURRENT_LIST_DIR}/bridge_bench.cpp)
  target_link_libraries(bridge_bench PRIVATE kivo_core_board kivo_test_support)
  target_compile_definitions(bridge_bench PRIVATE KIVO_EXE="$<TARGET_FILE:kivo>"
                             FLOOR_SERVER="$<TARGET_FILE:floor_server>")
  set_target_properties(bridge_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  add_dependencies(bridge_bench kivo floor_server)
endif()
