# exec_runner_bench: the cost of one run of the process runner beside a bare posix_spawn.
add_executable(exec_runner_bench ${CMAKE_CURRENT_SOURCE_DIR}/exec_runner_bench.cpp)
target_link_libraries(exec_runner_bench PRIVATE kivo_core_exec)
target_compile_definitions(exec_runner_bench PRIVATE KIVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(exec_runner_bench kivo_wsl_standin)
