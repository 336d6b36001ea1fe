// voice_download against a loopback HTTPS server with a certificate the test made: the mirror
// and the repository in turn, digests and lengths, the partial file, progress, the busy flag,
// and the limits that keep a bad server from filling the disk or holding the download forever.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <thread>

#include "desktop_fixture.hpp"
#include "https_server.hpp"
#include "voice/download.hpp"
#include "voice/models.hpp"
#include "voice_world.hpp"

namespace kivo::desktop {
namespace {

using namespace std::chrono_literals;
using kivo::test::HttpsServer;
using kivo::test::Reply;
using kivo::test::TempDir;

// Bytes that are the same for a given length and seed.
std::string bytes_of(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

struct Progress {
  std::uint64_t got, total;
  bool operator==(const Progress&) const = default;
};

// A file-size limit for this process (a full disk, as the writes see it), put back at the end.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : handler_(::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit tight = old_;
    tight.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &tight);
  }
  ~FileSizeLimit() { lift(); }
  void lift() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, handler_);
  }

 private:
  sighandler_t handler_;
  rlimit old_{};
};

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.durations->update_connect = std::chrono::seconds(5);
    world_.durations->update_stall = std::chrono::seconds(2);
    bases({"/mirror", "/repo"});
  }
  // The catalogue: "balanced" and "light" with the test's bytes, at these bases of the server.
  void bases(std::vector<std::string> paths) {
    std::vector<std::string> urls;
    for (const auto& p : paths) urls.push_back(p.rfind("https://", 0) == 0 ? p : server_.url(p));
    world_.catalogue(
        {test::row_for("balanced", "small.bin", small_), test::row_for("light", "base.bin", base_)},
        urls, tls_.ca);
  }
  DownloadProgress recorder() {
    messages_.clear();
    return [this](std::uint64_t got, std::uint64_t total) { messages_.push_back({got, total}); };
  }
  Status download(const std::string& model, std::stop_token stop = {}) {
    return voice_download(model, recorder(), stop);
  }
  bool exists(const std::string& file) const {
    return std::filesystem::exists(world_.folder() / file);
  }
  std::uint64_t small_size() const { return small_.size(); }

  test::VoiceWorld world_;
  TempDir certs_{"voice-tls"};
  kivo::test::TlsFiles tls_ = kivo::test::make_tls_files(certs_.path());
  HttpsServer server_{tls_};
  const std::string small_ = bytes_of(3 * 1048576 + 12345, 1);
  const std::string base_ = bytes_of(200000, 2);
  std::vector<Progress> messages_;
};

TEST_F(Download, TakesTheMirrorsFileWhenItIsRight) {
  server_.set("/mirror/small.bin", {200, small_});
  ASSERT_TRUE(download("balanced").ok());
  EXPECT_EQ(kivo::test::read_file(world_.folder() / "small.bin"), small_);
  EXPECT_FALSE(exists("small.bin.part"));
  EXPECT_EQ(server_.paths(), std::vector<std::string>{"/mirror/small.bin"});
  // Progress: 0 first, then a message per megabyte of growth at most, then the whole size;
  // the total is always the row's size.
  const std::uint64_t size = small_size();
  ASSERT_GE(messages_.size(), 2u);
  EXPECT_EQ(messages_.front(), (Progress{0, size}));
  EXPECT_EQ(messages_.back(), (Progress{size, size}));
  for (std::size_t i = 1; i + 1 < messages_.size(); ++i) {
    EXPECT_GE(messages_[i].got - messages_[i - 1].got, 1048576u);
    EXPECT_EQ(messages_[i].total, size);
  }
  EXPECT_LE(messages_.size(), 2 + size / 1048576);
  // The request asks for anything and says nothing about who asks.
  const std::string head = server_.heads().at(0);
  EXPECT_NE(head.find("Accept: */*\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("User-Agent"), std::string::npos) << head;
}

TEST_F(Download, TriesTheRepositoryWhenTheMirrorFails) {
  std::string wrong = small_;
  wrong[1000] ^= 1;
  struct Case {
    const char* what;
    Reply mirror;
  };
  const Case cases[] = {
      {"404", {404, "not here"}},
      {"503", {503, ""}},
      {"a file of another digest", {200, wrong}},
      {"one byte too many", {200, small_ + "x"}},
      {"one byte too few", {200, small_.substr(1)}},
      {"a body cut short", {.status = 200, .body = small_, .cut_after = 100000}},
      {"a redirect to plain http", {.status = 302, .location = "http://127.0.0.1:1/small.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.set("/mirror/small.bin", c.mirror);
    server_.set("/repo/small.bin", {200, small_});
    std::filesystem::remove_all(world_.folder());
    ASSERT_TRUE(download("balanced").ok());
    EXPECT_EQ(kivo::test::read_file(world_.folder() / "small.bin"), small_);
    EXPECT_FALSE(exists("small.bin.part"));
    // The repository's attempt starts from 0 again and ends at the size.
    const auto restart = std::find(messages_.rbegin(), messages_.rend(), Progress{0, small_size()});
    ASSERT_NE(restart, messages_.rend());
    EXPECT_EQ(messages_.back(), (Progress{small_size(), small_size()}));
  }
}

TEST_F(Download, AnswersTheCodeOfTheLastAttempt) {
  std::string wrong = small_;
  wrong[5] ^= 1;
  struct Case {
    const char* what;
    std::vector<std::string> bases;
    Reply mirror, repo;
    const char* answer;  // null: installed
  };
  const Case cases[] = {
      {"a corrupt mirror and an unreachable repository",
       {"/mirror", "https://127.0.0.1:1/repo"},
       {200, wrong},
       {},
       "VOICE_NETWORK"},
      {"both corrupt", {"/mirror", "/repo"}, {200, wrong}, {200, wrong}, "VOICE_CORRUPT"},
      {"a body one byte too long", {"/mirror"}, {200, small_ + "y"}, {}, "VOICE_CORRUPT"},
      {"204 with nothing in it", {"/mirror"}, {204, ""}, {}, "VOICE_CORRUPT"},
      {"both refuse", {"/mirror", "/repo"}, {404, ""}, {500, ""}, "VOICE_NETWORK"},
      {"a redirect to plain http",
       {"/mirror"},
       {.status = 301, .location = "http://127.0.0.1:1/x"},
       {},
       "VOICE_NETWORK"},
      {"a redirect (with a body of its own) to a good https file",
       {"/mirror"},
       {.status = 302, .body = "moved", .location = "/repo/small.bin"},
       {200, small_},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bases(c.bases);
    server_.set("/mirror/small.bin", c.mirror);
    server_.set("/repo/small.bin", c.repo);
    std::filesystem::remove_all(world_.folder());
    auto done = download("balanced");
    if (c.answer) {
      EXPECT_EQ(done.error(), c.answer);
      EXPECT_FALSE(exists("small.bin"));
    } else {
      EXPECT_TRUE(done.ok()) << done.error();
      EXPECT_EQ(kivo::test::read_file(world_.folder() / "small.bin"), small_);
    }
    EXPECT_FALSE(exists("small.bin.part"));
  }
  // A 204 still sent its first message.
  bases({"/mirror"});
  server_.set("/mirror/small.bin", {204, ""});
  EXPECT_EQ(download("balanced").error(), "VOICE_CORRUPT");
  EXPECT_EQ(messages_, (std::vector<Progress>{{0, small_size()}}));
}

TEST_F(Download, StopsABodyThatNeverEndsAtTheModelsSize) {
  bases({"/mirror"});
  server_.set("/mirror/base.bin", {.endless = true});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(download("light").error(), "VOICE_CORRUPT");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(exists("base.bin.part"));
  ASSERT_FALSE(messages_.empty());
  EXPECT_LE(messages_.back().got, base_.size());
}

// libcurl measures the speed over its last five seconds: the 1,000 bytes sent first keep the
// transfer alive that long, then 2 s without a byte end it.
TEST_F(Download, GivesUpOnAStalledServerAndCanStartAgain) {
  bases({"/mirror"});
  server_.set("/mirror/base.bin", {.status = 200, .body = base_, .stall_after = 1000});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(download("light").error(), "VOICE_NETWORK");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 1500ms);
  EXPECT_LT(waited, 15s);
  EXPECT_FALSE(exists("base.bin.part"));
  server_.set("/mirror/base.bin", {200, base_});
  EXPECT_TRUE(download("light").ok());  // the busy flag was let go
}

TEST_F(Download, RunsOneAtATime) {
  bases({"/mirror"});
  world_.durations->update_stall = std::chrono::seconds(30);
  server_.set("/mirror/small.bin", {.status = 200, .body = small_, .stall_after = 1000});
  const auto noop = [](std::uint64_t, std::uint64_t) {};
  Status first = fail("not run");
  std::thread t([&] { first = voice_download("balanced", noop, {}); });
  while (server_.stalled() == 0) std::this_thread::sleep_for(10ms);
  // Busy for either model; a model not in the catalogue is named as such first.
  EXPECT_EQ(voice_download("light", noop, {}).error(), "VOICE_BUSY");
  EXPECT_EQ(voice_download("balanced", noop, {}).error(), "VOICE_BUSY");
  EXPECT_EQ(voice_download("medium", noop, {}).error(), "VOICE_UNKNOWN_MODEL");
  server_.release();
  t.join();
  EXPECT_TRUE(first.ok()) << first.error();

  // Two calls at the same moment: one downloads, the other is busy.
  HttpsServer slow{tls_};
  world_.catalogue({test::row_for("light", "base.bin", base_)}, {slow.url("/m")}, tls_.ca);
  slow.set("/m/base.bin", {.status = 200, .body = base_, .stall_after = 10});
  std::barrier together(2);
  std::atomic<int> busy{0}, done{0}, other{0};
  auto racer = [&] {
    together.arrive_and_wait();
    auto r = voice_download("light", noop, {});
    if (r.ok())
      ++done;
    else if (r.error() == "VOICE_BUSY")
      ++busy;
    else
      ++other;
  };
  std::thread a(racer), b(racer);
  while (busy.load() == 0) std::this_thread::sleep_for(10ms);
  slow.release();
  a.join();
  b.join();
  EXPECT_EQ(busy.load(), 1);
  EXPECT_EQ(done.load(), 1);
  EXPECT_EQ(other.load(), 0);
}

TEST_F(Download, DeletesTheOtherModelOnlyAfterSuccess) {
  bases({"/mirror"});
  world_.install("small.bin", small_);
  server_.set("/mirror/base.bin", {404, ""});
  EXPECT_EQ(download("light").error(), "VOICE_NETWORK");
  EXPECT_TRUE(exists("small.bin"));
  EXPECT_EQ(voice_state()["model"], "balanced");
  server_.set("/mirror/base.bin", {200, base_});
  world_.install("small.bin.part", "left from before");
  EXPECT_TRUE(download("light").ok());
  EXPECT_FALSE(exists("small.bin"));
  EXPECT_TRUE(exists("small.bin.part"));  // the other model's partial file is not this call's
  EXPECT_EQ(voice_state()["model"], "light");
}

TEST_F(Download, KeepsAnInstalledCopyWhileANewDownloadOfItFails) {
  bases({"/mirror"});
  world_.install("base.bin", base_);
  std::string wrong = base_;
  wrong[0] ^= 1;
  server_.set("/mirror/base.bin", {200, wrong});
  EXPECT_EQ(download("light").error(), "VOICE_CORRUPT");
  EXPECT_EQ(kivo::test::read_file(world_.folder() / "base.bin"), base_);
}

TEST_F(Download, NeverWritesThroughALinkUnderThePartialName) {
  bases({"/mirror"});
  const auto victim = world_.home() / "victim.txt";
  kivo::test::write_file(victim, "keep me");
  std::filesystem::create_directories(world_.folder());
  std::filesystem::create_symlink(victim, world_.folder() / "base.bin.part");
  server_.set("/mirror/base.bin", {200, base_});
  EXPECT_TRUE(download("light").ok());
  EXPECT_EQ(kivo::test::read_file(victim), "keep me");
  EXPECT_EQ(kivo::test::read_file(world_.folder() / "base.bin"), base_);
}

// A write that fails (a full disk, here the file-size limit) deletes the partial file; the next
// base's attempt, with room again, installs the model and leaves no partial file.
TEST_F(Download, DeletesThePartialFileWhenAWriteFails) {
  server_.set("/mirror/small.bin", {200, small_});
  server_.set("/repo/small.bin", {200, small_});
  FileSizeLimit disk(500000);
  int starts = 0;
  bool part_left_by_first = true;
  auto done = voice_download("balanced",
                             [&](std::uint64_t got, std::uint64_t) {
                               if (got != 0 || ++starts != 2) return;
                               disk.lift();  // room again for the second attempt
                             },
                             {});
  disk.lift();
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(starts, 2);
  EXPECT_FALSE(exists("small.bin.part"));
  EXPECT_EQ(kivo::test::read_file(world_.folder() / "small.bin"), small_);

  // With one base, the failed write answers VOICE_DISK and leaves nothing behind.
  bases({"/mirror"});
  std::filesystem::remove_all(world_.folder());
  FileSizeLimit full(500000);
  auto answer = download("balanced");
  full.lift();
  EXPECT_EQ(answer.error(), "VOICE_DISK");
  part_left_by_first = exists("small.bin.part");
  EXPECT_FALSE(part_left_by_first);
  EXPECT_FALSE(exists("small.bin"));
}

TEST_F(Download, AnswersVoiceDiskAndLeavesNothingWhenTheFileCannotBePutInPlace) {
  bases({"/mirror"});
  server_.set("/mirror/base.bin", {200, base_});
  // A folder that is not empty stands where the model goes: the rename fails.
  kivo::test::write_file(world_.folder() / "base.bin" / "inside", "x");
  EXPECT_EQ(download("light").error(), "VOICE_DISK");
  EXPECT_FALSE(exists("base.bin.part"));
}

TEST_F(Download, AnswersTheSystemsTextWhenTheFolderCannotBeMade) {
  kivo::test::write_file(world_.home() / "data", "a file where the data folder goes");
  auto done = download("light");
  EXPECT_NE(done.error().find("(os error "), std::string::npos) << done.error();
  EXPECT_EQ(download("medium").error(), "VOICE_UNKNOWN_MODEL");
}

TEST_F(Download, EndsWhenTheApplicationCloses) {
  bases({"/mirror"});
  world_.durations->update_stall = std::chrono::seconds(60);
  server_.set("/mirror/small.bin", {.status = 200, .body = small_, .stall_after = 1000});
  std::stop_source closing;
  std::thread stopper([&] {
    while (server_.stalled() == 0) std::this_thread::sleep_for(10ms);
    closing.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(download("balanced", closing.get_token()).error(), "the application is closing");
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(exists("small.bin.part"));
}

// Through the command table: the channel carries {got, total}; a channel that fails does not
// stop the download.
TEST_F(Download, SendsProgressOnTheCallsChannel) {
  struct Recording : Channel {
    void send(const Json& m) override {
      messages.push_back(m);
      if (messages.size() == 2) throw std::runtime_error("the page went away");
    }
    bool send_bytes(std::string_view, pty::GiveBack) override { return true; }
    void end() override {}
    std::vector<Json> messages;
  };
  auto channel = std::make_shared<Recording>();
  bases({"/mirror"});
  server_.set("/mirror/small.bin", {200, small_});
  test::DesktopFixture f;
  auto answer = f.call("voice_download", {{"model", "balanced"}, {"onEvent", {{"__channel", 7u}}}},
                       [&](std::uint64_t id) { return id == 7 ? channel : nullptr; });
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->dump(), "null");
  ASSERT_GE(channel->messages.size(), 3u);
  EXPECT_EQ(channel->messages.front().dump(),
            R"({"got":0,"total":)" + std::to_string(small_size()) + "}");
  EXPECT_TRUE(exists("small.bin"));
}

// The balanced model's 190,085,487 bytes arriving in pieces of the sizes libcurl hands over:
// at most 183 messages, the first at 0 and the last at the size.
TEST(DownloadProgress, SendsAtMost183MessagesForTheBalancedModel) {
  const std::uint64_t size = 190085487;
  for (std::uint64_t piece :
       {1ull, 1000ull, 16384ull, 65536ull, 1048575ull, 1048576ull, 3000000ull}) {
    ProgressGate gate(size);
    std::vector<std::uint64_t> sent;
    if (gate.report(0)) sent.push_back(0);
    for (std::uint64_t got = 0; got < size;) {
      got = std::min(size, got + piece);
      if (gate.report(got)) sent.push_back(got);
    }
    EXPECT_LE(sent.size(), 183u) << piece;
    EXPECT_EQ(sent.front(), 0u);
    EXPECT_EQ(sent.back(), size);
    for (std::size_t i = 1; i + 1 < sent.size(); ++i) EXPECT_GT(sent[i] - sent[i - 1], 1048575u);
  }
}

}  // namespace
}  // namespace kivo::desktop
