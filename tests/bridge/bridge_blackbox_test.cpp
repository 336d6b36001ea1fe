// Black-box tests of the real `kivo --serve`: its address, the state snapshot, the board
// commands as seen in state.json, restarts, the single instance, the bridge's refusals and
// malformed calls.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "kivo/core/board/state_json.hpp"
#include "kivo_test/kivo_process.hpp"
#include "kivo_test/temp_dir.hpp"

namespace kivo::bridge_test {
namespace {

using Json = nlohmann::ordered_json;
using kivo::test::read_file;
using kivo::test::TempDir;
using kivo::test::write_file;

// A hermetic run: its own data folder through KIVO_DATA_DIR, and its own HOME, runtime and data
// homes so nothing of the user's is touched.
struct Sandbox {
  TempDir root{"bridge"};
  std::filesystem::path data = root / "data";
  std::filesystem::path scratch = root / "scratch";
  std::filesystem::path runtime = root / "runtime";
  std::filesystem::path home = root / "home";
  std::filesystem::path xdg_data = root / "xdg-data";

  Sandbox() {
    for (const auto& d : {scratch, runtime, home, xdg_data}) std::filesystem::create_directories(d);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  }

  std::map<std::string, std::optional<std::string>> env(bool with_override = true) const {
    std::map<std::string, std::optional<std::string>> e = {
        {"XDG_RUNTIME_DIR", runtime.string()},
        {"XDG_DATA_HOME", xdg_data.string()},
        {"HOME", home.string()},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"KIVO_DATA_DIR", std::nullopt},
    };
    if (with_override) e["KIVO_DATA_DIR"] = data.string();
    return e;
  }

  std::unique_ptr<KivoProcess> start(bool with_override = true,
                                     std::vector<std::string> args = {"--serve"}) const {
    auto p = std::make_unique<KivoProcess>(KIVO_EXE, scratch, env(with_override), std::move(args));
    p->start();
    return p;
  }
};

Json ok_json(const HttpReply& r) {
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? Json::parse(r.body) : Json();
}

core::AppState one_project_state() {
  core::AppState s;
  core::Project p;
  p.id = "p1";
  p.name = "app";
  p.location = core::Location::local("/src/app");
  p.base_branch = "main";
  core::Project q = p;
  q.id = "p2";
  q.name = "other";
  q.location = core::Location::wsl("Ubuntu", "/home/me/other");
  s.projects = {p, q};
  core::Task t;
  t.id = "t1";
  t.project_id = "p1";
  t.title = "first";
  t.column = "waiting";
  t.draft = core::Draft{};
  core::Task u = t;
  u.id = "t2";
  u.project_id = "p2";
  u.draft.reset();
  u.column = "progress";
  s.tasks = {t, u};
  s.links = {{"l1", "t1", "t2"}};
  return s;
}

TEST(KivoServe, PrintsItsAddressAndAnswersTheTenKeysInOrder) {
  Sandbox box;
  auto kivo = box.start();
  ASSERT_TRUE(kivo->wait_for_address()) << kivo->err();
  EXPECT_TRUE(kivo->address().starts_with("http://127.0.0.1:")) << kivo->address();
  EXPECT_EQ(kivo->token().size(), 64u);
  EXPECT_EQ(kivo->out(), kivo->address() + "\n") << "one line on standard output";
  const Json state = ok_json(kivo->call("get_state"));
  std::vector<std::string> keys;
  for (auto it = state.begin(); it != state.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"projects", "tasks", "statuses", "distros", "settings",
                                      "links", "handles", "links_paused", "packaged", "platform"}));
  EXPECT_EQ(state["platform"], "linux");
  EXPECT_EQ(state["distros"], Json::array());
  EXPECT_FALSE(std::filesystem::exists(box.data / "state.json")) << "nothing saved yet";
  EXPECT_EQ(kivo->stop(), 0) << kivo->err();
}

TEST(KivoServe, TheFirstSaveWritesTheDefaultStateInTheWritersExactForm) {
  Sandbox box;
  auto kivo = box.start();
  ASSERT_TRUE(kivo->wait_for_address()) << kivo->err();
  EXPECT_EQ(ok_json(kivo->call("save_settings", R"({"settings":{}})")), Json(nullptr));
  EXPECT_EQ(read_file(box.data / "state.json"),
            read_file(std::filesystem::path(KIVO_SOURCE_DIR) /
                      "libs/core/tests/board/golden/default_state.json"));
}

TEST(KivoServe, BoardCommandsChangeStateJsonAndARestartShowsTheSameBoard) {
  Sandbox box;
  core::AppState expected = one_project_state();
  write_file(box.data / "state.json", core::write_app_state(expected));
  // Leftovers of earlier versions are deleted at start.
  write_file(box.data / "running", "");
  write_file(box.data / "last-close.txt", "x");
  auto kivo = box.start();
  ASSERT_TRUE(kivo->wait_for_address()) << kivo->err();
  EXPECT_FALSE(std::filesystem::exists(box.data / "running"));
  EXPECT_FALSE(std::filesystem::exists(box.data / "last-close.txt"));

  ASSERT_EQ(ok_json(kivo->call(
                "save_settings",
                R"({"settings":{"language":"en","term_font_size":15,"default_agent":"codex"}})")),
            Json(nullptr));
  expected.settings.language = "en";
  expected.settings.term_font_size = 15;
  expected.settings.default_agent = core::Agent::codex;
  EXPECT_EQ(read_file(box.data / "state.json"), core::write_app_state(expected));

  const Json project = ok_json(kivo->call("board_set_columns", R"({"projectId":"p1","columns":[
      {"id":"backlog","name":"","color":"#111","rule":"note"},
      {"id":"progress","name":"Fazendo","color":"#222","rule":"working"},
      {"id":"done","name":"","color":"#333","rule":"done"}]})"));
  const std::string saved_after_columns = read_file(box.data / "state.json");
  auto read = core::read_app_state(saved_after_columns);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(project, core::to_json(read->projects[0]));
  EXPECT_EQ(read->tasks[0].column, "backlog") << "the draft left the deleted column";
  expected.projects[0].board.columns = read->projects[0].board.columns;
  expected.tasks[0].column = "backlog";
  expected.tasks[0].column_since = read->tasks[0].column_since;
  EXPECT_EQ(saved_after_columns, core::write_app_state(expected));

  ASSERT_EQ(ok_json(kivo->call("remove_project", R"({"projectId":"p2"})")), Json(nullptr));
  expected.projects.pop_back();
  expected.tasks.pop_back();
  expected.links.clear();
  EXPECT_EQ(read_file(box.data / "state.json"), core::write_app_state(expected));
  const Json before = ok_json(kivo->call("get_state"));
  ASSERT_EQ(kivo->stop(), 0) << kivo->err();

  auto again = box.start();
  ASSERT_TRUE(again->wait_for_address()) << again->err();
  EXPECT_EQ(ok_json(again->call("get_state")), before);
  EXPECT_EQ(again->port(), kivo->port()) << "the port is remembered";
  EXPECT_EQ(read_file(box.data / "state.json"), core::write_app_state(expected)) << "unchanged";
}

TEST(KivoServe, ASecondStartWithoutTheOverrideLeavesTheFirstRunningAndUnchanged) {
  Sandbox box;
  auto first = box.start(/*with_override=*/false);
  ASSERT_TRUE(first->wait_for_address()) << first->err();
  ASSERT_EQ(ok_json(first->call("save_settings", R"({"settings":{"ui_font":"Mono"}})")),
            Json(nullptr));
  const auto state_path = box.xdg_data / "dev.kivo.desktop" / "state.json";
  const std::string saved = read_file(state_path);

  auto second = box.start(/*with_override=*/false);
  ASSERT_TRUE(second->wait_exit(std::chrono::seconds(30))) << "the second start ends by itself";
  EXPECT_EQ(second->exit_status(), 0) << second->err();
  EXPECT_EQ(second->out(), "") << "it shows nothing new";

  EXPECT_FALSE(first->exited());
  EXPECT_EQ(ok_json(first->call("get_state"))["settings"]["ui_font"], "Mono");
  EXPECT_EQ(read_file(state_path), saved);
  // With the override a second instance starts beside it.
  auto third = box.start(/*with_override=*/true);
  EXPECT_TRUE(third->wait_for_address()) << third->err();
  EXPECT_NE(third->port(), first->port());
}

TEST(KivoServe, CallsWithoutTheTokenOrFromAForeignHostOrOriginAre403AndChangeNothing) {
  Sandbox box;
  auto kivo = box.start();
  ASSERT_TRUE(kivo->wait_for_address()) << kivo->err();
  const std::string body = R"({"settings":{"language":"en"}})";
  const std::string own_host = "127.0.0.1:" + std::to_string(kivo->port());
  std::string wrong_token = kivo->token();
  wrong_token[0] = wrong_token[0] == 'a' ? 'b' : 'a';
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const std::pair<const char*, Headers> cases[] = {
      {"no token", {{"Content-Type", "application/json"}}},
      {"wrong token", {{"X-Kivo-Token", wrong_token}}},
      {"short token", {{"X-Kivo-Token", kivo->token().substr(0, 10)}}},
      {"foreign host",
       {{"X-Kivo-Token", kivo->token()}, {"Host", "evil.test:" + std::to_string(kivo->port())}}},
      {"other port", {{"X-Kivo-Token", kivo->token()}, {"Host", "127.0.0.1:1"}}},
      {"foreign origin", {{"X-Kivo-Token", kivo->token()}, {"Origin", "http://evil.test"}}},
      {"origin of another port",
       {{"X-Kivo-Token", kivo->token()}, {"Origin", "http://127.0.0.1:1"}}},
  };
  for (const auto& [what, headers] : cases) {
    auto r = http_request(kivo->port(), "POST", "/ipc/save_settings", headers, body);
    EXPECT_EQ(r.status, 403) << what;
    EXPECT_EQ(r.body.find(kivo->token()), std::string::npos) << what;
  }
  EXPECT_FALSE(std::filesystem::exists(box.data / "state.json"));
  EXPECT_EQ(ok_json(kivo->call("get_state"))["settings"]["language"], "auto");
  // The page's own origin passes.
  auto own =
      http_request(kivo->port(), "POST", "/ipc/save_settings",
                   {{"X-Kivo-Token", kivo->token()}, {"Origin", "http://" + own_host}}, body);
  EXPECT_EQ(own.status, 200) << own.body;
}

// The soft limit of open descriptors in /proc/<pid>/limits.
std::pair<std::string, std::string> descriptor_limits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream words(line.substr(std::string("Max open files").size()));
    std::string soft, hard;
    words >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

TEST(KivoServe, ThousandsOfIdleConnectionsFromAnotherProgramNeitherBlockCallsNorPileUp) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 1500) GTEST_SKIP() << "this machine allows too few descriptors";
  // Started with the usual soft limit of 1,024, kivo raises its own to the hard limit.
  rlimit usual = saved;
  usual.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &usual), 0);
  Sandbox box;
  auto kivo = box.start();
  rlimit mine = saved;
  mine.rlim_cur = saved.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &mine), 0);
  ASSERT_TRUE(kivo->wait_for_address()) << kivo->err();
  const auto [soft, hard] = descriptor_limits(kivo->pid());
  EXPECT_EQ(soft, hard);
  EXPECT_EQ(hard, std::to_string(saved.rlim_max));

  std::vector<int> idle;
  for (int i = 0; i < 1100; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kivo->port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    idle.push_back(fd);
  }
  EXPECT_EQ(ok_json(kivo->call("get_state"))["platform"], "linux");
  // The connections that never sent a token are closed past a cap instead of piling up.
  std::size_t open = 0;
  for (int i = 0; i < 500; ++i) {
    open = static_cast<std::size_t>(std::distance(
        std::filesystem::directory_iterator("/proc/" + std::to_string(kivo->pid()) + "/fd"),
        std::filesystem::directory_iterator()));
    if (open < 300) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LT(open, 300u);
  for (int fd : idle) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(ok_json(kivo->call("get_state"))["platform"], "linux");
  EXPECT_EQ(kivo->stop(), 0) << kivo->err();
}

TEST(KivoServe, AnImageWrittenPastTheFileSizeLimitFailsLeavesNoFileAndKivoRunsOn) {
  Sandbox box;
  write_file(box.data / "state.json", core::write_app_state(one_project_state()));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 1 << 20;
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < small.rlim_cur)
    small.rlim_cur = saved.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto kivo = box.start();  // the limit is kivo's from its start
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_TRUE(kivo->wait_for_address()) << kivo->err();

  const std::filesystem::path paste = box.home / ".kivo/paste";
  const auto cut = kivo->call_raw("paste_image", std::string(small.rlim_cur + 4096, 'i'),
                                  {{"x-project", "p1"}, {"x-ext", "png"}});
  EXPECT_EQ(cut.status, 400);
  EXPECT_EQ(Json::parse(cut.body), "não deu para salvar a imagem: File too large (os error 27)");
  ASSERT_TRUE(std::filesystem::is_directory(paste));
  EXPECT_TRUE(std::filesystem::is_empty(paste)) << "the cut file was removed";

  const auto whole =
      kivo->call_raw("paste_image", "small image", {{"x-project", "p1"}, {"x-ext", "webp"}});
  const Json path = ok_json(whole);
  ASSERT_TRUE(path.is_string());
  EXPECT_TRUE(path.get<std::string>().starts_with((paste / "image-").string())) << path;
  EXPECT_EQ(read_file(path.get<std::string>()), "small image");
  EXPECT_EQ(kivo->stop(), 0) << kivo->err();
}

TEST(KivoServe, MalformedCallsGetTheirTextsAndNeverCrashIt) {
  Sandbox box;
  auto kivo = box.start();
  ASSERT_TRUE(kivo->wait_for_address()) << kivo->err();
  struct Case {
    const char* command;
    std::string body;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {"task_move", R"({"taskId":"t"})", 400,
       "invalid args `columnId` for command `task_move`: command task_move missing required key "
       "columnId"},
      {"task_move", R"({"taskId":"t","columnId":null})", 400,
       "invalid args `columnId` for command `task_move`: invalid type: null, expected a string"},
      {"pty_resize", R"({"id":"x","cols":70000,"rows":1})", 400,
       "invalid args `cols` for command `pty_resize`: invalid value: integer `70000`, expected "
       "u16"},
      {"pty_write", R"({"id":"x","data":"ls"})", 400, "terminal x is not open"},
      {"pty_kill", R"({"id":"x"})", 200, ""},
      {"open_url", R"({"url":"file:///etc/passwd"})", 400, "endereço inválido"},
      {"set_language", R"({"lang":"en"})", 200, ""},
      {"crash_report", "{}", 200, ""},
      {"md_list ", "{}", 404, "Command md_list  not found"},
      {"aaaaaaaaaaaaaaaaaaaa", "{}", 404, "Command aaaaaaaaaaaaaaaaaaaa not found"},
      {"remove_project", "not json at all", 400,
       "invalid args for command `remove_project`: expected a JSON object of arguments"},
      {"remove_project", "[1,2]", 400,
       "invalid args for command `remove_project`: expected a JSON object of arguments"},
      {"save_settings", R"({"settings":{"default_agent":"agy"}})", 400, ""},
      {"task_start", R"({"taskId":"t","existingBranch":false,"installDeps":false})", 400,
       "tarefa não encontrada"},
      {"create_task", R"({"input":{"project_id":"p","prompt":"x"}})", 400,
       "invalid args `input` for command `create_task`: missing field `agent`"},
      // A key given twice is refused, not merged: inside an argument and at the top.
      {"create_task",
       R"({"input":{"project_id":"p","prompt":"a","prompt":"b","agent":"codex","draft":true}})",
       400, "invalid args `input` for command `create_task`: duplicate field `prompt`"},
      {"task_move", R"({"taskId":"t","columnId":"a","taskId":"u"})", 400,
       "invalid args `taskId` for command `task_move`: duplicate field `taskId`"},
      {"pty_kill", R"({"id":"x","id":"x"})", 400,
       "invalid args `id` for command `pty_kill`: duplicate field `id`"},
      {"pty_write", R"({"id":"x","data":")" + std::string(4u << 20, 'a') + R"("})", 400,
       "terminal x is not open"},
  };
  for (const auto& c : cases) {
    auto r = kivo->call(c.command, c.body);
    EXPECT_EQ(r.status, c.status) << c.command << " " << r.body.substr(0, 200);
    if (!c.text.empty()) {
      EXPECT_EQ(r.body, Json(c.text).dump()) << c.command;
    }
    if (c.status == 200) {
      EXPECT_EQ(r.body, "null") << c.command;
    }
  }
  // A JSON body above 11 MiB runs nothing (raw bodies may take 32 MiB).
  auto huge = kivo->call("save_settings", std::string(12u << 20, ' '));
  EXPECT_EQ(huge.status, 413);
  EXPECT_FALSE(kivo->exited());
  EXPECT_EQ(ok_json(kivo->call("get_state"))["platform"], "linux");
  EXPECT_FALSE(std::filesystem::exists(box.data / "state.json"));
  EXPECT_EQ(kivo->stop(), 0) << kivo->err();
}

TEST(KivoServe, ConcurrentChangesAreSerialisedAndTheFileAlwaysMatchesTheBoard) {
  Sandbox box;
  write_file(box.data / "state.json", core::write_app_state(one_project_state()));
  auto kivo = box.start();
  ASSERT_TRUE(kivo->wait_for_address()) << kivo->err();
  std::vector<std::thread> callers;
  std::atomic<int> failures{0};
  for (int c = 0; c < 8; ++c) {
    callers.emplace_back([&, c] {
      for (int round = 0; round < 10; ++round) {
        const std::string font = "font-" + std::to_string(c) + "-" + std::to_string(round);
        auto r = kivo->call("save_settings", R"({"settings":{"ui_font":")" + font + R"("}})");
        const std::string color = c % 2 ? "#abc" : "#def";
        auto s = kivo->call("board_set_columns",
                            R"({"projectId":"p1","columns":[{"id":"backlog","name":"","color":")" +
                                color + R"(","rule":"note"},{"id":"c)" + std::to_string(c) +
                                R"(","name":"x","color":"#123"}]})");
        if (r.status != 200 || s.status != 200) ++failures;
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(failures.load(), 0);
  // The file on disk is the board the last change left, whole.
  const std::string saved = read_file(box.data / "state.json");
  auto read = core::read_app_state(saved);
  ASSERT_TRUE(read.ok()) << read.error();
  const Json live = ok_json(kivo->call("get_state"));
  EXPECT_EQ(live["settings"], core::to_json(read->settings));
  EXPECT_EQ(live["projects"][0], core::to_json(read->projects[0]));
  EXPECT_EQ(saved, core::write_app_state(*read));
  EXPECT_FALSE(std::filesystem::exists(box.data / "state.json.tmp"));
}

TEST(KivoServe, TheTokenAppearsInNoLogOrFile) {
  Sandbox box;
  auto kivo = box.start();
  ASSERT_TRUE(kivo->wait_for_address()) << kivo->err();
  kivo->call("save_settings", R"({"settings":{}})");
  http_request(kivo->port(), "POST", "/ipc/get_state", {{"X-Kivo-Token", "nope"}}, "{}");
  http_request(kivo->port(), "GET", "/ws?t=bad", {}, "");
  const std::string token = kivo->token();
  ASSERT_EQ(kivo->stop(), 0);
  EXPECT_EQ(kivo->err().find(token), std::string::npos);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(box.root.path())) {
    if (!entry.is_regular_file() || entry.path().string().ends_with(".out")) continue;
    EXPECT_EQ(read_file(entry.path()).find(token), std::string::npos) << entry.path();
  }
}

TEST(KivoServe, WithoutDisplayOrServeItSaysSoAndServes) {
  Sandbox box;
  auto kivo = box.start(true, {});
  ASSERT_TRUE(kivo->wait_for_address()) << kivo->err();
  EXPECT_NE(kivo->err().find("no display"), std::string::npos) << kivo->err();
  EXPECT_EQ(ok_json(kivo->call("get_state"))["platform"], "linux");
  EXPECT_EQ(kivo->stop(SIGINT), 0) << "SIGINT is the exit event too";
}

TEST(KivoServe, ServesEveryFileOfTheEmbeddedPageByItsPath) {
  // The folder the page was embedded from: the page's build, or the stand-in page.
  const std::filesystem::path dist = KIVO_PAGE_DIST;
  Sandbox box;
  auto kivo = box.start();
  ASSERT_TRUE(kivo->wait_for_address()) << kivo->err();
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string path = "/" + std::filesystem::relative(entry.path(), dist).generic_string();
    HttpReply reply = http_request(kivo->port(), "GET", path, {}, "");
    EXPECT_EQ(reply.status, 200) << path;
    EXPECT_TRUE(reply.body == read_file(entry.path())) << path << " differs from its built file";
    EXPECT_FALSE(reply.headers["content-type"].empty()) << path;
    EXPECT_NE(reply.headers["content-security-policy"].find("default-src 'self'"),
              std::string::npos);
    // A browser that takes Brotli gets the stored stream.
    HttpReply br = http_request(kivo->port(), "GET", path, {{"Accept-Encoding", "gzip, br"}}, "");
    EXPECT_EQ(br.headers["content-encoding"], "br") << path;
  }
  EXPECT_GT(files, 0);
  HttpReply root = http_request(kivo->port(), "GET", "/", {}, "");
  EXPECT_EQ(root.body, read_file(dist / "index.html"));
  EXPECT_EQ(root.headers["cache-control"], "no-cache");
  EXPECT_EQ(http_request(kivo->port(), "GET", "/assets/none.js", {}, "").status, 404);
  EXPECT_EQ(kivo->stop(), 0);
}

}  // namespace
}  // namespace kivo::bridge_test
