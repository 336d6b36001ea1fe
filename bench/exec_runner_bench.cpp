// The cost of one run_in_folder of `true`, beside a bare posix_spawn + wait of the same program
// (the floor), and of one run through the stand-in wsl.exe beside a bare posix_spawn + wait of
// the stand-in running the same program: each pair timed in one loop.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_table.hpp"
#include "kivo/core/exec/runner.hpp"

extern char** environ;

namespace {

void bare_spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("spawn failed");
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
}

void run(const kivo::core::FolderTarget& target) {
  auto out = kivo::core::run_in_folder(target, "true", {});
  if (!out.ok()) throw std::runtime_error(out.error());
}

}  // namespace

int main() {
  char root[] = "/tmp/kivo-bench-wsl-XXXXXX";
  if (!mkdtemp(root)) return 1;
  try {
    kivo::bench::compare_medians(
        "run_in_folder of `true` (median)", "floor: posix_spawn + waitpid of `true`", 1000,
        [] { run(kivo::core::FolderTarget::local("/")); }, [] { bare_spawn({"true"}); });

    const std::string home = std::string(root) + "/Bench/home";
    std::filesystem::create_directories(home);
    setenv("KIVO_WSL_ROOT", root, 1);
    const std::string bin = std::string(KIVO_BINARY_DIR) + "/tools/wsl-standin/bin";
    setenv("PATH", (bin + ":" + getenv("PATH")).c_str(), 1);
    kivo::bench::compare_medians(
        "a run through the stand-in wsl.exe (median)",
        "floor: posix_spawn + waitpid of the stand-in running `true`", 1000,
        [&] { run(kivo::core::FolderTarget::wsl("Bench", home)); },
        [&] {
          bare_spawn({bin + "/wsl.exe", "-d", "Bench", "--cd", home, "--exec", "true"});
        });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exec_runner_bench: %s\n", e.what());
    std::filesystem::remove_all(root);
    return 1;
  }
  std::filesystem::remove_all(root);
  return 0;
}
