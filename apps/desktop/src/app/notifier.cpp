// Desktop notifications through libnotify, loaded with dlopen at the first notification (so that
// a start never pays for it) and initialised then; every failure dropped.
#include "notifier.hpp"

#include <dlfcn.h>
#include <libnotify/notify.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace kivo::desktop {

namespace {

// The library's soname: the one its development package links against.
constexpr const char* libnotify_file = "libnotify.so.4";

// The functions of libnotify (and of the GLib below it) that a notification needs.
struct Libnotify {
  decltype(&notify_is_initted) is_initted = nullptr;
  decltype(&notify_init) init = nullptr;
  decltype(&notify_notification_new) notification_new = nullptr;
  decltype(&notify_notification_show) show = nullptr;
  decltype(&g_object_unref) object_unref = nullptr;
  decltype(&g_error_free) error_free = nullptr;
};

template <class F>
bool find(void* handle, const char* name, F& to) {
  to = reinterpret_cast<F>(dlsym(handle, name));
  return to != nullptr;
}

// Loads the library once; false (and one line on standard error) when it cannot be loaded.
bool load(Libnotify& lib) {
  // Kept loaded for the rest of the process: GLib's types cannot be unloaded.
  void* handle = dlopen(libnotify_file, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    std::fprintf(stderr, "Kivo: notifications are off: %s\n", why ? why : libnotify_file);
    return false;
  }
  // dlsym on the handle also finds GLib's functions, which libnotify itself links.
  if (find(handle, "notify_is_initted", lib.is_initted) && find(handle, "notify_init", lib.init) &&
      find(handle, "notify_notification_new", lib.notification_new) &&
      find(handle, "notify_notification_show", lib.show) &&
      find(handle, "g_object_unref", lib.object_unref) &&
      find(handle, "g_error_free", lib.error_free)) {
    return true;
  }
  std::fprintf(stderr, "Kivo: notifications are off: %s lacks a function\n", libnotify_file);
  return false;
}

class LibnotifyNotifier final : public Notifier {
 public:
  void show(std::string_view title, std::string_view body) override {
    std::lock_guard lock(mutex_);
    if (!tried_) {
      tried_ = true;
      loaded_ = load(lib_);
    }
    if (!loaded_) return;
    // notify_init only records the application name; the bus is reached on each show, so a
    // service that starts later is found then.
    if (!lib_.is_initted() && !lib_.init("Kivo")) return;
    const std::string t(title), b(body);
    NotifyNotification* n = lib_.notification_new(t.c_str(), b.c_str(), nullptr);
    if (n == nullptr) return;
    GError* error = nullptr;
    if (!lib_.show(n, &error) && error != nullptr) lib_.error_free(error);
    lib_.object_unref(n);  // no G_OBJECT: its type check is in GObject itself
  }

 private:
  std::mutex mutex_;
  bool tried_ = false;  // the library is loaded at the first notification, once
  bool loaded_ = false;
  Libnotify lib_;
};

}  // namespace

std::shared_ptr<Notifier> desktop_notifier() { return std::make_shared<LibnotifyNotifier>(); }

}  // namespace kivo::desktop
