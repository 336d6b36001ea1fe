// A child process for the crash-log tests: installs the crash log in the folder of argv[1] and
// fails in the way argv[2] names.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "crash/crash_log.hpp"
#include "crash/thread_names.hpp"

namespace {
// A page the process may not touch: writing to it is a real fault.
volatile int* forbidden_page() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return static_cast<volatile int*>(page);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  kivo::desktop::install_crash_log(argv[1]);
  const std::string mode = argv[2];
  if (mode == "throw_main") throw std::runtime_error("boom on main");
  if (mode == "segv") *forbidden_page() = 1;
  if (mode == "abort") std::abort();
  if (mode == "panic_main") kivo::desktop::panic(argc > 3 ? argv[3] : "broken invariant");
  if (mode == "panic_unnamed_thread") {
    std::thread([] { kivo::desktop::panic("worker gave up"); }).join();
  }
  if (mode == "throw_int_named_thread") {
    // The thread ends; the process goes on and exits normally.
    kivo::desktop::spawn_named_thread("pty-read-0123456789abcdef", [] { throw 42; }).join();
    return 0;
  }
  if (mode == "throw_named_thread") {
    kivo::desktop::spawn_named_thread("git-helper", [] {
      throw std::runtime_error("helper pipe broke");
    }).join();
    return 0;
  }
  return 3;
}
