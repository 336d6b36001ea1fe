# state_bench: loading and saving a state.json of 50 projects and 5,000 tasks, beside the floor
# (the same bytes written with a plain write, flush, rename and folder flush, in the same loop);
# reading it beside a plain parse; the snapshot's text sent over loopback beside the same bytes.
if(TARGET kivo_core_board)
  add_executable(state_bench ${CMAKE_CURRENT_LIST_DIR}/state_bench.cpp)
  target_link_libraries(state_bench PRIVATE kivo_core_board benchmark::benchmark)
  # simdjson's on-demand walk is measured beside our reader when the library is installed.
  find_package(simdjson QUIET)
  if(simdjson_FOUND)
    target_link_libraries(state_bench PRIVATE simdjson::simdjson)
    target_compile_definitions(state_bench PRIVATE KIVO_BENCH_SIMDJSON=1)
  endif()
endif()
