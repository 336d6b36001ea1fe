// Loading the window module from bytes with memfd_create and dlopen, and opening the window
// through its entry.
#include "window_module.hpp"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "kivo/base/posix_io.hpp"
#include "kivo/core/exec/process.hpp"

namespace kivo::desktop {

Result<kivo::shell::WindowOpen> load_window_module(std::span<const std::byte> bytes) {
  if (bytes.empty()) return fail("this build carries no window module");
  // The name shows in /proc/<pid>/maps as "/memfd:kivo-window.so (deleted)".
  kivo::core::UniqueFd file(::memfd_create(kivo::shell::window_module_file, MFD_CLOEXEC));
  if (!file) return fail("memfd_create: " + kivo::base::system_error_text(errno));
  const auto written = kivo::base::write_all(
      file.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!written) return fail("writing the module: " + written.error());
  const std::string path = "/proc/self/fd/" + std::to_string(file.get());
  // Every symbol bound now, so that a module that does not fit fails here rather than in the
  // window. The loader maps the file; the descriptor is not needed after.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return fail(why != nullptr ? why : path + ": cannot be loaded");
  }
  dlerror();
  auto open =
      reinterpret_cast<kivo::shell::WindowOpen>(dlsym(handle, kivo::shell::window_module_entry));
  if (open == nullptr) {
    // Not closed: the libraries it brought may not be unloadable.
    const char* why = dlerror();
    return fail(why != nullptr ? why : std::string("no ") + kivo::shell::window_module_entry);
  }
  return open;
}

Result<std::unique_ptr<kivo::shell::Window>> open_window_module(
    std::span<const std::byte> bytes, const kivo::shell::WindowSettings& settings) {
  auto open = load_window_module(bytes);
  if (!open) return fail(open.error());
  // Kept loaded: the window's libraries hold threads and state for the rest of the process.
  return std::unique_ptr<kivo::shell::Window>((*open)(&settings));
}

}  // namespace kivo::desktop
