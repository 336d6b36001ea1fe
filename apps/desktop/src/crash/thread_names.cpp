// The thread-name registry and the guarded named threads.
#include "thread_names.hpp"

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <exception>

#include "crash_log.hpp"

namespace kivo::desktop {

namespace {
constexpr std::size_t name_capacity = 128;
thread_local char own_name[name_capacity] = {0};

// The kernel name every unnamed thread inherits from the process, read once at load.
char process_kernel_name[17] = {0};
[[maybe_unused]] const bool process_name_read = [] {
  prctl(PR_GET_NAME, process_kernel_name, 0, 0, 0);
  return true;
}();
}  // namespace

void set_thread_name(std::string_view name) {
  const std::size_t n = std::min(name.size(), name_capacity - 1);
  std::memcpy(own_name, name.data(), n);
  own_name[n] = '\0';
  char kernel_name[16];
  const std::size_t k = std::min<std::size_t>(n, 15);
  std::memcpy(kernel_name, name.data(), k);
  kernel_name[k] = '\0';
  pthread_setname_np(pthread_self(), kernel_name);
}

const char* current_thread_name() {
  if (own_name[0] != '\0') return own_name;
  if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) return "main";
  // A thread started by a library names itself only to the kernel; prctl is a plain syscall.
  thread_local char kernel_name[17] = {0};
  if (prctl(PR_GET_NAME, kernel_name, 0, 0, 0) == 0 && kernel_name[0] != '\0' &&
      std::strcmp(kernel_name, process_kernel_name) != 0)
    return kernel_name;
  return "?";
}

std::thread spawn_named_thread(std::string name, std::function<void()> body) {
  return std::thread([name = std::move(name), body = std::move(body)] {
    set_thread_name(name);
    install_signal_stack();
    try {
      body();
    } catch (const PanicException&) {
      // Already in the crash log.
    } catch (const std::exception& e) {
      log_panic(e.what(), "?", 0);
    } catch (...) {
      log_panic("?", "?", 0);
    }
  });
}

}  // namespace kivo::desktop
