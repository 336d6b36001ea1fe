// What the page may use of the machine through the web view: the microphone, for dictation,
// and nothing else (no camera, screen, location, notifications, pointer lock or device list).
#include "window_impl.hpp"

namespace kivo::shell {

bool grants_permission(const PermissionAsk& ask) {
  return ask.user_media && ask.audio && !ask.video;
}

namespace {

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  PermissionAsk ask;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    ask.user_media = true;
    ask.audio = webkit_user_media_permission_is_for_audio_device(media);
    ask.video = webkit_user_media_permission_is_for_video_device(media);
  }
  if (grants_permission(ask)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

}  // namespace

void connect_permissions(WindowHost::Impl& impl) {
  webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(impl.view), TRUE);
  g_signal_connect(impl.view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
}

}  // namespace kivo::shell
