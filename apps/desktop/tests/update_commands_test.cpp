// The update commands through the command table, against a loopback manifest server and a key
// pair made in the test.
#include <gtest/gtest.h>

#include <mutex>

#include "commands/update_commands.hpp"
#include "desktop_fixture.hpp"
#include "kivo/shell/updater/manifest.hpp"
#include "kivo/shell/updater/updater.hpp"
#include "kivo_test/scoped_env.hpp"
#include "loopback_server.hpp"
#include "minisign_keys.hpp"

namespace kivo::desktop {
namespace {

using shell::testing::LoopbackServer;
using shell::testing::MinisignKeys;
using test::DesktopFixture;

// Drives update_check and update_install through the command table while a loopback server plays
// the manifest host. A check that finds a newer version fills the PendingUpdate slot in the
// registry and an install empties it, so the order of calls decides what a test sees. The channel
// here keeps an install's JSON messages, to be compared once the call has returned.
class RecordingChannel : public Channel {
 public:
  void send(const Json& message) override {
    std::lock_guard lock(mutex);
    messages.push_back(message);
  }
  bool send_bytes(std::string_view, pty::GiveBack) override { return true; }
  void end() override {}

  std::mutex mutex;
  std::vector<Json> messages;
};

// The constructor body runs after the members are built, so the server's URL and the public key
// exist when the options are set. f_ is declared last and so destroyed first, while the server is
// still there.
class UpdateCommands : public ::testing::Test {
 protected:
  UpdateCommands() {
    UpdaterConfig options;
    options.endpoints = {server_.url("/updates/latest.json")};
    options.pubkey = keys_.public_key();
    use_updater_options(options);
  }
  // The options outlive the fixture object, so the generated context's are put back for the next
  // test in this process.
  ~UpdateCommands() override { use_updater_options(generated_context({}, {}).updater); }

  // A manifest offering `version` with a package signed by `signer`.
  void serve(const std::string& version, std::optional<std::string> notes,
             const MinisignKeys& signer) {
    Json m;
    m["version"] = version;
    if (notes) m["notes"] = *notes;
    // The signature covers the same bytes that /package serves, which leaves the signer's key as
    // the only reason for verification to fail.
    m["platforms"][std::string(shell::current_platform())] = {{"url", server_.url("/package")},
                                                              {"signature", signer.sign(package_)}};
    server_.set("/updates/latest.json", shell::testing::Answer{200, m.dump(), true});
    server_.set("/package", shell::testing::Answer{200, package_, true});
  }

  bool pending() {
    auto slot = f_.handle().registry.get<PendingUpdate>();
    std::lock_guard lock(slot->mutex);
    return slot->update.has_value();
  }

  kivo::test::ScopedEnv no_proxy_{"no_proxy", "127.0.0.1,localhost"};
  LoopbackServer server_;
  MinisignKeys keys_;
  const std::string package_ = std::string(3000, 'k');
  DesktopFixture f_;
};

TEST_F(UpdateCommands, ANewerVersionIsOfferedWithItsNotesAndAMissingNoteIsEmpty) {
  serve("0.9.0", "Faster boards", keys_);
  auto got = f_.call("update_check");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->dump(), R"({"version":"0.9.0","notes":"Faster boards"})");
  EXPECT_TRUE(pending());

  serve("0.9.1", std::nullopt, keys_);
  got = f_.call("update_check");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ((*got)["notes"], "");
  EXPECT_EQ((*got)["version"], "0.9.1");
}

TEST_F(UpdateCommands, AFailedCheckKeepsThePendingUpdateAndNoNewerVersionClearsIt) {
  serve("0.9.0", "n", keys_);
  ASSERT_TRUE(f_.call("update_check").ok());
  // The 500 yields no version to compare, so the slot keeps 0.9.0 from the check above.
  server_.set("/updates/latest.json", shell::testing::Answer{500, "down", true});
  EXPECT_FALSE(f_.call("update_check").ok());
  EXPECT_TRUE(pending());

  // A readable manifest with nothing newer is a success that answers null, unlike the 500.
  serve("0.8.6", "n", keys_);
  auto got = f_.call("update_check");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, Json(nullptr));
  EXPECT_FALSE(pending());
  EXPECT_EQ(f_.call("update_install", Json{{"onEvent", {{"__channel", 7u}}}}).error(),
            shell::nothing_to_install_text);
}

TEST_F(UpdateCommands, AForeignSignatureReportsTheDownloadInstallsNothingAndEmptiesThePending) {
  const MinisignKeys stranger;
  serve("0.9.0", "n", stranger);
  // The check accepts a stranger's signature; the mismatch with the configured public key only
  // shows in the install.
  ASSERT_TRUE(f_.call("update_check").ok());
  auto channel = std::make_shared<RecordingChannel>();
  std::uint64_t asked = 0;
  auto got = f_.call("update_install", Json{{"onEvent", {{"__channel", 7u}}}},
                     [&](std::uint64_t id) -> std::shared_ptr<Channel> {
                       asked = id;
                       return channel;
                     });
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(asked, 7u);
  EXPECT_FALSE(pending());
  ASSERT_GE(channel->messages.size(), 2u);
  // "finished" marks the end of the download, not a successful install: it arrives although the
  // call fails.
  EXPECT_EQ(channel->messages.back(), Json({{"finished", true}}));
  const Json& last_part = channel->messages[channel->messages.size() - 2];
  EXPECT_EQ(last_part, Json({{"got", package_.size()}, {"total", package_.size()}}));
  // The failed install used up the offer, so a second try needs a new check first.
  EXPECT_EQ(f_.call("update_install", Json{{"onEvent", {{"__channel", 8u}}}}).error(),
            shell::nothing_to_install_text);
}

}  // namespace
}  // namespace kivo::desktop
