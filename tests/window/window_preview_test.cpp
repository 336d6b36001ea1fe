// A web preview in the real kivo window on a virtual X display, driven by real input (xdotool):
// the canvas shows the page a task's server serves, a target=_blank link in it reaches the
// system's opener (a recording xdg-open) instead of opening a view, and a download in it writes
// no file. Skipped where Xvfb or xdotool is not installed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "window_screen.hpp"

// Under LeakSanitizer: Xlib and GdkPixbuf keep what they cache for the whole process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libX11\nleak:libgdk_pixbuf\nleak:libglib\nleak:libgobject\nleak:libgio\n";
}

namespace kivo::window_test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The page the task's server serves: its top half a link that asks for a new window, its bottom
// half a download, each a flat colour the test finds on the screen.
const std::string site_page =
    "<!doctype html><html><body style=\"margin:0\">"
    "<a href=\"http://example.invalid/next\" target=\"_blank\" "
    "style=\"display:block;height:50vh;background:#ff00ff\"></a>"
    "<a href=\"/file.bin\" download=\"file.bin\" "
    "style=\"display:block;height:50vh;background:#00ffff\"></a></body></html>";

// A task's development server on 127.0.0.1 at a given port (0: one the system picks): the page
// above, and the download as an attachment. Stops with the object.
class TaskServer {
 public:
  explicit TaskServer(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                 ::listen(fd_, 16) == 0;
    socklen_t len = sizeof addr;
    if (listening_ && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port_ = ntohs(addr.sin_port);
    if (listening_) thread_ = std::thread([this] { serve(); });
  }
  ~TaskServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool listening() const { return listening_; }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd c{client, POLLIN, 0};
        if (::poll(&c, 1, 2000) <= 0) break;
        const ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      const auto first = request.find(' ');
      const std::string path =
          first == std::string::npos
              ? ""
              : request.substr(first + 1, request.find(' ', first + 1) - first - 1);
      {
        std::lock_guard lock(mutex_);
        paths_.push_back(path);
      }
      std::string head, body;
      if (path == "/") {
        head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
        body = site_page;
      } else if (path == "/file.bin") {
        head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
            "Content-Disposition: attachment; filename=\"file.bin\"\r\n";
        body = std::string(4096, 'x');
      } else {
        head = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n";
      }
      const std::string reply = head + "Content-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body;
      ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }
  int fd_ = -1;
  bool listening_ = false;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
};

std::optional<fs::path> find_xdotool() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const fs::path p = fs::path(dir) / "xdotool";
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
}

// Real input on the display, through the XTEST extension.
void xdotool(const VirtualDisplay& screen, const std::string& args) {
  const std::string command = "DISPLAY=" + screen.name() + " xdotool " + args + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void click(const VirtualDisplay& screen, int x, int y) {
  xdotool(screen, "mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

struct Box {
  int left = screen_width, top = screen_height, right = -1, bottom = -1;
  long pixels = 0;
  int cx() const { return (left + right) / 2; }
  int cy() const { return (top + bottom) / 2; }
};

// The pixels of exactly one colour on the screen.
Box colour_box(const std::vector<Rgb>& pixels, Rgb c) {
  Box box;
  for (int y = 0; y < screen_height; ++y) {
    for (int x = 0; x < screen_width; ++x) {
      const Rgb& p = pixels[y * screen_width + x];
      if (p.r != c.r || p.g != c.g || p.b != c.b) continue;
      ++box.pixels;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

// Waits until at least `least` pixels of the colour are on the screen.
Box wait_for_colour(const VirtualDisplay& screen, Rgb c, long least, std::chrono::seconds limit) {
  Box box;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    box = colour_box(screenshot(screen.display()), c);
    if (box.pixels >= least) break;
    std::this_thread::sleep_for(200ms);
  }
  return box;
}

bool same(const Rgb& a, const Rgb& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// The canvas toolbar's first separator (after its three buttons that make things): a vertical
// line 18 px high, drawn in one colour (or two neighbouring columns of one colour each when it
// falls between pixels) with the toolbar's own background right above and below it; the
// toolbar's border has its rounded corners there instead. Its column and middle row.
std::optional<std::pair<int, int>> toolbar_separator(const std::vector<Rgb>& pixels,
                                                     const Painted& window) {
  const Rgb panel{18, 20, 24};
  const auto at = [&](int x, int y) { return pixels[y * screen_width + x]; };
  // The toolbar is centred on the stage, right of the sidebar: the middle of the window.
  const int width = window.right - window.left;
  for (int x = window.left + width / 4; x < window.right - width / 8; ++x) {
    int start = window.bottom - 140;
    for (int y = start + 1; y <= window.bottom; ++y) {
      if (same(at(x, y), at(x, y - 1))) continue;
      const int run = y - start;
      if (run >= 15 && run <= 21 && !same(at(x, start), panel) && start > 0 &&
          same(at(x, start - 1), panel) && same(at(x, y), panel)) {
        return {{x, start + run / 2}};
      }
      start = y;
    }
  }
  return std::nullopt;
}

// Every file below `dir` whose name is `name`.
std::vector<fs::path> files_named(const fs::path& dir, const std::string& name) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->path().filename().string().starts_with(name)) found.push_back(it->path());
  }
  return found;
}

TEST(KivoWindowPreview, LoadsATasksPageAndSendsItsNewWindowToTheBrowserAndItsDownloadNowhere) {
  const auto xvfb = find_xvfb();
  if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
  if (!find_xdotool()) GTEST_SKIP() << "xdotool is not installed";
  VirtualDisplay screen(*xvfb);
  ASSERT_NE(screen.display(), nullptr) << "Xvfb did not start";

  // A recording xdg-open first on kivo's PATH.
  TempDir tools("window-preview-bin");
  const fs::path opened = tools / "opened.txt";
  {
    std::ofstream script(tools / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << opened.string() << "'\n";
  }
  fs::permissions(tools / "xdg-open", fs::perms::owner_all);
  const std::string path =
      tools.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  WindowRun run(screen.name(), {{"PATH", path}, {"SHELL", "/bin/sh"}});

  // The board, made over the bridge of a kivo serving the same data: a project and a task.
  const fs::path shop = run.root / "shop";
  fs::create_directories(shop);
  {
    KivoProcess serve(KIVO_EXE, run.scratch, window_env(run.root.path(), std::nullopt),
                      {"--serve"});
    serve.start();
    ASSERT_TRUE(serve.wait_for_address()) << serve.err();
    const auto project =
        serve.call("add_project",
                   Json{{"path", shop.string()}, {"distro", nullptr}, {"mode", "plain"}}.dump());
    ASSERT_EQ(project.status, 200) << project.body;
    const std::string project_id = Json::parse(project.body)["id"];
    const auto task = serve.call("create_task", Json{{"input",
                                                      {{"project_id", project_id},
                                                       {"prompt", "Shop page"},
                                                       {"title", "Shop page"},
                                                       {"agent", "shell"},
                                                       {"branch", nullptr}}}}
                                                    .dump());
    ASSERT_EQ(task.status, 200) << task.body;
    EXPECT_EQ(serve.stop(), 0) << serve.err();
  }
  // The task's server listens on a port the system picks (every fresh board's first task gets
  // the same port, which another test on the machine may hold): the task takes that port.
  TaskServer site(0);
  ASSERT_TRUE(site.listening());
  {
    const fs::path state_file = run.root / "data" / "state.json";
    Json state = Json::parse(bridge_test::slurp(state_file));
    state["tasks"][0]["port"] = site.port();
    std::ofstream(state_file) << state.dump(2);
  }

  run.kivo->start();
  fs::path shot;
  const Painted window = wait_for_window(run, screen, shot);
  ASSERT_GT(window.text, 300) << shot << run.kivo->err();

  // Into the page, then canvas mode (tabs, lanes, canvas) with a shell open.
  click(screen, window.left + (window.right - window.left) * 2 / 3, window.top + 300);
  xdotool(screen, "key ctrl+shift+l");
  xdotool(screen, "key ctrl+shift+l");
  xdotool(screen, "key ctrl+shift+t");
  std::optional<std::pair<int, int>> separator;
  std::vector<Rgb> pixels;
  // Found twice in a row at the same place: the toolbar has finished rising into place.
  for (int i = 0; i < 75; ++i) {
    std::this_thread::sleep_for(200ms);
    pixels = screenshot(screen.display());
    const auto found = toolbar_separator(pixels, window);
    if (found && found == separator) break;
    separator = found;
  }
  if (!separator) save_png(pixels, shot);
  ASSERT_TRUE(separator) << "no canvas toolbar: " << shot;

  // The toolbar's "Preview" button lies just left of the separator: a preview of the task's
  // port, which is probed and then shows the page.
  click(screen, separator->first - 40, separator->second);
  const Box out = wait_for_colour(screen, {255, 0, 255}, 2000, 20s);
  if (out.pixels < 2000) save_png(screenshot(screen.display()), shot);
  ASSERT_GE(out.pixels, 2000) << "the preview did not load: " << shot;
  const Box get = colour_box(screenshot(screen.display()), {0, 255, 255});
  ASSERT_GE(get.pixels, 2000);

  // The link that asks for a new window: its address reaches the opener; no view opens.
  click(screen, out.cx(), out.cy());
  std::string asked;
  for (int i = 0; i < 100 && asked.empty(); ++i) {
    std::this_thread::sleep_for(100ms);
    asked = bridge_test::slurp(opened);
  }
  EXPECT_EQ(asked, "http://example.invalid/next\n");

  // The download: nothing is written anywhere kivo's web view could put it, and the preview
  // still shows its page.
  click(screen, get.cx(), get.cy());
  std::this_thread::sleep_for(3s);
  for (const fs::path& dir :
       {run.root / "home", run.root / "xdg-data", run.root / "data", run.root / "scratch", shop}) {
    EXPECT_EQ(files_named(dir, "file.bin"), std::vector<fs::path>{}) << dir;
  }
  EXPECT_GE(colour_box(screenshot(screen.display()), {255, 0, 255}).pixels, 2000);
  EXPECT_EQ(bridge_test::slurp(opened), "http://example.invalid/next\n") << "opened once";
  const auto served = site.paths();
  EXPECT_NE(std::find(served.begin(), served.end(), "/"), served.end());

  const auto children = descendants(run.kivo->pid());
  const Window view = window_of(screen.display(), run.kivo->pid());
  ASSERT_NE(view, 0u);
  send_close_request(screen.display(), view);
  expect_all_ended(run, children);
}

}  // namespace
}  // namespace kivo::window_test
