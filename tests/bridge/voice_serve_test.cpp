// Dictation in the real `kivo --serve`, with a test catalogue (KIVO_TEST_VOICE) whose model is
// the tiny whisper model: speech answers text; a damaged model, a recognizer child killed from
// outside and a child past its deadline each answer VOICE_FAILED, are written to crash.log, and
// kivo goes on serving; SIGTERM during a transcription ends kivo and its child at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "kivo_test/kivo_process.hpp"
#include "kivo_test/temp_dir.hpp"
#include "tiny_model.hpp"
#include "wav.hpp"

namespace kivo::bridge_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kivo::test::read_file;
using kivo::test::TempDir;
using kivo::test::write_file;

std::string samples_body(const std::vector<float>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 4);
}

// A file of /proc, or nothing when its process ended meanwhile (reading a vanished process's
// file fails, and the stream library would throw).
std::string read_proc(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// The ids of the processes whose parent is `parent` and whose command line holds `word`.
std::vector<pid_t> children_with(pid_t parent, const std::string& word) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    const std::string stat = read_proc(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent || state == "Z") continue;
    if (read_proc(entry.path() / "cmdline").find(word) != std::string::npos)
      found.push_back(std::stoi(name));
  }
  return found;
}

class VoiceServe : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef KIVO_TEST_SEAMS
    GTEST_SKIP() << "only the kivo of a test build takes a test catalogue";
#endif
    model_ = kivo::test::tiny_model_bytes();
    fs::create_directories(folder());
  }
  fs::path folder() const { return home_ / ".local/share/dev.kivo.desktop/whisper"; }
  // A catalogue of the tiny model's length, and kivo started on it.
  void start(const std::string& deadline = "") {
    std::string catalogue = R"({"models": [{"name": "balanced", "file": "tiny.bin", "sha256": ")" +
                            std::string(64, '0') + R"(", "size": )" +
                            std::to_string(model_.size()) + R"(}], "bases": [])";
    if (!deadline.empty()) catalogue += R"(, "recognizer_deadline_ms": )" + deadline;
    write_file(home_ / "voice.json", catalogue + "}");
    kivo_ =
        std::make_unique<KivoProcess>(KIVO_EXE, home_.path(),
                                      std::map<std::string, std::optional<std::string>>{
                                          {"HOME", home_.path().string()},
                                          {"KIVO_DATA_DIR", (home_ / "data").string()},
                                          {"XDG_DATA_HOME", std::nullopt},
                                          {"KIVO_TEST_VOICE", (home_ / "voice.json").string()}});
    kivo_->start();
    ASSERT_TRUE(kivo_->wait_for_address()) << kivo_->err();
  }
  HttpReply transcribe(const std::vector<float>& samples) const {
    return http_request(kivo_->port(), "POST", "/ipc/voice_transcribe",
                        {{"X-Kivo-Token", kivo_->token()},
                         {"Content-Type", "application/octet-stream"},
                         {"x-lang", "en"}},
                        samples_body(samples));
  }
  // The recognizer children of kivo, once there is one (waiting up to 30 s).
  std::vector<pid_t> recognizer_children() const {
    std::vector<pid_t> found;
    for (int i = 0; i < 3000 && found.empty(); ++i) {
      std::this_thread::sleep_for(10ms);
      found = children_with(kivo_->pid(), "--recognize");
    }
    return found;
  }
  // Every child of kivo with its command line, to tell what a failed count saw.
  std::string every_child() const {
    std::string out;
    for (pid_t p : children_with(kivo_->pid(), "")) {
      std::string line = read_proc("/proc/" + std::to_string(p) + "/cmdline");
      for (char& c : line)
        if (c == '\0') c = ' ';
      out += std::to_string(p) + ": " + line + "\n";
    }
    return out;
  }
  // 300 s of speech: it keeps the child busy long enough to be found.
  std::vector<float> long_speech() const {
    std::vector<float> out;
    while (out.size() < 4800000) out.insert(out.end(), speech_.begin(), speech_.end());
    return out;
  }
  void install(const std::string& bytes) const { write_file(folder() / "tiny.bin", bytes); }
  std::string crash_log() const {
    const auto log = home_ / "data" / "crash.log";
    return fs::exists(log) ? read_file(log) : "";
  }
  void expect_serving() const {
    EXPECT_EQ(kivo_->call("get_state").status, 200);
    EXPECT_EQ(kivo_->call("voice_state").body, R"({"model":"balanced","size_mb":)" +
                                                   std::to_string(model_.size() / 1000000) +
                                                   R"(,"cpu_ok":true})");
  }

  TempDir home_{"voice-serve"};
  std::string model_;
  std::unique_ptr<KivoProcess> kivo_;
  const std::vector<float> speech_ = kivo::test::read_wav(KIVO_JFK_WAV).samples;
};

TEST_F(VoiceServe, TranscribesAndSurvivesDamagedModels) {
  install(model_);
  start();
  auto reply = transcribe(speech_);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body.rfind("\"w", 0), 0u) << reply.body;
  // Damaged models of the right length: no attention heads (a division by zero), sides of
  // different widths (a failed assertion), an unknown weight type (an abort).
  namespace field = kivo::test::tiny_model_field;
  for (auto [offset, value] :
       {std::pair{field::n_audio_head, 0}, {field::n_text_state, 32}, {field::ftype, 99}}) {
    install(kivo::test::with_field(model_, offset, value));
    reply = transcribe(speech_);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "\"VOICE_FAILED\"");
    expect_serving();
  }
  EXPECT_NE(crash_log().find("the recognizer child"), std::string::npos) << crash_log();
  EXPECT_TRUE(fs::exists(home_ / "data" / "crash.new"));
  install(model_);
  EXPECT_EQ(transcribe(speech_).status, 200);
}

TEST_F(VoiceServe, AnswersVoiceFailedWhenTheChildIsKilled) {
  install(model_);
  start();
  HttpReply reply;
  std::jthread call([&] { reply = transcribe(long_speech()); });
  const std::vector<pid_t> child = recognizer_children();
  ASSERT_EQ(child.size(), 1u) << every_child();
  ::kill(child[0], SIGKILL);
  call.join();
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, "\"VOICE_FAILED\"");
  EXPECT_NE(crash_log().find("was ended by signal 9 (SIGKILL"), std::string::npos) << crash_log();
  expect_serving();
}

TEST_F(VoiceServe, AnswersVoiceFailedPastTheDeadline) {
  install(model_);
  start(R"({"base": 1, "per_second": 0})");
  auto reply = transcribe(speech_);
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, "\"VOICE_FAILED\"");
  EXPECT_NE(crash_log().find("did not answer in time and was killed"), std::string::npos)
      << crash_log();
  expect_serving();
}

TEST_F(VoiceServe, EndsWithItsChildOnSigterm) {
  install(model_);
  start();
  std::jthread call([&] { (void)transcribe(long_speech()); });
  const std::vector<pid_t> child = recognizer_children();
  ASSERT_EQ(child.size(), 1u) << every_child();
  const auto start = std::chrono::steady_clock::now();
  ::kill(kivo_->pid(), SIGTERM);
  EXPECT_TRUE(kivo_->wait_exit(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  call.join();
  // The child is gone too (reaped by kivo, or ended with its parent).
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(read_proc("/proc/" + std::to_string(child[0]) + "/cmdline").find("--recognize"),
            std::string::npos);
  EXPECT_EQ(crash_log(), "");
}

}  // namespace
}  // namespace kivo::bridge_test
