# link_bus_bench: the latency from `kivo send` to the text typed into the target's terminal
# beside the watcher's 700 ms period, and one bus pass over 50 linked tasks beside the floor of
# listing their 50 empty request folders; the watcher's pass while a target reads nothing.
if(TARGET kivo_desktop_core)
  add_executable(link_bus_bench ${CMAKE_CURRENT_LIST_DIR}/link_bus_bench.cpp)
  target_include_directories(link_bus_bench PRIVATE ${PROJECT_SOURCE_DIR}/apps/desktop/tests)
  target_link_libraries(link_bus_bench PRIVATE kivo_desktop_core kivo_test_support
                        benchmark::benchmark)
  target_compile_definitions(link_bus_bench PRIVATE KIVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                    KIVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
endif()
