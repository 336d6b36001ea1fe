// The window's state shared by its source files: the GTK window and view, the queue of calls
// for the main thread and the close request in progress. Main thread only, except the queue.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "kivo/shell/window/window_host.hpp"

namespace kivo::shell {

struct WindowHost::Impl {
  WindowSettings settings;
  std::string origin;  // of the page's address: "http://127.0.0.1:<port>"
  std::atomic<Server*> server{nullptr};

  // Calls waiting for the main thread, under queue_mutex.
  std::mutex queue_mutex;
  std::deque<Call> queue;
  bool accepting = true;   // false once run() has ended
  guint drain_source = 0;  // the idle source that will take the queue, 0 when none

  // Main thread.
  GtkWidget* window = nullptr;
  GtkWidget* frame = nullptr;  // the event box around the view: the resize border
  WebKitWebView* view = nullptr;
  GMainLoop* loop = nullptr;
  bool closing = false;  // a close request waits for the page
  bool closed = false;   // the loop is ending
  guint close_timer = 0;
  std::vector<GtkWidget*> dialogs;  // open dialogs, destroyed with the window

  // Pending file drop: the position of the drop whose data is awaited.
  bool drop_pending = false;
  double drop_x = 0, drop_y = 0;

  // Main thread: answers one call (window_calls.cpp).
  void dispatch(Call& call);
  // The close request and its end.
  void request_close();
  void finish_close();
  bool emit_to_page(std::string_view event, const Json& payload,
                    Server::WindowPages pages = Server::WindowPages::all);
};

// Connects the drag-and-drop handlers that report file drops to the page (drops.cpp).
void connect_file_drops(WindowHost::Impl& impl);

// A permission the page asks the web view for (permissions.cpp).
struct PermissionAsk {
  bool user_media = false;  // a capture device; anything else is another kind
  bool audio = false;
  bool video = false;  // a camera or the screen
};
// Whether it is granted: audio capture alone.
bool grants_permission(const PermissionAsk& ask);
// Turns media capture on for the page and answers its permission requests by that rule.
void connect_permissions(WindowHost::Impl& impl);

}  // namespace kivo::shell
