// The status watcher running for real: stand-in agents in real terminals writing their status
// files, the watcher's own thread, and notifications through libnotify to a stand-in
// notification service on a private session bus.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/notifier.hpp"
#include "app/status_watcher.hpp"
#include "kivo/core/board/state_store.hpp"
#include "kivo/core/tasks/columns.hpp"
#include "kivo/core/tasks/paths.hpp"
#include "terminal_fixture.hpp"

namespace kivo::desktop::test {
namespace {

// A child program whose first line of output is read; killed and reaped when it goes.
class Child {
 public:
  // If the pipe cannot be made, the object keeps pid -1 and no stream; first_line then returns an
  // empty string and stop does nothing.
  explicit Child(std::vector<std::string> argv) {
    // Index 0 is the read end kept by the parent, index 1 the write end that becomes the child's
    // standard output.
    int out[2];
    // Close-on-exec keeps both ends out of programs started later. The copy that dup2 makes on
    // descriptor 1 does not carry the flag, so the child's output survives its exec.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(out[1], 1);
      // The pointers refer to the strings in `argv`, which live as long as the constructor runs,
      // and execvp needs the null entry at the end.
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent's write end is closed by now, so the child's side holds the pipe open and reading
    // meets the end of file once the child is gone.
    out_ = ::fdopen(out[0], "r");
  }
  // A copy would signal and reap the same pid a second time and close the same stream twice.
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  // The first line of output without its line end; empty when the program ended first.
  std::string first_line() {
    // Reading blocks until a line or the end of the output arrives. A line longer than 1023
    // characters comes back cut off.
    char buf[1024];
    if (out_ == nullptr || std::fgets(buf, sizeof buf, out_) == nullptr) return {};
    std::string line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
  }
  void stop() {
    // The test for a positive pid matters: kill with -1 would signal every process this user may
    // signal. Resetting both members lets the destructor run after an explicit stop without
    // effect.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (out_ != nullptr) std::fclose(out_);
    out_ = nullptr;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

// One private session bus for the whole test program, with the stand-in service on it.
class SessionBus : public ::testing::Environment {
 public:
  void SetUp() override {
    // The order is bus, address, environment variable, service, since each step needs the one
    // before. With --nofork the daemon stays the direct child, so the pid held by Child is the one
    // to stop.
    bus_.emplace(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                          "--print-address",
                                          "--address=unix:path=" + (dir_ / "bus").string()});
    const std::string address = bus_->first_line();
    ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    start_service();
  }
  void TearDown() override {
    // The process's shared connection would end the program when the bus goes.
    if (GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      // GIO hands out one shared connection per bus, so the flag set here applies to the
      // connection other code in this process uses; the unref gives back only the reference taken
      // by this call.
      g_dbus_connection_set_exit_on_close(c, FALSE);
      g_object_unref(c);
    }
    // The service goes first, while the bus it is connected to still runs.
    service_.reset();
    bus_.reset();
  }

  void start_service() {
    service_.emplace(std::vector<std::string>{KIVO_NOTIFICATION_STANDIN, record().string()});
    // Waiting for the "ready" line keeps a test from sending a notification before the service can
    // receive it.
    ASSERT_EQ(service_->first_line(), "ready");
  }
  void stop_service() { service_.reset(); }

  std::filesystem::path record() const { return dir_ / "notifications.txt"; }
  std::vector<std::string> shown() const {
    // The file is read afresh at each call, one line per notification. A missing file, as after
    // clear, gives an empty list.
    std::ifstream in(record());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  void clear() const { std::filesystem::remove(record()); }

 private:
  // Declared first and so destroyed last: the bus socket and the service's record both lie in this
  // folder.
  kivo::test::TempDir dir_{"session-bus"};
  std::optional<Child> bus_;
  std::optional<Child> service_;
};

SessionBus* bus = nullptr;

// Registration happens during static initialization, before the tests run. GoogleTest owns the
// environment and deletes it, so `bus` is a plain pointer that must not be deleted here.
[[maybe_unused]] const auto* registered = ::testing::AddGlobalTestEnvironment(bus = new SessionBus);

TEST(DesktopNotifier, ReachesTheNotificationServiceWithTitleAndBody) {
  bus->clear();
  desktop_notifier()->show("Kivo", "Fix login is done");
  // The service writes its record in another process, so the result is polled for and not read
  // right after show.
  EXPECT_TRUE(eventually([] { return bus->shown().size() == 1; }));
  EXPECT_EQ(bus->shown(), std::vector<std::string>{"Kivo\tFix login is done"});
}

// Looks through this process's own memory map, where a shared library appears under its file name
// once it has been loaded.
bool libnotify_mapped() {
  std::ifstream in("/proc/self/maps");
  const std::string maps((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return maps.find("libnotify.so") != std::string::npos;
}

TEST(DesktopNotifier, LoadsLibnotifyOnlyAtTheFirstNotification) {
  // CTest runs each case in a process of its own; a whole run of this program may have shown one.
  if (libnotify_mapped()) GTEST_SKIP() << "an earlier test of this process loaded libnotify";
  bus->clear();
  auto notifier = desktop_notifier();
  EXPECT_FALSE(libnotify_mapped()) << "made without a notification, the notifier loaded libnotify";
  // The library must be mapped when show returns, so the next check needs no polling.
  notifier->show("Kivo", "first");
  EXPECT_TRUE(libnotify_mapped());
  notifier->show("Kivo", "second");
  EXPECT_TRUE(eventually([] { return bus->shown().size() == 2; }));
  EXPECT_EQ(bus->shown(), (std::vector<std::string>{"Kivo\tfirst", "Kivo\tsecond"}));
}

TEST(DesktopNotifier, WithoutAServiceTheFailureIsDropped) {
  bus->clear();
  bus->stop_service();
  // The same notifier is used before and after the restart, so a failed attempt must not leave it
  // unusable.
  auto notifier = desktop_notifier();
  notifier->show("Kivo", "nobody hears this");
  // The later tests share this bus and also need the service back.
  bus->start_service();
  notifier->show("Kivo", "this one is heard");
  EXPECT_TRUE(eventually([] { return !bus->shown().empty(); }));
  // The exact list shows that the first message was neither kept nor sent again once a service was
  // there.
  EXPECT_EQ(bus->shown(), std::vector<std::string>{"Kivo\tthis one is heard"});
}

core::Task task(std::string id, std::string title, std::string column, bool pinned) {
  core::Task t;
  t.id = std::move(id);
  t.project_id = "p1";
  t.title = std::move(title);
  t.agent = core::Agent::codex;
  t.started = true;
  t.column = std::move(column);
  t.pinned = pinned;
  return t;
}

std::string quote(const std::string& text) {
  return core::sh_quote(core::Location::local("/"), text);
}

// A stand-in agent: works a little, writes `first` whole into its status file, and once `go`
// exists writes `second`; then stays open.
core::AgentLaunch agent(const std::filesystem::path& status, const std::string& first,
                        const std::filesystem::path& go, const std::string& second) {
  const std::string s = quote(status.string());
  // The word goes to a second file that is then renamed over the status file. A rename within one
  // folder is atomic, so the watcher cannot read a half-written word.
  const std::string tmp = quote(status.string() + ".tmp");
  std::ostringstream script;
  // `first` and `second` go into the script unquoted and as printf's format, so they must be plain
  // words. The final sleep keeps the terminal's program alive while the watcher works.
  script << "printf 'thinking\\n'; sleep 0.3; printf " << first << " > " << tmp << " && mv " << tmp
         << " " << s << "; printf 'Proceed?\\n'; while [ ! -e " << quote(go.string())
         << " ]; do sleep 0.05; done; printf " << second << " > " << tmp << " && mv " << tmp << " "
         << s << "; printf 'finished\\n'; sleep 30";
  return sh(script.str());
}

TEST(StatusWatcherLive, CardsFollowTheirAgentsAndTheUserIsToldOnlyWhileUnfocused) {
  bus->clear();
  TerminalFixture f;
  {
    // The board's lock is held for this block only; the watcher takes the same lock when it moves
    // a card.
    auto board = f.app().board.lock();
    core::Project p;
    p.id = "p1";
    p.location = core::Location::local(f.dir().string());
    board->projects.push_back(p);
    board->tasks.push_back(task("asks", "Ask me", "progress", false));
    board->tasks.push_back(task("pinned", "Pinned one", "backlog", true));
  }
  f.app().english.store(true);
  f.handle().focused = false;
  const auto status_dir = f.dir() / "status";
  std::filesystem::create_directories(status_dir);
  const auto go = f.dir() / "go";
  // The pinned agent writes "done" both times, so its second write changes no status; "asks" goes
  // from "waiting" to "done".
  for (const auto& [id, first, second] :
       {std::tuple{"asks", "waiting", "done"}, std::tuple{"pinned", "done", "done"}}) {
    auto started =
        f.start("term-" + std::string(id), agent(status_dir / id, first, go, second), id, true);
    ASSERT_TRUE(started.status) << started.status.error();
    // As opening a task's terminal registers it.
    std::lock_guard lock(f.app().status_files.mutex);
    f.app().status_files.value[id] = status_dir / id;
  }
  // Started last, so that the watcher's first pass already finds the tasks, terminals and status
  // files.
  ASSERT_TRUE(f.app().start_services());

  auto column_of = [&](const std::string& id) {
    // Locked anew for each call and the result copied out, so the watcher can take the board
    // between two looks.
    auto board = f.app().board.lock();
    for (const auto& t : board->tasks)
      if (t.id == id) return std::pair{t.column, t.pinned};
    return std::pair{std::string(), false};
  };
  EXPECT_TRUE(f.wait_event("task-status", status_event("asks", "waiting")));
  auto moved_to = [&](const std::string& id, const std::string& column) {
    for (const auto& e : f.events("task-column"))
      if (e["task_id"] == id && e["column"] == column) return true;
    return false;
  };
  EXPECT_TRUE(eventually([&] { return moved_to("asks", "waiting"); }));
  EXPECT_EQ(column_of("asks"), (std::pair{std::string("waiting"), false}));
  EXPECT_TRUE(f.wait_event("task-status", status_event("pinned", "done")));
  // An unpinned card would move to review on "done"; the pin holds this one in backlog, while its
  // status is still sent and notified.
  EXPECT_EQ(column_of("pinned"), (std::pair{std::string("backlog"), true}));
  EXPECT_TRUE(eventually([] { return bus->shown().size() == 2; }));
  EXPECT_FALSE(moved_to("pinned", "review"));

  // The user comes back to the window; the agent finishes.
  f.handle().focused = true;
  // Creating the file releases the waiting agents. The focus was set before this, so the "done"
  // that follows must bring no third notification.
  std::ofstream(go) << "";
  EXPECT_TRUE(f.wait_event("task-status", status_event("asks", "done")));
  EXPECT_TRUE(eventually([&] { return moved_to("asks", "review"); }));
  // Stopped before the record and the state file are read, so that no pass is still at work on
  // them.
  f.app().status_watcher.stop();

  auto shown = bus->shown();
  // The two agents run side by side and may report in either order.
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{"Kivo\tAsk me is waiting for you",
                                             "Kivo\tPinned one is done"}));
  // What the watcher moved is in the state file.
  core::StateFile file(f.state_path());
  const auto saved = core::load_state(file);
  for (const auto& t : saved.tasks) {
    if (t.id == "asks") EXPECT_EQ(t.column, "review");
    if (t.id == "pinned") EXPECT_TRUE(t.pinned);
  }
}

}  // namespace
}  // namespace kivo::desktop::test
