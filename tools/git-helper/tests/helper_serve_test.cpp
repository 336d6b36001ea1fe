// kivo-git-helper serving: the hello, parallel workers, cancels, deadlines, stopping a git that
// ignores SIGTERM, and the exit codes; a stand-in git first on PATH sleeps and logs its runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "helper_driver.hpp"
#include "kivo_test/temp_dir.hpp"

using namespace kivo::helper;
using namespace kivo::test;
using Clock = std::chrono::steady_clock;

namespace {

// A stand-in git that logs "start <pid>" and "end <pid>" around a sleep of STANDIN_SLEEP
// seconds; with STANDIN_STUBBORN set it ignores SIGTERM. With STANDIN_HOOK set it first starts
// a hook in its own process group, as git does: one that ignores SIGTERM, holds none of git's
// output, logs "hook <pid>" and sleeps for a minute.
constexpr const char* standin_git = R"(#!/bin/sh
[ -n "$STANDIN_STUBBORN" ] && trap '' TERM
if [ -n "$STANDIN_HOOK" ]; then
  sh -c 'trap "" TERM; echo "hook $$" >> "$STANDIN_LOG"; exec sleep 60' </dev/null >/dev/null 2>&1 &
fi
echo "start $$ $*" >> "$STANDIN_LOG"
sleep "${STANDIN_SLEEP:-0}"
echo "end $$" >> "$STANDIN_LOG"
echo main
)";

class HelperServe : public ::testing::Test {
 protected:
  HelperServe() {
    write_file(dir_ / "bin/git", standin_git);
    ::chmod((dir_ / "bin/git").c_str(), 0755);
    std::filesystem::create_directories(dir_ / "repo");
  }
  std::unique_ptr<HelperProcess> start(const std::string& sleep_seconds, bool stubborn = false,
                                       bool hook = false) {
    std::vector<std::string> env = {"PATH=" + (dir_ / "bin").string() + ":/usr/bin:/bin",
                                    "STANDIN_LOG=" + log().string(),
                                    "STANDIN_SLEEP=" + sleep_seconds};
    if (stubborn) env.push_back("STANDIN_STUBBORN=1");
    if (hook) env.push_back("STANDIN_HOOK=1");
    auto p = std::make_unique<HelperProcess>(std::vector<std::string>{"--serve"}, env);
    p->skip_hello();
    return p;
  }
  std::filesystem::path log() const { return dir_ / "git.log"; }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::ifstream in(log());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string repo() const { return (dir_ / "repo").string(); }

  TempDir dir_{"helper-serve"};
};

bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  // A killed git whose parent already ended may linger as a zombie until it is reaped.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close == std::string::npos || text.substr(close + 2, 1) == "Z";
}

}  // namespace

TEST_F(HelperServe, SendsTheExactHelloBeforeReadingAnything) {
  HelperProcess p;
  std::string expected = std::string("\x31\x00\x00\x00", 4) + std::string("\x05\x00\x00\x00", 4) +
                         "hello" + std::string("\x0f\x00\x00\x00", 4) + "kivo-git-helper" +
                         std::string("\x08\x00\x00\x00", 4) + std::string("\x01\0\0\0\0\0\0\0", 8) +
                         std::string("\x05\x00\x00\x00", 4) + "0.8.6";
  EXPECT_EQ(p.read_bytes(expected.size()), expected);
  p.close_input();
  EXPECT_EQ(p.wait_exit(), 0);
}

TEST_F(HelperServe, FourRequestsRunAtOnceAndTheFifthWaitsWithItsLimitCountedFromItsStart) {
  auto p = start("1.5");
  // The fifth's limit is shorter than its wait in the queue plus its run, but longer than its
  // run: it only passes when the limit counts from the moment a worker takes it.
  for (std::uint64_t id = 1; id <= 4; ++id) p->send_do(id, 30000, Operation::branches, {repo()});
  p->send_do(5, 2500, Operation::branches, {repo()});
  std::map<std::uint64_t, std::string> answers;
  for (int i = 0; i < 5; ++i) {
    auto ok = as_ok(p->reply());
    answers[ok.id] = ok.fields.at(0);
  }
  for (std::uint64_t id = 1; id <= 5; ++id) EXPECT_EQ(answers[id], "main\n") << id;

  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 10u);
  int running = 0, most = 0;
  for (const auto& l : lines) {
    running += l.rfind("start", 0) == 0 ? 1 : -1;
    most = std::max(most, running);
  }
  EXPECT_EQ(most, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(lines[i].rfind("start", 0), 0u) << lines[i];
  EXPECT_EQ(lines[4].rfind("end", 0), 0u) << "the fifth started before a worker was free";
  EXPECT_NE(lines[0].find("branch --sort=-committerdate --format=%(refname:short)"),
            std::string::npos);
}

TEST_F(HelperServe, ACancelledQueuedRequestNeverStartsItsGit) {
  auto p = start("1");
  for (std::uint64_t id = 1; id <= 5; ++id) p->send_do(id, 30000, Operation::branches, {repo()});
  p->cancel(5);
  p->cancel(5);   // a second cancel changes nothing
  p->cancel(77);  // nor does a cancel of an unknown id
  std::map<std::uint64_t, HelperMessage> answers;
  for (int i = 0; i < 5; ++i) {
    auto m = p->reply();
    auto id = std::visit(
        [](const auto& x) -> std::uint64_t {
          if constexpr (requires { x.id; })
            return x.id;
          else
            return 0;
        },
        m);
    answers.emplace(id, m);
  }
  const auto& cancelled = as_fail(answers.at(5));
  EXPECT_EQ(cancelled.kind, HelperFailKind::cancelled);
  EXPECT_EQ(cancelled.message, "");
  for (std::uint64_t id = 1; id <= 4; ++id) EXPECT_EQ(as_ok(answers.at(id)).fields.at(0), "main\n");
  int starts = 0;
  for (const auto& l : log_lines()) starts += l.rfind("start", 0) == 0;
  EXPECT_EQ(starts, 4);
  // A cancel after the reply is ignored: the helper still answers.
  p->cancel(1);
  p->send_do(6, 30000, Operation::current_branch, {repo()});
  EXPECT_EQ(as_ok(p->reply()).id, 6u);
}

TEST_F(HelperServe, TimeLimitsOfZeroAndBeyondTheClockAreHonoured) {
  auto p = start("0");
  p->send_do(1, 0, Operation::branches, {repo()});
  const auto& f = as_fail(p->reply());
  EXPECT_EQ(f.id, 1u);
  EXPECT_EQ(f.kind, HelperFailKind::timed_out);
  EXPECT_EQ(f.message, "");
  // A limit that has passed before the job starts runs no git at all, so no git that ends
  // quickly can outrun the limit and answer.
  EXPECT_TRUE(log_lines().empty());
  // The largest limit saturates instead of wrapping into the past.
  p->send_do(2, UINT64_MAX, Operation::branches, {repo()});
  EXPECT_EQ(as_ok(p->reply()).fields.at(0), "main\n");
}

TEST_F(HelperServe, AShorterLimitThanAnEarlierJobsStillEndsItsJobInTime) {
  // Every git runs for 1.5 s. A job with a short limit sent after one with a long limit times
  // out, both beside that job while it runs and after it has answered.
  auto p = start("1.5");
  p->send_do(1, 30000, Operation::branches, {repo()});
  p->send_do(2, 300, Operation::branches, {repo()});
  const auto beside = as_fail(p->reply());
  EXPECT_EQ(beside.id, 2u);
  EXPECT_EQ(beside.kind, HelperFailKind::timed_out);
  EXPECT_EQ(as_ok(p->reply()).id, 1u);
  p->send_do(3, 300, Operation::branches, {repo()});
  const auto after = as_fail(p->reply());
  EXPECT_EQ(after.id, 3u);
  EXPECT_EQ(after.kind, HelperFailKind::timed_out);
}

TEST_F(HelperServe, AGitThatIgnoresSigtermIsKilledHalfASecondLater) {
  auto p = start("30", /*stubborn=*/true);
  auto sent = Clock::now();
  p->send_do(1, 200, Operation::branches, {repo()});
  std::this_thread::sleep_for(350ms);
  p->cancel(1);  // after the deadline's stop: the first stop kind stays
  const auto& f = as_fail(p->reply(20s));
  auto took = Clock::now() - sent;
  EXPECT_EQ(f.kind, HelperFailKind::timed_out);
  EXPECT_EQ(f.message, "");
  EXPECT_GE(took, 650ms) << "killed before the grace";
  EXPECT_LT(took, 10s);
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);  // started, never ended
  pid_t git = std::stoi(lines[0].substr(6));
  EXPECT_TRUE(process_gone(git));
}

TEST_F(HelperServe, AHookThatIgnoresSigtermIsKilledAfterTheReplyAndBeforeTheHelperEnds) {
  for (const bool close_input : {false, true}) {
    SCOPED_TRACE(close_input ? "the input closes right after the reply" : "the helper goes on");
    std::filesystem::remove(log());
    auto p = start("30", /*stubborn=*/false, /*hook=*/true);
    p->send_do(1, 300, Operation::branches, {repo()});
    // git itself ends at the deadline's SIGTERM, so the reply comes before the grace is over.
    const auto& f = as_fail(p->reply(20s));
    EXPECT_EQ(f.kind, HelperFailKind::timed_out);
    if (close_input) p->close_input();
    pid_t hook = 0;
    for (const auto& l : log_lines())
      if (l.rfind("hook ", 0) == 0) hook = std::stoi(l.substr(5));
    ASSERT_GT(hook, 0) << "the hook never started";
    for (int i = 0; i < 500 && !process_gone(hook); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(process_gone(hook)) << "the hook outlived its git's deadline";
    if (!process_gone(hook)) ::kill(hook, SIGKILL);  // leave nothing behind
    if (close_input) {
      EXPECT_EQ(p->wait_exit(5s), 0);
    } else {
      EXPECT_FALSE(p->wait_exit(50ms).has_value()) << "the helper itself goes on";
    }
  }
}

TEST_F(HelperServe, ACancelStopsARunningGitAndNoLaterGitOfTheOperationStarts) {
  auto p = start("30");
  // "changes" runs four gits one after another; the first one is cancelled.
  p->send_do(1, 30000, Operation::changes, {repo(), "main"});
  for (int i = 0; i < 500 && log_lines().empty(); ++i) std::this_thread::sleep_for(10ms);
  p->cancel(1);
  const auto& f = as_fail(p->reply());
  EXPECT_EQ(f.kind, HelperFailKind::cancelled);
  EXPECT_EQ(f.message, "");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(log_lines().size(), 1u);
}

TEST_F(HelperServe, ClosingTheInputWhileGitsRunStopsThemAndExitsWithZero) {
  auto p = start("30", /*stubborn=*/true);
  p->send_do(1, 30000, Operation::branches, {repo()});
  p->send_do(2, 30000, Operation::branches, {repo()});
  for (int i = 0; i < 500 && log_lines().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(log_lines().size(), 2u);
  p->close_input();
  EXPECT_EQ(p->wait_exit(5s), 0);
  for (const auto& l : log_lines()) {
    pid_t git = std::stoi(l.substr(6));
    for (int i = 0; i < 200 && !process_gone(git); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(process_gone(git)) << l;
  }
}

// A git that fills both of its pipes at once, and one that writes its error after closing its
// output: the worker reads both as they come, keeps the first 4,096 bytes of the error output,
// and waits for the exit without a thread of its own per git.
TEST_F(HelperServe, OutputAndErrorOutputAreReadTogetherWhateverTheirOrder) {
  write_file(dir_ / "bin/git", R"(#!/bin/sh
case "$STANDIN_CASE" in
  both) head -c 300000 /dev/zero | tr '\0' e >&2; head -c 1000000 /dev/zero | tr '\0' o ;;
  failing) head -c 300000 /dev/zero | tr '\0' e >&2; exit 3 ;;
  late) exec 1>&-; sleep 0.3; echo "  late words  " >&2; exit 2 ;;
esac
)");
  struct Case {
    const char* name;
    std::size_t output;   // bytes of the answer, for a git that succeeds
    std::string message;  // the failure's message, for one that fails
  } cases[] = {
      {"both", 1000000, ""},
      {"failing", 0, std::string(4096, 'e')},
      {"late", 0, "late words"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = std::make_unique<HelperProcess>(
        std::vector<std::string>{"--serve"},
        std::vector<std::string>{"PATH=" + (dir_ / "bin").string() + ":/usr/bin:/bin",
                                 std::string("STANDIN_CASE=") + c.name});
    p->skip_hello();
    p->send_do(1, 30000, Operation::branches, {repo()});
    const HelperMessage reply = p->reply(20s);
    if (c.output) {
      EXPECT_EQ(as_ok(reply).fields.at(0), std::string(c.output, 'o'));
    } else {
      const auto& f = as_fail(reply);
      EXPECT_EQ(f.kind, HelperFailKind::git);
      EXPECT_EQ(f.message, c.message);
    }
  }
}

TEST_F(HelperServe, AGitRunsWithNoThreadBesideItsWorker) {
  auto count_threads = [](pid_t pid) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
      ++n;
    return n;
  };
  auto p = start("1");
  p->send_do(1, 30000, Operation::branches, {repo()});
  for (int i = 0; i < 500 && log_lines().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(log_lines().size(), 1u);
  EXPECT_EQ(count_threads(p->pid()), 3u) << "the serving loop, the watchdog and one worker";
  EXPECT_EQ(as_ok(p->reply()).fields.at(0), "main\n");
}

TEST_F(HelperServe, AWrongMessageEndsTheHelperWithStatusTwo) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* line;
  } cases[] = {
      {"a hello", *encode_message(HelperMessage(HelperHello{"kivo-git-helper", 1, "0.8.6"})),
       "kivo-git-helper: unknown message\n"},
      {"an unknown operation",
       *encode_frame({"do", encode_number(1), encode_number(1), "changes", "/", "a", "b"}),
       "kivo-git-helper: unknown operation\n"},
      {"a length past the limit", std::string("\x01\x00\x80\x02", 4),
       "kivo-git-helper: not a message\n"},
      {"a frame cut short", std::string("\x08\x00\x00\x00\x02\x00", 6),
       "kivo-git-helper: the message ended early\n"},
  };
  for (const auto& c : cases) {
    HelperProcess p;
    p.skip_hello();
    p.send_raw(c.bytes);
    p.close_input();
    EXPECT_EQ(p.wait_exit(), 2) << c.what;
    EXPECT_EQ(p.error_text(), c.line) << c.what;
  }
}

TEST_F(HelperServe, CommandLineVersionHelpAndClosedInput) {
  HelperProcess version({"--version", "--serve"});
  EXPECT_EQ(version.read_bytes(100), "kivo-git-helper 0.8.6\n");
  EXPECT_EQ(version.wait_exit(), 0);

  HelperProcess help(std::vector<std::string>{});
  std::string text = help.read_bytes(1000);
  EXPECT_EQ(text.rfind(
                "kivo-git-helper 0.8.6\n\nReads git repositories in this WSL distro for Kivo (", 0),
            0u);
  EXPECT_NE(text.find("), over stdin and\nstdout. Kivo starts it, and it ends when Kivo closes. It "
                      "runs only git, and only to read.\n"),
            std::string::npos);
  EXPECT_EQ(help.wait_exit(), 0);

  HelperProcess serve;
  serve.close_input();
  auto hello = serve.next();
  ASSERT_TRUE(hello);
  EXPECT_EQ(std::get<HelperHello>(*hello).version, "0.8.6");
  EXPECT_EQ(serve.wait_exit(), 0);
}

TEST(HelperStaticBuilds, TheX86BuildServesTheSameProtocol) {
  HelperProcess p({"--serve"}, {}, KIVO_GIT_HELPER_X86);
  auto hello = p.next();
  ASSERT_TRUE(hello);
  EXPECT_EQ(std::get<HelperHello>(*hello).protocol, 1u);
  p.send_do(1, 30000, Operation::top_level, {"relative"});
  const auto& f = as_fail(p.reply());
  EXPECT_EQ(f.kind, HelperFailKind::refused);
  EXPECT_EQ(f.message, "the folder must be a full path");
  p.close_input();
  EXPECT_EQ(p.wait_exit(), 0);
}

TEST(HelperStaticBuilds, TheAarch64BuildServesTheSameProtocolUnderEmulation) {
  const std::string qemu = "/usr/bin/qemu-aarch64";
  if (::access(qemu.c_str(), X_OK) != 0) GTEST_SKIP() << "qemu-user is not installed";
  HelperProcess p({KIVO_GIT_HELPER_ARM, "--serve"}, {}, qemu);
  auto hello = p.next(30s);
  ASSERT_TRUE(hello);
  EXPECT_EQ(std::get<HelperHello>(*hello).version, "0.8.6");
  p.send_do(1, 30000, Operation::branches, {"relative"});
  const auto& f = as_fail(p.reply(30s));
  EXPECT_EQ(f.kind, HelperFailKind::refused);
  p.close_input();
  EXPECT_EQ(p.wait_exit(30s), 0);
}

// The release builds start git, read its output and wait for its exit as the host build does,
// natively and under emulation (where the kernel calls they wait with may be missing).
TEST(HelperStaticBuilds, BothBuildsRunGitAndAnswerItsOutput) {
  TempDir dir("helper-static-git");
  write_file(dir / "bin/git", "#!/bin/sh\nsleep 0.2\necho \"$*\"\necho oops >&2\nexit 0\n");
  ::chmod((dir / "bin/git").c_str(), 0755);
  std::filesystem::create_directories(dir / "repo");
  const std::string path = "PATH=" + (dir / "bin").string() + ":/usr/bin:/bin";
  const std::string qemu = "/usr/bin/qemu-aarch64";
  struct Build {
    const char* name;
    std::string program;
    std::vector<std::string> args;
  } builds[] = {
      {"x86-64", KIVO_GIT_HELPER_X86, {"--serve"}},
      {"aarch64", qemu, {KIVO_GIT_HELPER_ARM, "--serve"}},
  };
  for (const auto& b : builds) {
    SCOPED_TRACE(b.name);
    if (::access(b.program.c_str(), X_OK) != 0) continue;  // qemu-user is not installed
    HelperProcess p(b.args, {path}, b.program);
    p.skip_hello();
    p.send_do(1, 30000, Operation::current_branch, {(dir / "repo").string()});
    EXPECT_EQ(as_ok(p.reply(30s)).fields.at(0), "rev-parse --abbrev-ref HEAD\n");
    p.close_input();
    EXPECT_EQ(p.wait_exit(30s), 0);
  }
}
