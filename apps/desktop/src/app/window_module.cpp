// Loading the window module with dlopen and opening the window through its entry.
#include "window_module.hpp"

#include <dlfcn.h>

#include <system_error>

namespace kivo::desktop {

std::filesystem::path window_module_path() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path() / kivo::shell::window_module_file;
}

Result<std::unique_ptr<kivo::shell::Window>> open_window_module(
    const std::filesystem::path& module, const kivo::shell::WindowSettings& settings) {
  if (module.empty()) return fail("the executable's folder cannot be found");
  // Every symbol bound now, so that a mismatched module fails here rather than in the window.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return fail(why != nullptr ? why : module.string() + ": cannot be loaded");
  }
  dlerror();
  auto open =
      reinterpret_cast<kivo::shell::WindowOpen>(dlsym(handle, kivo::shell::window_module_entry));
  if (open == nullptr) {
    // Not closed: the libraries it brought may not be unloadable.
    const char* why = dlerror();
    return fail(why != nullptr ? why
                               : module.string() + ": no " + kivo::shell::window_module_entry);
  }
  // Kept loaded: the window's libraries hold threads and state for the rest of the process.
  return std::unique_ptr<kivo::shell::Window>(open(&settings));
}

}  // namespace kivo::desktop
