// Loading libcurl on first use: its soname, its functions, its global initialisation.
#include "curl_library.hpp"

#include <dlfcn.h>

#include <mutex>

namespace kivo::shell::detail {

namespace {

// The soname the development package links against.
constexpr const char* libcurl_file = "libcurl.so.4";

template <class F>
bool find(void* handle, const char* name, F& to) {
  to = reinterpret_cast<F>(dlsym(handle, name));
  return to != nullptr;
}

struct Loaded {
  CurlLibrary lib;
  bool ok = false;
  std::string why;
};

Loaded load() {
  Loaded out;
  // Kept loaded: libcurl's global state cannot be torn down while other threads may use it.
  void* handle = dlopen(libcurl_file, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    out.why = why ? why : libcurl_file;
    return out;
  }
  CurlLibrary& l = out.lib;
  decltype(&::curl_global_init) global_init = nullptr;
  if (!(find(handle, "curl_global_init", global_init) &&
        find(handle, "curl_easy_init", l.easy_init) &&
        find(handle, "curl_easy_setopt", l.easy_setopt) &&
        find(handle, "curl_easy_getinfo", l.easy_getinfo) &&
        find(handle, "curl_easy_perform", l.easy_perform) &&
        find(handle, "curl_easy_cleanup", l.easy_cleanup) &&
        find(handle, "curl_easy_strerror", l.easy_strerror) && find(handle, "curl_url", l.url) &&
        find(handle, "curl_url_set", l.url_set) && find(handle, "curl_url_get", l.url_get) &&
        find(handle, "curl_url_cleanup", l.url_cleanup) && find(handle, "curl_free", l.free))) {
    out.why = std::string(libcurl_file) + " lacks a function";
    return out;
  }
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    out.why = "curl_global_init failed";
    return out;
  }
  out.ok = true;
  return out;
}

}  // namespace

const CurlLibrary* curl_library(std::string* why) {
  static const Loaded loaded = load();
  if (!loaded.ok && why != nullptr) *why = loaded.why;
  return loaded.ok ? &loaded.lib : nullptr;
}

}  // namespace kivo::shell::detail
