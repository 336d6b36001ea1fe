// The kivo command run for real by /bin/sh against a bus folder answered by the test, the
// opener of WSL terminals with recording stand-ins of the Windows programs, and the
// installation of the scripts when a task's terminal opens.
#include "kivo/core/hooks/cli_scripts.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kivo/core/exec/folder_target.hpp"
#include "kivo_test/git_fixture.hpp"
#include "kivo_test/scoped_env.hpp"
#include "kivo_test/temp_dir.hpp"
#include "kivo_test/wsl_standin_fixture.hpp"

namespace kivo::core {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

fs::path write_tool(const fs::path& dir, const std::string& name, std::string_view text) {
  write_file(dir / name, text);
  ::chmod((dir / name).c_str(), 0755);
  return dir / name;
}

bool executable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) && (st.st_mode & S_IXOTH);
}

// A home with the kivo script in .kivo/bin and the bus folder, and a way to run it as an
// agent's shell would: a clean environment, the task id, its bus token, and the given standard
// input; run by each POSIX shell of the parameter.
class KivoCommand : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    fs::create_directories(home() / ".kivo/bus");
    write_tool(home() / ".kivo/bin", "kivo", kivo_script_text());
    fs::create_directories(dir_ / "fakebin");
  }

  fs::path home() const { return dir_ / "home"; }
  fs::path bus() const { return home() / ".kivo/bus/t1"; }

  test::RunOutput kivo(const std::vector<std::string>& args, const std::string& input = "",
                       const std::string& task = "t1") {
    write_file(dir_ / "stdin", input);
    // sh -c script sh <home> <PATH> <task> <shell> <kivo> <stdin> <arguments…>
    std::vector<std::string> all = {
        "-c",
        "h=$1 p=$2 t=$3 x=$4 s=$5 i=$6; shift 6; exec env -i HOME=\"$h\" PATH=\"$p\" "
        "KIVO_TASK_ID=\"$t\" KIVO_BUS_TOKEN=tok3n \"$x\" \"$s\" \"$@\" < \"$i\"",
        "sh"};
    all.push_back(home().string());
    all.push_back((dir_ / "fakebin").string() + ":/usr/bin:/bin");
    all.push_back(task);
    all.push_back(GetParam());
    all.push_back((home() / ".kivo/bin/kivo").string());
    all.push_back((dir_ / "stdin").string());
    all.insert(all.end(), args.begin(), args.end());
    return test::run_program(dir_.path(), "sh", all);
  }

  TempDir dir_{"kivo-cmd"};
};

// Answers the first request that appears in the bus with `reply`, keeping its text.
class Responder {
 public:
  Responder(fs::path bus, std::string reply) : bus_(std::move(bus)), reply_(std::move(reply)) {
    thread_ = std::thread([this] { run(); });
  }
  ~Responder() {
    stop_ = true;
    thread_.join();
  }
  // The request as the bus saw it (name without ".req", text); read after the run ended.
  std::string id, request;

 private:
  void run() {
    while (!stop_) {
      std::error_code ec;
      for (fs::directory_iterator it(bus_ / "out", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".req") continue;
        id = it->path().stem().string();
        request = read_file(it->path());
        fs::remove(it->path());
        write_file(bus_ / "in" / (id + ".tmp"), reply_);
        fs::rename(bus_ / "in" / (id + ".tmp"), bus_ / "in" / (id + ".txt"));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  fs::path bus_;
  std::string reply_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_P(KivoCommand, WrongUseAndOutsideAKivoTerminal) {
  const std::string usage(kivo_usage_text());
  const std::string outside = "kivo: only works inside a terminal opened by the Kivo app\n";
  const std::string max_refused = "kivo: --max takes a number of seconds (5 to 3600)\n";
  struct Case {
    std::vector<std::string> args;
    std::string task;
    int code;
    std::string out, err;
  } cases[] = {
      {{}, "t1", 0, usage, ""},
      {{"help"}, "t1", 0, usage, ""},
      {{"--help"}, "t1", 0, usage, ""},
      {{"send", "api"}, "t1", 2, "", usage},
      {{"ask"}, "t1", 2, "", usage},
      {{"shout", "x"}, "t1", 2, "", usage},
      {{"list"}, "", 2, "", outside},
      {{"wait", "--max", "12s"}, "t1", 2, "", max_refused + usage},
      {{"ask", "api", "hi", "--max", "-5"}, "t1", 2, "", max_refused + usage},
      {{"ask", "api", "hi", "--max", "5\nop=list"}, "t1", 2, "", max_refused + usage},
      {{"list", "--max"}, "t1", 2, "", max_refused + usage},
  };
  for (const auto& c : cases) {
    auto r = kivo(c.args, "", c.task);
    std::string line;
    for (const auto& a : c.args) line += " " + a;
    EXPECT_EQ(r.exit_code, c.code) << line;
    EXPECT_EQ(r.out, c.out) << line;
    EXPECT_EQ(r.err, c.err) << line;
  }
  EXPECT_TRUE(fs::is_empty(bus() / "out"));
  fs::remove_all(home() / ".kivo/bus");
  auto r = kivo({"list"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, outside);
}

TEST_P(KivoCommand, RequestsAreWrittenWholeAndTheReplyDecidesTheExit) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string request;
    std::string reply;
    std::string out;
    int code;
  } cases[] = {
      {{"send", "@api", "fix", "--max", "30", "the", "bug"},
       "",
       "op=send\nto=api\ntoken=tok3n\nmax=30\n\nfix the bug",
       "ok\ndelivered to api\n",
       "delivered to api\n",
       0},
      {{"wait", "api", "@web", "--max", "900"},
       "",
       "op=wait\nto=api web\ntoken=tok3n\nmax=900\n\n",
       "error\nno link to web\nsee the board\n",
       "no link to web\nsee the board\n",
       1},
      {{"ask", "api", "-", "--max", "+0012"},
       "a\n\n",
       "op=ask\nto=api\ntoken=tok3n\nmax=12\n\na",
       "ok \nanswer\n",
       "answer\n",
       1},
      {{"list", "--max", "2"},
       "",
       "op=list\nto=\ntoken=tok3n\nmax=5\n\n",
       "ok\napi: working\n",
       "api: working\n",
       0},
      {{"wait", "--max", "99999999999999999999999"},
       "",
       "op=wait\nto=\ntoken=tok3n\nmax=3600\n\n",
       "ok\n\n",
       "\n",
       0},
      {{"send", "api", "it's $(touch pwned) `touch pwned`\n-x \"q\""},
       "",
       "op=send\nto=api\ntoken=tok3n\nmax=540\n\nit's $(touch pwned) `touch pwned`\n-x \"q\"",
       "ok\n\n",
       "\n",
       0},
  };
  for (const auto& c : cases) {
    Responder responder(bus(), c.reply);
    auto r = kivo(c.args, c.input);
    std::string line;
    for (const auto& a : c.args) line += " " + a;
    EXPECT_EQ(r.exit_code, c.code) << line << r.err;
    EXPECT_EQ(r.out, c.out) << line;
    EXPECT_EQ(responder.request, c.request) << line;
    EXPECT_TRUE(fs::is_empty(bus() / "in")) << line;  // the reply is deleted after printing
    EXPECT_TRUE(fs::is_empty(bus() / "out")) << line;
  }
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  EXPECT_FALSE(fs::exists(home() / "pwned"));
  // The request holds the terminal's token: nobody else may read the folders it passes.
  struct stat st {};
  for (const fs::path& folder : {bus(), bus() / "out", bus() / "in"}) {
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << folder;
  }
}

TEST_P(KivoCommand, GivesUpWhenNoReplyComesAndTakesItsRequestBack) {
  // A stand-in sleep that only counts, so the whole wait takes no time.
  write_tool(dir_ / "fakebin", "sleep", "#!/bin/sh\necho \"$1\" >> \"$HOME/sleeps\"\n");
  struct Case {
    std::vector<std::string> args;
    std::size_t sleeps;
  } cases[] = {
      {{"wait", "api", "web", "--max", "900"}, 1841},  // (900 + 20) × 2 = 1840 exceeded
      {{"ask", "api", "hi", "--max", "2"}, 51},        // raised to 5, as the app holds it
      {{"ask", "api", "hi", "--max", "+10"}, 61},
  };
  for (const auto& c : cases) {
    fs::remove(home() / "sleeps");
    auto r = kivo(c.args);
    EXPECT_EQ(r.exit_code, 3) << c.args[3];
    EXPECT_EQ(r.err, "kivo: no reply from the Kivo app (is it open?)\n");
    const std::string sleeps = read_file(home() / "sleeps");
    EXPECT_EQ(static_cast<std::size_t>(std::count(sleeps.begin(), sleeps.end(), '\n')), c.sleeps)
        << c.args.back();
    EXPECT_EQ(sleeps.substr(0, 4), "0.5\n");
    EXPECT_TRUE(fs::is_empty(bus() / "out"));
  }
}

TEST_P(KivoCommand, AReplyThatIsALinkIsRemovedUnreadAndTheAppsReplyPrinted) {
  // The first sleep plants a link under the reply's name; the second writes the real reply.
  write_file(dir_ / "forged", "ok\nforged\n");
  write_tool(dir_ / "fakebin", "sleep",
             "#!/bin/sh\nbus=\"$HOME/.kivo/bus/t1\"\nfor r in \"$bus\"/out/*.req; do\n"
             "  id=$(basename \"$r\" .req)\n"
             "  if [ -e \"$HOME/planted\" ]; then printf 'ok\\nreal\\n' > \"$bus/in/$id.txt\"\n"
             "  else ln -s '" +
                 (dir_ / "forged").string() +
                 "' \"$bus/in/$id.txt\"; touch \"$HOME/planted\"; fi\ndone\n");
  auto r = kivo({"list"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "real\n");
  EXPECT_EQ(read_file(dir_ / "forged"), "ok\nforged\n");
}

INSTANTIATE_TEST_SUITE_P(Shells, KivoCommand, ::testing::Values("/bin/dash", "/bin/bash"),
                         [](const auto& info) {
                           return std::string(info.param).substr(5);  // dash, bash
                         });

TEST(KivoOpen, AddressesGoToTheUrlHandlerExistingFilesToExplorerAndNothingElse) {
  TempDir dir("kivo-open");
  const fs::path bin = dir / "bin";
  const std::string recorder = "#!/bin/sh\nprintf '%s|' \"$(basename \"$0\")\" \"$@\" >> \"" +
                               (dir / "calls").string() + "\"\necho >> \"" +
                               (dir / "calls").string() + "\"\n";
  write_tool(bin, "rundll32.exe", recorder);
  write_tool(bin, "explorer.exe", recorder + "exit 1\n");
  const std::string file = (dir / "x.txt").string();
  write_file(file, "x");
  fs::create_directories(dir / "-n");
  write_tool(bin, "wslpath",
             "#!/bin/sh\n[ \"$1\" = -w ] && [ \"$2\" = '" + file +
                 "' ] && printf '%s' '\\\\wsl.localhost\\U\\x.txt'\n");
  write_tool(dir / "kivo", "kivo-open", kivo_open_text());
  auto r = test::run_program(
      dir.path(), "env",
      {"-C", dir.path().string(), "PATH=" + bin.string() + ":/usr/bin:/bin", "/bin/sh",
       (dir / "kivo/kivo-open").string(), "https://login.example/?code=1&x='y'", file, "mailto:a@b",
       "rel dir", "file:///etc/passwd", "javascript:alert(1)", "-n"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(dir / "calls"),
            "rundll32.exe|url.dll,FileProtocolHandler|https://login.example/?code=1&x='y'|\n"
            "explorer.exe|\\\\wsl.localhost\\U\\x.txt|\n"
            "rundll32.exe|url.dll,FileProtocolHandler|mailto:a@b|\n"
            "explorer.exe|./-n|\n");
  EXPECT_EQ(r.err,
            "kivo-open: refused rel dir: not a web or mail address, nor an existing file\n"
            "kivo-open: refused file:///etc/passwd: not a web or mail address, nor an existing "
            "file\n"
            "kivo-open: refused javascript:alert(1): not a web or mail address, nor an existing "
            "file\n");
}

TEST(KivoCmd, BatchLauncherHasCrLfLineEndsAndTheGitBashMessage) {
  const std::string_view text = kivo_cmd_text();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << i;
    }
  }
  EXPECT_NE(text.find("kivo: Git Bash not found; install Git for Windows"), std::string_view::npos);
  EXPECT_NE(text.find("%~dp0kivo\" %*"), std::string_view::npos);
  EXPECT_EQ(lf_line_ends("a\r\nb\rc\r\n"), "a\nb\rc\n");
}

TEST(KivoInstall, LocalTerminalGetsFoldersAndAnExecutableKivoReplacedNeverInPlace) {
  TempDir home("kivo-install");
  test::ScopedEnv env("HOME", home.path().string());
  const Location at = Location::local("/p");
  ASSERT_TRUE(install_kivo_command(at, "t7").ok());
  const fs::path kivo = home / ".kivo";
  for (const char* folder : {"bin", "bus/turns", "bus/t7/out", "bus/t7/in"})
    EXPECT_TRUE(fs::is_directory(kivo / folder)) << folder;
  // The bus folders are private, also when an earlier run left them open to others.
  ::chmod((kivo / "bus/t7/in").c_str(), 0755);
  ASSERT_TRUE(install_kivo_command(at, "t7").ok());
  for (const char* folder : {"bus", "bus/turns", "bus/t7", "bus/t7/out", "bus/t7/in"}) {
    struct stat st {};
    ASSERT_EQ(::stat((kivo / folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  EXPECT_EQ(read_file(kivo / "bin/kivo"), kivo_script_text());
  EXPECT_TRUE(executable(kivo / "bin/kivo"));
  EXPECT_FALSE(fs::exists(kivo / "bin/kivo.cmd"));

  // A kivo that runs keeps reading the text it opened: the new one comes by a rename.
  write_file(kivo / "bin/kivo", "old text\n");
  int running = ::open((kivo / "bin/kivo").c_str(), O_RDONLY);
  ASSERT_GE(running, 0);
  ASSERT_TRUE(install_kivo_command(at, "t7").ok());
  char buf[32] = {};
  EXPECT_EQ(::pread(running, buf, sizeof buf - 1, 0), 9);
  EXPECT_STREQ(buf, "old text\n");
  ::close(running);
  EXPECT_EQ(read_file(kivo / "bin/kivo"), kivo_script_text());
  EXPECT_TRUE(executable(kivo / "bin/kivo"));
}

TEST(KivoInstall, WslTerminalGetsBothScriptsMadeExecutableOnce) {
  test::WslStandin wsl;
  fs::path home = wsl.add_distro("KivoWsl");
  const Location at = Location::wsl("KivoWsl", "/p");
  ASSERT_TRUE(install_kivo_command(at, "t8").ok());
  for (const char* folder : {"bin", "bus/turns", "bus/t8/out", "bus/t8/in"})
    EXPECT_TRUE(fs::is_directory(home / ".kivo" / folder)) << folder;
  EXPECT_EQ(read_file(home / ".kivo/bin/kivo"), kivo_script_text());
  EXPECT_EQ(read_file(home / ".kivo/bin/kivo-open"), kivo_open_text());
  EXPECT_TRUE(executable(home / ".kivo/bin/kivo"));
  EXPECT_TRUE(executable(home / ".kivo/bin/kivo-open"));
  // Unchanged and already made executable: nothing runs in the distribution (it is stopped).
  wsl.stop("KivoWsl");
  EXPECT_TRUE(install_kivo_command(at, "t8").ok());
  EXPECT_TRUE(install_kivo_open(at).ok());
}

TEST(KivoInstall, StaleRequestsAndTurnFileAreDeletedRepliesStay) {
  TempDir home("kivo-stale");
  test::ScopedEnv env("HOME", home.path().string());
  const Location at = Location::local("/p");
  const fs::path bus = home / ".kivo/bus";
  write_file(bus / "t3/out/1-2.req", "op=list\n\n");
  write_file(bus / "t3/out/1-3.tmp", "op=");
  write_file(bus / "t3/in/1-1.txt", "ok\n\n");
  write_file(bus / "turns/t3.json", "{}");
  write_file(bus / "turns/t4.json", "{}");
  clear_stale_bus_files(at, "t3");
  EXPECT_TRUE(fs::is_empty(bus / "t3/out"));
  EXPECT_FALSE(fs::exists(bus / "turns/t3.json"));
  EXPECT_TRUE(fs::exists(bus / "turns/t4.json"));
  EXPECT_TRUE(fs::exists(bus / "t3/in/1-1.txt"));

  // Links among the entries go as links; a folder goes with what it holds, its links as links.
  write_file(home / "victim/keep.txt", "keep");
  fs::create_directories(bus / "t3/out/sub/deeper");
  fs::create_symlink(home / "victim", bus / "t3/out/to-folder");
  fs::create_symlink(home / "victim/keep.txt", bus / "t3/out/sub/to-file");
  fs::create_symlink(home / "victim", bus / "t3/out/sub/deeper/to-folder");
  clear_stale_bus_files(at, "t3");
  EXPECT_TRUE(fs::is_empty(bus / "t3/out"));
  EXPECT_EQ(read_file(home / "victim/keep.txt"), "keep");
}

}  // namespace
}  // namespace kivo::core
