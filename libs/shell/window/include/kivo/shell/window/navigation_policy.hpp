// Where the window's web view may go: the page stays on its own origin, the canvas's preview
// frames load any web address, a page that asks for a new window has its address opened in the
// system's browser, and nothing is downloaded.
#pragma once

#include <string_view>

namespace kivo::shell {

// What the web view asks about.
enum class PolicyEvent {
  navigation,  // a frame (the page or a frame inside it) is about to load an address
  new_window,  // a page asks for a new window (a target=_blank link, window.open)
  response,    // the answer to a load has arrived
};

struct PolicyQuestion {
  PolicyEvent event;
  std::string_view uri;
  // response: the answer is the main frame's document (the page itself would be replaced).
  bool main_frame = false;
  // response: the web view can show the answer's type (else it would be downloaded).
  bool showable = true;
};

enum class PolicyAnswer {
  use,           // let the web view go on
  ignore,        // stop it
  open_outside,  // stop it, and open the address in the system's browser
};

// True for an address on `origin` ("http://127.0.0.1:<port>"): the origin itself or a path
// below it.
bool on_origin(std::string_view uri, std::string_view origin);

// The answer to one question of the web view. A navigation is allowed for the page's origin,
// about:blank and about:srcdoc, and any http or https address (the frames of previews; the
// main frame is held on its origin when its answer arrives); anything else is stopped. A new
// window for http or https opens outside; any other is stopped. An answer for the main frame
// off the origin, or one that could only be downloaded, is stopped.
PolicyAnswer decide_policy(const PolicyQuestion& question, std::string_view origin);

}  // namespace kivo::shell
