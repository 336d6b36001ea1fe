# terminal_echo_bench: a keystroke's echo through the bridge while other terminals of the same
# page flood output, beside the same keystroke with the terminal alone.
if(TARGET kivo_desktop_bridge)
  add_executable(terminal_echo_bench ${CMAKE_CURRENT_LIST_DIR}/terminal_echo_bench.cpp)
  target_include_directories(terminal_echo_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/terminal
                                                         ${PROJECT_SOURCE_DIR}/apps/desktop/src)
  target_link_libraries(terminal_echo_bench PRIVATE kivo_desktop_bridge)
  set_target_properties(terminal_echo_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                                       ${PROJECT_BINARY_DIR}/bench)
endif()
