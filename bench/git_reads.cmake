# git_reads_bench: a task's changed files and diff over 5,000 changed files, beside the git
# commands alone.
add_executable(git_reads_bench ${CMAKE_CURRENT_SOURCE_DIR}/git_reads_bench.cpp)
target_link_libraries(git_reads_bench PRIVATE kivo_core_git kivo_test_support)
target_compile_definitions(git_reads_bench PRIVATE KIVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(git_reads_bench kivo_wsl_standin kivo_git_helper_host)
