# state_bench: loading and saving a state.json of 50 projects and 5,000 tasks, beside the floor
# (the same bytes written with a plain write, flush, rename and folder flush, in the same loop).
if(TARGET kivo_core_board)
  add_executable(state_bench ${CMAKE_CURRENT_LIST_DIR}/state_bench.cpp)
  target_link_libraries(state_bench PRIVATE kivo_core_board benchmark::benchmark)
endif()
