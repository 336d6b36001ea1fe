# git_helper_bench: a changed-files query through the git helper beside the same git commands
# run directly in the same folder, for a small and a large repository.
add_executable(git_helper_bench ${CMAKE_CURRENT_SOURCE_DIR}/git_helper_bench.cpp)
target_link_libraries(git_helper_bench PRIVATE kivo_core_helper kivo_test_support)
target_compile_definitions(git_helper_bench PRIVATE
  KIVO_GIT_HELPER_X86="${PROJECT_BINARY_DIR}/tools/git-helper/images/x86_64/kivo-git-helper")
add_dependencies(git_helper_bench kivo_git_helper_images_built)
