// The window "main": GTK window and WebKitGTK view made from the settings, the main loop with
// its wake-up, the queue that brings calls to the main thread, the close request, and the
// resize border of the undecorated window.
#include <glib-unix.h>

#include <fmt/format.h>

#include "kivo/shell/window/navigation_policy.hpp"
#include "kivo/shell/window/window_leaks.hpp"
#include "window_impl.hpp"

// Under LeakSanitizer, in the processes that link the window (its tests); kivo says the same.
extern "C" const char* __lsan_default_suppressions() {
  return kivo::shell::window_leak_suppressions;
}

namespace kivo::shell {

namespace {

// The border inside the undecorated window that resizes it (logical pixels).
constexpr int resize_border = 4;

gboolean drain_calls(gpointer data) {
  auto& impl = *static_cast<WindowHost::Impl*>(data);
  std::deque<Call> calls;
  {
    std::lock_guard lock(impl.queue_mutex);
    calls.swap(impl.queue);
    impl.drain_source = 0;
  }
  for (auto& call : calls) {
    try {
      impl.dispatch(call);
    } catch (const std::exception& e) {
      call.respond.error(e.what());
    }
  }
  return G_SOURCE_REMOVE;
}

gboolean on_close_timeout(gpointer data) {
  auto& impl = *static_cast<WindowHost::Impl*>(data);
  impl.close_timer = 0;
  impl.finish_close();
  return G_SOURCE_REMOVE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<WindowHost::Impl*>(data)->request_close();
  return TRUE;  // the window goes when the close request has finished
}

struct Wake {
  WindowHost::Impl* impl;
  const std::function<bool()>* on_wake;
};

gboolean on_wake_fd(gint, GIOCondition, gpointer data) {
  auto* wake = static_cast<Wake*>(data);
  if ((*wake->on_wake)()) wake->impl->finish_close();
  return G_SOURCE_CONTINUE;
}

// The edge of the resize border under a point of the frame, or none.
bool edge_at(GtkWidget* frame, double x, double y, GdkWindowEdge& edge) {
  const int width = gtk_widget_get_allocated_width(frame);
  const int height = gtk_widget_get_allocated_height(frame);
  const int corner = resize_border * 4;
  const bool left = x < resize_border, right = x >= width - resize_border;
  const bool top = y < resize_border, bottom = y >= height - resize_border;
  const bool near_left = x < corner, near_right = x >= width - corner;
  const bool near_top = y < corner, near_bottom = y >= height - corner;
  if ((top && near_left) || (left && near_top))
    edge = GDK_WINDOW_EDGE_NORTH_WEST;
  else if ((top && near_right) || (right && near_top))
    edge = GDK_WINDOW_EDGE_NORTH_EAST;
  else if ((bottom && near_left) || (left && near_bottom))
    edge = GDK_WINDOW_EDGE_SOUTH_WEST;
  else if ((bottom && near_right) || (right && near_bottom))
    edge = GDK_WINDOW_EDGE_SOUTH_EAST;
  else if (top)
    edge = GDK_WINDOW_EDGE_NORTH;
  else if (bottom)
    edge = GDK_WINDOW_EDGE_SOUTH;
  else if (left)
    edge = GDK_WINDOW_EDGE_WEST;
  else if (right)
    edge = GDK_WINDOW_EDGE_EAST;
  else
    return false;
  return true;
}

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    default: return "e-resize";
  }
}

gboolean on_frame_motion(GtkWidget* frame, GdkEventMotion* event, gpointer) {
  GdkWindowEdge edge{};
  GdkWindow* window = gtk_widget_get_window(frame);
  if (window == nullptr) return FALSE;
  GdkCursor* cursor =
      edge_at(frame, event->x, event->y, edge)
          ? gdk_cursor_new_from_name(gdk_window_get_display(window), cursor_name(edge))
          : nullptr;
  gdk_window_set_cursor(window, cursor);
  if (cursor) g_object_unref(cursor);
  return FALSE;
}

gboolean on_frame_press(GtkWidget* frame, GdkEventButton* event, gpointer data) {
  GdkWindowEdge edge{};
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS ||
      !edge_at(frame, event->x, event->y, edge)) {
    return FALSE;
  }
  auto& impl = *static_cast<WindowHost::Impl*>(data);
  gtk_window_begin_resize_drag(GTK_WINDOW(impl.window), edge, 1, static_cast<gint>(event->x_root),
                               static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

// Maximised or full screen the window has no border to resize by.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& impl = *static_cast<WindowHost::Impl*>(data);
  const bool edgeless =
      (event->new_window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
  const int margin = edgeless ? 0 : resize_border;
  GtkWidget* view = GTK_WIDGET(impl.view);
  gtk_widget_set_margin_start(view, margin);
  gtk_widget_set_margin_end(view, margin);
  gtk_widget_set_margin_top(view, margin);
  gtk_widget_set_margin_bottom(view, margin);
  return FALSE;
}

// Whether a response is one the web view would download rather than show.
bool shown_in_view(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return false;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  const char* disposition =
      headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  return disposition == nullptr || g_ascii_strncasecmp(disposition, "attachment", 10) != 0;
}

// The page stays on its own origin; the canvas's preview frames load web addresses; a new window
// asked for goes to the system's browser; nothing is downloaded (decide_policy).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& impl = *static_cast<WindowHost::Impl*>(data);
  PolicyQuestion question{};
  std::string uri;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    uri = request && webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    question = {PolicyEvent::response, uri,
                webkit_response_policy_decision_is_main_frame_main_resource(response) != FALSE,
                shown_in_view(response)};
  } else {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    uri = address ? address : "";
    question = {type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? PolicyEvent::new_window
                                                                      : PolicyEvent::navigation,
                uri};
  }
  switch (decide_policy(question, impl.origin)) {
    case PolicyAnswer::use: return FALSE;
    case PolicyAnswer::open_outside:
      if (impl.settings.open_outside) impl.settings.open_outside(uri);
      break;
    case PolicyAnswer::ignore: break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Whatever would still start a download (a link with the download attribute) is cancelled.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

// A crashed web process leaves an empty window: load the page again.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer) {
  if (reason == WEBKIT_WEB_PROCESS_CRASHED) webkit_web_view_reload(view);
}

WebKitWebContext* make_context(const WindowSettings& settings) {
  WebKitWebsiteDataManager* manager = nullptr;
  if (settings.incognito || settings.website_data.empty()) {
    manager = webkit_website_data_manager_new_ephemeral();
  } else {
    const std::string data = settings.website_data.string();
    const std::string cache = (settings.website_data / "cache").string();
    manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                              "base-cache-directory", cache.c_str(), nullptr);
    const std::string cookies = (settings.website_data / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
  return context;
}

void create_window(WindowHost::Impl& impl, const std::string& address) {
  const WindowSettings& s = impl.settings;
  impl.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* window = GTK_WINDOW(impl.window);
  gtk_window_set_title(window, s.title.c_str());
  gtk_window_set_default_size(window, s.width, s.height);
  GdkGeometry hints{};
  hints.min_width = s.min_width;
  hints.min_height = s.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(window, s.decorations);
  gtk_window_set_resizable(window, s.resizable);
  if (s.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);

  const GdkRGBA background{s.background[0] / 255.0, s.background[1] / 255.0,
                           s.background[2] / 255.0, s.background[3] / 255.0};
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule =
      fmt::format("window, .kivo-frame {{ background-color: rgba({},{},{},{}); }}", s.background[0],
                  s.background[1], s.background[2], s.background[3] / 255.0);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(impl.window),
                                            GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  WebKitWebContext* context = make_context(s);
  impl.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  g_object_unref(context);
  WebKitSettings* view_settings = webkit_web_view_get_settings(impl.view);
  webkit_settings_set_user_agent_with_application_details(
      view_settings, std::string(window_agent_name).c_str(), s.version.c_str());
  webkit_web_view_set_background_color(impl.view, &background);
  g_signal_connect(impl.view, "decide-policy", G_CALLBACK(on_decide_policy), &impl);
  g_signal_connect(impl.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   nullptr);
  if (s.drag_drop) connect_file_drops(impl);
  connect_permissions(impl);

  // The view sits in a frame whose thin border resizes the undecorated window.
  impl.frame = gtk_event_box_new();
  gtk_style_context_add_class(gtk_widget_get_style_context(impl.frame), "kivo-frame");
  gtk_container_add(GTK_CONTAINER(impl.window), impl.frame);
  gtk_container_add(GTK_CONTAINER(impl.frame), GTK_WIDGET(impl.view));
  if (!s.decorations && s.resizable) {
    gtk_widget_add_events(impl.frame, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(impl.frame, "motion-notify-event", G_CALLBACK(on_frame_motion), &impl);
    g_signal_connect(impl.frame, "button-press-event", G_CALLBACK(on_frame_press), &impl);
    g_signal_connect(impl.window, "window-state-event", G_CALLBACK(on_window_state), &impl);
    GtkWidget* view = GTK_WIDGET(impl.view);
    gtk_widget_set_margin_start(view, resize_border);
    gtk_widget_set_margin_end(view, resize_border);
    gtk_widget_set_margin_top(view, resize_border);
    gtk_widget_set_margin_bottom(view, resize_border);
  }
  g_signal_connect(impl.window, "delete-event", G_CALLBACK(on_delete), &impl);

  webkit_web_view_load_uri(impl.view, address.c_str());
  gtk_widget_show_all(impl.window);
}

}  // namespace

bool open_display() {
  // Numbers are written and read in the C locale throughout the program.
  gtk_disable_setlocale();
  return gtk_init_check(nullptr, nullptr);
}

bool WindowHost::Impl::emit_to_page(std::string_view event, const Json& payload,
                                    Server::WindowPages pages) {
  Server* bridge = server.load();
  return bridge != nullptr && bridge->emit_to_window(event, payload, pages);
}

void WindowHost::Impl::request_close() {
  if (closing || closed) return;
  closing = true;
  // The page's close handler runs first (it saves what it holds); it answers with destroy. A
  // page without one is not waited for.
  if (!emit_to_page("window-close-requested", nullptr, Server::WindowPages::listening)) {
    return finish_close();
  }
  close_timer =
      g_timeout_add(static_cast<guint>(settings.close_wait.count()), on_close_timeout, this);
}

void WindowHost::Impl::finish_close() {
  if (closed) return;
  closed = true;
  if (close_timer != 0) {
    g_source_remove(close_timer);
    close_timer = 0;
  }
  if (loop) g_main_loop_quit(loop);
}

WindowHost::WindowHost(WindowSettings settings) : impl_(std::make_unique<Impl>()) {
  impl_->settings = std::move(settings);
}

WindowHost::~WindowHost() {
  std::lock_guard lock(impl_->queue_mutex);
  impl_->accepting = false;
  if (impl_->drain_source != 0) g_source_remove(impl_->drain_source);
  impl_->drain_source = 0;
}

void WindowHost::attach(Server* server) { impl_->server.store(server); }

bool WindowHost::handle_call(Call& call) {
  const bool ours =
      call.command.starts_with("plugin:window|") || call.command.starts_with("plugin:dialog|");
  if (!ours) return false;
  std::lock_guard lock(impl_->queue_mutex);
  if (!impl_->accepting) {
    call.respond.error("the window is closed");
    return true;
  }
  impl_->queue.push_back(call);
  if (impl_->drain_source == 0) impl_->drain_source = g_idle_add(drain_calls, impl_.get());
  return true;
}

void WindowHost::request_close() { impl_->request_close(); }

void WindowHost::run(const std::string& address, int wake_fd,
                     const std::function<bool()>& on_wake) {
  Impl& impl = *impl_;
  const auto scheme = address.find("://");
  impl.origin = address.substr(0, scheme == std::string::npos ? 0 : address.find('/', scheme + 3));
  impl.loop = g_main_loop_new(nullptr, FALSE);
  Wake wake{&impl, &on_wake};
  guint wake_source = wake_fd >= 0 ? g_unix_fd_add(wake_fd, G_IO_IN, on_wake_fd, &wake) : 0;
  create_window(impl, address);
  if (!impl.closed) g_main_loop_run(impl.loop);
  impl.closed = true;
  if (wake_source != 0) g_source_remove(wake_source);
  if (impl.close_timer != 0) g_source_remove(impl.close_timer);
  impl.close_timer = 0;

  // No call reaches the main thread any more; those still queued are answered here.
  std::deque<Call> left;
  {
    std::lock_guard lock(impl.queue_mutex);
    impl.accepting = false;
    left.swap(impl.queue);
    if (impl.drain_source != 0) g_source_remove(impl.drain_source);
    impl.drain_source = 0;
  }
  for (auto& call : left) call.respond.error("the window is closed");
  while (!impl.dialogs.empty()) gtk_widget_destroy(impl.dialogs.back());
  gtk_widget_destroy(impl.window);
  impl.window = nullptr;
  impl.view = nullptr;
  impl.frame = nullptr;
  // Let GTK and the web view finish what the destruction started.
  for (int i = 0; i < 100 && g_main_context_pending(nullptr); ++i) {
    g_main_context_iteration(nullptr, FALSE);
  }
  g_main_loop_unref(impl.loop);
  impl.loop = nullptr;
}

}  // namespace kivo::shell
