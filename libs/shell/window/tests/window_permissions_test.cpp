// The web view grants the page audio capture and nothing else.
#include <gtest/gtest.h>

#include "../src/window_impl.hpp"

namespace kivo::shell {
namespace {

TEST(WindowPermissions, GrantsTheMicrophoneAlone) {
  struct Case {
    const char* what;
    PermissionAsk ask;
    bool granted;
  };
  const Case cases[] = {
      {"the microphone", {true, true, false}, true},
      {"the microphone and the camera", {true, true, true}, false},
      {"the camera", {true, false, true}, false},
      {"a capture of nothing named", {true, false, false}, false},
      {"another kind (location, notifications, pointer lock…)", {false, false, false}, false},
      {"another kind that says audio", {false, true, false}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(grants_permission(c.ask), c.granted) << c.what;
}

}  // namespace
}  // namespace kivo::shell
