// The application window: a GTK window holding a WebKitGTK view of the page, the shell calls
// that act on it (window and dialog calls) and the events it sends the page.
//
// Wire contract with the page (beside the bridge's, see server.hpp):
//   The window's web view adds "KivoWindow/<version>" to its User-Agent; the page socket it
//   opens is the window's page, the only one that receives the window's events.
//   Window calls    plugin:window|minimize, |toggle_maximize, |internal_toggle_maximize (the
//                   double click on a drag region), |start_dragging (a primary-button press on
//                   a drag region; ignored once the button is up) answer null;
//                   |is_maximized, |is_minimized, |is_focused, |is_visible, |is_decorated,
//                   |is_resizable, |is_fullscreen answer a boolean; |scale_factor a number;
//                   |inner_size, |outer_size {"width","height"} in physical pixels; |title.
//   Close           the system's close (or plugin:window|close) asks the page first when it has
//                   a close handler (it called plugin:event|listen {"event":
//                   "window-close-requested"}): that event (payload null) goes to the window's
//                   page, which answers with plugin:window|destroy once its handler is done. The
//                   window closes then, or after close_wait without an answer, or at once when
//                   no page of the window with a close handler is connected.
//   Drops           files dropped on the window are not opened by the web view; the event
//                   "window-drag-drop" {"type": "drop", "paths": [...], "position": {"x", "y"}}
//                   (position in physical pixels from the view's top left) goes to the page.
//   Message box     plugin:dialog|message {"message", "title"?, "kind"?: "info" | "warning" |
//                   "error", "okLabel"?, "cancelLabel"?}: with neither label a Yes/No pair,
//                   else a button okLabel ("OK" when missing), preceded by cancelLabel when
//                   given. Answers true exactly when the ok (or Yes) button was pressed.
//   Navigation    the view stays on the page's origin; frames inside it (the canvas's
//                   previews) load http and https addresses; a new window asked for by any page
//                   is not opened: an http or https address goes to open_outside; downloads
//                   are cancelled (navigation_policy.hpp).
//   File choosers   plugin:dialog|open {"directory"?, "multiple"?, "title"?, "defaultPath"?}
//                   answers the chosen path (an array of paths with multiple), or null when
//                   cancelled; plugin:dialog|save {"title"?, "defaultPath"?} the path or null.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kivo/shell/server.hpp"

namespace kivo::shell {

// The text the window's web view adds to its User-Agent (with "/<version>"); the bridge knows
// the window's page by it (ServerOptions::window_user_agent).
inline constexpr std::string_view window_agent_name = "KivoWindow";

struct WindowSettings {
  std::string title = "Kivo";
  std::string version;  // the application's, in the User-Agent
  int width = 1440, height = 900;
  int min_width = 960, min_height = 600;
  std::uint8_t background[4] = {14, 16, 19, 255};  // shown until the page paints
  bool decorations = false;
  bool resizable = true;
  bool center = true;
  bool drag_drop = true;               // files dropped reach the page as "window-drag-drop"
  bool incognito = false;              // false: the page's storage persists in website_data
  std::filesystem::path website_data;  // the web view's persistent data (local storage, cookies)
  std::chrono::milliseconds close_wait{3000};  // how long a close request waits for the page
  // Opens an http or https address that a page inside the view asked to open in a new window
  // (a preview's target=_blank link) in the system's browser; the view itself opens no window.
  std::function<void(const std::string&)> open_outside;
};

// Opens the display for GTK, on the main thread, before anything else of the window. False when
// no display can be reached; then nothing of GTK may be used.
bool open_display();

// The window "main" and its calls, as the executable sees it through the window module.
//
// Lifecycle: made on the main thread after open_display(); handle_call() may be called from any
// thread at any time (calls are queued for the main thread). run() creates the window, loads the
// page and runs the GTK main loop on the calling (main) thread until the window has closed (its
// close request finished or timed out, or plugin:window|destroy) or the wake-up callback asks to
// end. Before run() returns, open dialogs and the window are destroyed and calls still queued or
// arriving later are answered with "the window is closed". run() is called once.
class Window {
 public:
  virtual ~Window() = default;

  // The bridge whose window page gets the window's events. Before run(); may be null.
  virtual void attach(Server* server) = 0;

  // The shell-call hook (ServerOptions::shell_call): takes the window and dialog calls and
  // answers them from the main thread; false for every other call.
  virtual bool handle_call(Call& call) = 0;

  // Runs the window showing `address` (the view never leaves its origin) until it closes, or until
  // `wake_fd` becomes readable and on_wake() answers true (a negative wake_fd: no wake-up).
  virtual void run(const std::string& address, int wake_fd,
                   const std::function<bool()>& on_wake) = 0;

  // Closes the window as a close request does (asks the page, waits at most close_wait). On
  // the main thread, while run() runs.
  virtual void request_close() = 0;
};

// WindowHost: the GTK window behind Window.
class WindowHost final : public Window {
 public:
  explicit WindowHost(WindowSettings settings);
  ~WindowHost() override;
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  void attach(Server* server) override;
  bool handle_call(Call& call) override;
  void run(const std::string& address, int wake_fd, const std::function<bool()>& on_wake) override;
  void request_close() override;

  struct Impl;
  // The window's state, for tests that press a dialog's buttons.
  Impl& internals() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The payload of "window-drag-drop" for the URIs of a drop ("file:///tmp/a%20b") at a point of
// the view in logical pixels: local file paths only, the position scaled to physical pixels.
Json drop_payload(const std::vector<std::string>& uris, double x, double y, int scale);

}  // namespace kivo::shell
