// run_app: services, hooks, the configuration on its large stack, the bridge, setup, and the
// event loop (the window's, or a wait for signals with --serve) that ends when the window
// closes, on SIGINT, SIGTERM or SIGHUP, or restarts after an installed update.
#include "run_app.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "bridge/shell_bridge.hpp"
#include "commands/topics.hpp"
#include "commands/update_commands.hpp"
#include "config.hpp"
#include "crash/crash_log.hpp"
#include "kivo/core/exec/browser.hpp"
#include "kivo/core/exec/children.hpp"
#include "kivo/shell/single_instance.hpp"
#include "kivo/shell/updater/install.hpp"
#include "kivo/shell/window/window_host.hpp"
#include "loop_end.hpp"
#include "memory_policy.hpp"
#include "setup.hpp"
#if KIVO_HAVE_WINDOW
#include "kivo/shell/window/window_leaks.hpp"
#include "window_module.hpp"
#endif

namespace kivo::desktop {

namespace {

#if KIVO_HAVE_WINDOW
// Under LeakSanitizer (the sanitizer build): what the window's libraries keep until the end.
extern "C" const char* __lsan_default_suppressions() {
  return kivo::shell::window_leak_suppressions;
}
// Under AddressSanitizer: its tracking of thread-local blocks that libraries loaded with dlopen
// allocate (the window's) makes the leak check's tracer crash at exit. kivo's own thread-locals
// are in the static block, which the leak check still scans.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

#if KIVO_HAVE_WINDOW
kivo::shell::WindowSettings window_settings(const AppConfig& config,
                                            const std::filesystem::path& data_dir) {
  const WindowConfig& w = config.window;
  kivo::shell::WindowSettings s;
  s.title = w.title;
  s.version = config.version;
  s.width = static_cast<int>(w.width);
  s.height = static_cast<int>(w.height);
  s.min_width = static_cast<int>(w.min_width);
  s.min_height = static_cast<int>(w.min_height);
  s.background[0] = w.background_color.r;
  s.background[1] = w.background_color.g;
  s.background[2] = w.background_color.b;
  s.background[3] = w.background_color.a;
  s.decorations = w.decorations;
  s.resizable = w.resizable;
  s.center = w.center;
  s.drag_drop = w.drag_drop_enabled;
  s.incognito = w.incognito;
  s.website_data = data_dir / "webview";
  // A preview's page that opens a new window: its address goes to the browser, as open_url
  // sends it (a refused address opens nothing).
  s.open_outside = [](const std::string& url) { (void)core::open_in_browser(url); };
  return s;
}
#endif

// Window mode needs the window module and a display GTK can open; without either the page is
// served as with --serve. Null then.
std::unique_ptr<kivo::shell::Window> open_window(const RunOptions& options, const AppConfig& config,
                                                 const std::filesystem::path& data_dir) {
  if (options.serve) return nullptr;
#if KIVO_HAVE_WINDOW
  auto window = open_window_module(embedded_window_module(), window_settings(config, data_dir));
  if (!window) {
    std::fprintf(stderr,
                 "Kivo: the window module cannot be loaded (%s); serving the page as with "
                 "--serve.\n",
                 window.error().c_str());
    return nullptr;
  }
  if (*window == nullptr) {
    std::fprintf(stderr, "Kivo: no display; serving the page as with --serve.\n");
  }
  return std::move(window).value();
#else
  std::fprintf(stderr, "Kivo: this build has no window; serving the page as with --serve.\n");
  return nullptr;
#endif
}

}  // namespace

int run_app(const RunOptions& options) {
  limit_allocator_arenas();
  // The exit event is one of these signals; their handlers (and the updater's restart request)
  // wake the event loop below. The threads started from here on keep them blocked; this thread
  // takes them once the loop runs.
  const int wake_fd = install_loop_wake();
  if (wake_fd < 0) {
    std::fprintf(stderr, "Kivo: the event loop cannot start\n");
    return 1;
  }
  const sigset_t exit_signals = loop_signals();
  pthread_sigmask(SIG_BLOCK, &exit_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // A write past the account's file size limit fails with EFBIG, reported by the command that
  // wrote, instead of ending Kivo.
  signal(SIGXFSZ, SIG_IGN);

  // 1. The data folder override; without it a single instance runs.
  const auto data_override = data_dir_override();

  // 2. Services: the single-instance guard first. A second start leaves the first unchanged.
  std::optional<kivo::shell::SingleInstance> guard;
  if (!data_override) {
    auto acquired = kivo::shell::SingleInstance::acquire(app_identifier);
    if (!acquired) {
      std::fprintf(stderr, "Kivo: %s\n", acquired.error().c_str());
      return 1;
    }
    if (!acquired->held()) {
      std::fprintf(stderr, "Kivo is already running.\n");
      return 0;
    }
    guard.emplace(std::move(acquired).value());
  }

  // 4. The configuration, on a thread with an 8 MiB stack.
  const auto assets = embedded_assets();
  const auto hashes = embedded_script_hashes();
  AppConfig config =
      make_config_or_exit({assets.begin(), assets.end()}, {hashes.begin(), hashes.end()});
  use_updater_options(config.updater);

  // 5. The application: runtime, handle, dispatcher, bridge.
  auto dir = resolve_data_dir(data_override);
  if (!dir) {
    std::fprintf(stderr, "Failed to setup app: %s\n", dir.error().c_str());
    return 1;
  }
  // The window (GTK opens its display) before the runtime starts its threads.
  const std::unique_ptr<kivo::shell::Window> window = open_window(options, config, *dir);
  const bool windowed = window != nullptr;
  auto handle = std::make_shared<ShellAppHandle>();
  kivo::shell::RuntimeOptions runtime_options;
  runtime_options.on_panic = [](std::string_view, std::string_view what) {
    log_panic(what, "?", 0);
  };
  runtime_options.when_settled = release_free_memory;
  kivo::shell::Runtime runtime(runtime_options);
  RuntimeRunner runner(runtime);
  Dispatcher dispatcher(handle, runner);

  kivo::shell::ServerOptions server_options;
  server_options.data_dir = *dir;
  server_options.app.name = config.product_name;
  server_options.app.identifier = config.identifier;
  server_options.app.version = config.version;
  server_options.window_label = config.window.label;
  for (const auto& asset : config.assets) {
    server_options.assets.push_back(kivo::shell::Asset{std::string(asset.path), asset.content,
                                                       std::string(asset.content_type)});
  }
  // 3. The hooks: setup (below, once the server runs), the page load, the invoke handler.
  server_options.page_load = [handle] { on_page_load(*handle); };
  server_options.invoke = [&dispatcher](kivo::shell::Call call) {
    invoke_from_shell(dispatcher, std::move(call));
  };
  if (windowed) {
    server_options.window_user_agent = std::string(kivo::shell::window_agent_name) + "/";
    server_options.shell_call = [host = window.get()](kivo::shell::Call& call) {
      return host->handle_call(call);
    };
  }
  auto server = kivo::shell::Server::start(std::move(server_options));
  if (!server) {
    std::fprintf(stderr, "error while building Kivo: %s\n", server.error().c_str());
    return 1;
  }
  handle->attach(server->get());

  // The end of the run, in this order, so that nothing sends through the server once it is gone
  // and nothing in flight holds the exit up: every child Kivo started (git, gh, az, installers,
  // login shells) killed with its process group, and no new one; no more calls; every service
  // of App signalled, its work in flight cancelled and its threads joined; the runtime's tasks
  // and jobs (which now end quickly) finished; only then the server detached and destroyed.
  auto shut_down = [&] {
    core::end_all_children();
    (*server)->stop();
    on_exit_event(*handle);
    runtime.stop();
    handle->attach(nullptr);
    server->reset();
  };

  // 6. The loop is ready: setup runs before the page can know the address.
  if (auto ready = setup_app(data_override, handle); !ready) {
    std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().c_str());
    shut_down();
    return 1;
  }
  LoopExit end;
  pthread_sigmask(SIG_UNBLOCK, &exit_signals, nullptr);
  if (windowed) {
    // The window's loop on this thread; it watches the wake-up pipe.
    window->attach(server->get());
    window->run((*server)->page_address(), wake_fd, [&] {
      auto taken = take_loop_wake(wake_fd);
      if (taken) end = *taken;
      return taken.has_value();
    });
    window->attach(nullptr);
  } else {
    std::cout << (*server)->page_address() << std::endl;
    end = wait_for_loop_end(wake_fd);
  }
  const auto& restart = end.restart;

  // The exit event.
  shut_down();
  if (!restart) return 0;

  // The new executable with the same arguments, once this instance has let go of its guard.
  guard.reset();
  auto args = kivo::shell::running_arguments();
  if (args.empty()) args.push_back(restart->string());
  const auto relaunched = kivo::shell::relaunch(*restart, args);
  std::fprintf(stderr, "Kivo: %s\n", relaunched.error().c_str());
  return 1;
}

}  // namespace kivo::desktop
