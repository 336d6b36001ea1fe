// The window's navigation policy, question by question: the page stays on its origin, preview
// frames load web addresses, new windows go to the browser, and downloads never start.
#include <gtest/gtest.h>

#include "kivo/shell/window/navigation_policy.hpp"

namespace kivo::shell {
namespace {

constexpr std::string_view origin = "http://127.0.0.1:25556";

struct Case {
  const char* what;
  PolicyQuestion question;
  PolicyAnswer answer;
};

TEST(NavigationPolicy, AnswersEveryQuestionOfTheWebView) {
  using E = PolicyEvent;
  using A = PolicyAnswer;
  const std::vector<Case> cases = {
      {"the page", {E::navigation, "http://127.0.0.1:25556/#t=abc"}, A::use},
      {"the page's origin bare", {E::navigation, "http://127.0.0.1:25556"}, A::use},
      {"a blank frame", {E::navigation, "about:blank"}, A::use},
      {"a srcdoc frame", {E::navigation, "about:srcdoc"}, A::use},
      {"a preview of a task's server", {E::navigation, "http://localhost:3107/"}, A::use},
      {"a preview on the net", {E::navigation, "https://example.com/docs"}, A::use},
      {"a scheme in capitals", {E::navigation, "HTTPS://example.com/"}, A::use},
      {"a file", {E::navigation, "file:///etc/passwd"}, A::ignore},
      {"script", {E::navigation, "javascript:alert(1)"}, A::ignore},
      {"data", {E::navigation, "data:text/html,<b>x</b>"}, A::ignore},
      {"a bare scheme", {E::navigation, "http:"}, A::ignore},
      {"nothing", {E::navigation, ""}, A::ignore},
      {"a new window for the net", {E::new_window, "https://example.com/next"}, A::open_outside},
      {"a new window for a local page",
       {E::new_window, "http://localhost:3107/x"},
       A::open_outside},
      {"a new window for a file", {E::new_window, "file:///tmp/x"}, A::ignore},
      {"a new window for script", {E::new_window, "javascript:void(0)"}, A::ignore},
      {"the page's answer", {E::response, "http://127.0.0.1:25556/", true, true}, A::use},
      {"the main frame taken elsewhere",
       {E::response, "https://example.com/", true, true},
       A::ignore},
      {"the main frame on a longer port",
       {E::response, "http://127.0.0.1:255560/", true, true},
       A::ignore},
      {"a preview's page", {E::response, "http://localhost:3107/", false, true}, A::use},
      {"a preview's download",
       {E::response, "http://localhost:3107/a.zip", false, false},
       A::ignore},
      {"the page's own download",
       {E::response, "http://127.0.0.1:25556/x", true, false},
       A::ignore},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_policy(c.question, origin), c.answer) << c.what;
  }
}

TEST(NavigationPolicy, TheOriginEndsAtItsPort) {
  EXPECT_TRUE(on_origin("http://127.0.0.1:25556/a", origin));
  EXPECT_FALSE(on_origin("http://127.0.0.1:255561/", origin));
  EXPECT_FALSE(on_origin("http://127.0.0.1:25556.evil.example/", origin));
  EXPECT_FALSE(on_origin("http://127.0.0.1:25556/", ""));
}

}  // namespace
}  // namespace kivo::shell
