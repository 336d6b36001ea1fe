// The small commands besides the terminal ones: opening web addresses (waiting for the opener's
// answer), the page's language and the crash report.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include "app/process_flags.hpp"
#include "desktop_fixture.hpp"
#include "kivo/core/exec/browser.hpp"
#include "kivo_test/scoped_durations.hpp"
#include "kivo_test/scoped_env.hpp"
#include "kivo_test/temp_dir.hpp"

namespace kivo::desktop {
namespace {

using test::DesktopFixture;

Json args(const char* text) { return Json::parse(text); }

TEST(OpenUrl, AcceptsOnlyLowerCaseHttpSchemesWithoutControlsOrQuotes) {
  // A bare scheme is enough, and blanks and accented letters pass. The bytes C2 85 spell U+0085, a
  // control character, so controls beyond ASCII are refused too.
  const std::pair<std::string, bool> cases[] = {
      {"http://", true},
      {"https://", true},
      {"https://example.com/a b", true},
      {"https://exámple.com/ü", true},
      {"HTTP://example.com", false},
      {"Https://example.com", false},
      {"ftp://example.com", false},
      {"http:/example.com", false},
      {"https:/", false},
      {"https://a\tb", false},
      {"https://a\nb", false},
      {"https://a\"b", false},
      {"https://a\x7f", false},
      {"https://a\xc2\x85", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(kivo::core::accepted_web_address(url), ok) << url;
}

TEST(OpenUrl, StartsXdgOpenWithTheAddressAsItsOnlyArgument) {
  kivo::test::TempDir bin("xdg");
  const auto record = bin / "calls.txt";
  kivo::test::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" +
                                               record.string() + "'\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  kivo::test::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  DesktopFixture f;
  // The blank, the ";" and "$(id)" must arrive as one unexpanded argument, which shows that no
  // shell reads the address on the way. The raw string needs its "j" delimiter because the text
  // itself contains a parenthesis followed by a quote.
  EXPECT_EQ(*f.call("open_url", args(R"j({"url":"https://x.test/a b;$(id)"})j")), Json(nullptr));
  // The answer came once the opener had ended.
  EXPECT_EQ(kivo::test::read_file(record), "1|https://x.test/a b;$(id)\n");
  EXPECT_EQ(f.call("open_url", args(R"({"url":"mailto:a@b"})")).error(), "endereço inválido");
}

// xdg-open's exit status tells whether a handler took the address; an opener still running
// after the wait has started a browser in the foreground.
TEST(OpenUrl, AnswersWhatTheOpenerSays) {
  kivo::test::TempDir bin("xdg");
  kivo::test::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  kivo::test::ScopedDurations d;
  // Long enough for the scripts that exit at once, and far shorter than the sleep of 3 seconds,
  // which must therefore be answered as a success while it still runs.
  d->opener_wait = std::chrono::milliseconds(800);
  DesktopFixture f;
  const std::pair<std::string, Answer> cases[] = {
      {"exit 0", Json(nullptr)},
      {"echo 'xdg-open: no method available for opening' >&2; exit 3",
       fail("não deu para abrir o navegador")},
      {"exit 4", fail("não deu para abrir o navegador")},
      {"exec sleep 3", Json(nullptr)},
  };
  for (const auto& [script, answer] : cases) {
    // Each round replaces the script, so the same call meets a different opener.
    kivo::test::write_file(bin / "xdg-open", "#!/bin/sh\n" + script + "\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    const auto began = std::chrono::steady_clock::now();
    Answer got = f.call("open_url", args(R"({"url":"https://x.test"})"));
    EXPECT_EQ(got.ok(), answer.ok()) << script;
    // The texts are compared only when both sides failed, because a success has no error to read.
    if (!answer.ok() && !got.ok()) {
      EXPECT_EQ(got.error(), answer.error()) << script;
    }
    // Two seconds lies between the wait of 0.8 and the sleep of 3, so an answer that waited for
    // the opener's end would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2)) << script;
  }
}

TEST(OpenUrl, WithoutXdgOpenTheBrowserCannotBeOpened) {
  kivo::test::TempDir empty("nobin");
  // The path holds only an empty folder, so starting the opener fails outright. The page gets the
  // same text as for an opener that ran and failed.
  kivo::test::ScopedEnv path("PATH", empty.path().string());
  DesktopFixture f;
  EXPECT_EQ(f.call("open_url", args(R"({"url":"https://x.test"})")).error(),
            "não deu para abrir o navegador");
}

TEST(SetLanguage, OnlyTheExactTextEnSelectsEnglish) {
  DesktopFixture f;
  // The closing "en" shows that English can be chosen again after other values turned it off. Case
  // and region count: "EN" and "en-US" do not select it.
  const std::pair<const char*, bool> cases[] = {{"en", true},  {"EN", false}, {"en-US", false},
                                                {"pt", false}, {"", false},   {"en", true}};
  for (const auto& [lang, english] : cases) {
    Json a = {{"lang", lang}};
    ASSERT_EQ(*f.call("set_language", a), Json(nullptr));
    EXPECT_EQ(f.app().english.load(), english) << lang;
    // The choice is kept in two places, the application's own flag and the process-wide one, and
    // they must agree after every call.
    EXPECT_EQ(english_ui.load(), english) << lang;
  }
  EXPECT_FALSE(std::filesystem::exists(f.state_path())) << "nothing is saved";
}

}  // namespace
}  // namespace kivo::desktop
