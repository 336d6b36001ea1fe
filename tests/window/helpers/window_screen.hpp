// Reading a kivo window on the virtual display: the screen's pixels (and PNG copies of them),
// the window of a process, the system's close request, the processes below kivo, and a kivo run
// with a window in a folder of its own. Include it after every other header (Xlib's macros).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "kivo_test/kivo_process.hpp"
#include "kivo_test/temp_dir.hpp"
#include "virtual_display.hpp"
#include "window_env.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace kivo::window_test {

namespace fs = std::filesystem;
using bridge_test::KivoProcess;
using kivo::test::TempDir;

using kivo::test::find_xvfb;
using kivo::test::screen_height;
using kivo::test::screen_width;
using kivo::test::VirtualDisplay;

struct Rgb {
  unsigned char r, g, b;
};

// The whole screen, read back from the X server.
inline std::vector<Rgb> screenshot(Display* display) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, screen_width, screen_height,
                            AllPlanes, ZPixmap);
  std::vector<Rgb> pixels;
  if (image == nullptr) return pixels;
  pixels.reserve(screen_width * screen_height);
  for (int y = 0; y < screen_height; ++y) {
    for (int x = 0; x < screen_width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      pixels.push_back(Rgb{static_cast<unsigned char>((p >> 16) & 0xff),
                           static_cast<unsigned char>((p >> 8) & 0xff),
                           static_cast<unsigned char>(p & 0xff)});
    }
  }
  XDestroyImage(image);
  return pixels;
}

inline void save_png(const std::vector<Rgb>& pixels, const fs::path& file) {
  std::vector<unsigned char> bytes;
  for (const auto& p : pixels) bytes.insert(bytes.end(), {p.r, p.g, p.b});
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(bytes.data(), GDK_COLORSPACE_RGB, FALSE, 8, screen_width,
                               screen_height, screen_width * 3, nullptr, nullptr);
  gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
}

// What the screen shows of the window: the area in the page's background colour (#0e1013, the
// colour the window shows before the page paints and the page's own) and, inside its bounds,
// the light pixels of the page's text.
struct Painted {
  long background = 0;
  long text = 0;
  int left = screen_width, top = screen_height, right = -1, bottom = -1;
};

inline Painted look_at(const std::vector<Rgb>& pixels) {
  Painted seen;
  for (int y = 0; y < screen_height; ++y) {
    for (int x = 0; x < screen_width; ++x) {
      const Rgb& p = pixels[y * screen_width + x];
      if (p.r == 14 && p.g == 16 && p.b == 19) {
        ++seen.background;
        seen.left = std::min(seen.left, x);
        seen.right = std::max(seen.right, x);
        seen.top = std::min(seen.top, y);
        seen.bottom = std::max(seen.bottom, y);
      }
    }
  }
  for (int y = seen.top; y <= seen.bottom; ++y) {
    for (int x = seen.left; x <= seen.right; ++x) {
      const Rgb& p = pixels[y * screen_width + x];
      if (p.r + p.g + p.b > 3 * 150) ++seen.text;
    }
  }
  return seen;
}

// The shown top-level X window whose _NET_WM_PID is pid (GTK's hidden leader window has it too),
// or 0.
inline Window window_of(Display* display, pid_t pid) {
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  if (pid_atom == None) return 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success &&
        data != nullptr) {
      XWindowAttributes attributes{};
      if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid &&
          XGetWindowAttributes(display, children[i], &attributes) &&
          attributes.map_state == IsViewable) {
        found = children[i];
      }
      XFree(data);
    }
  }
  if (children) XFree(children);
  return found;
}

// The system's close request (the window manager's close button): WM_DELETE_WINDOW.
inline void send_close_request(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// Every process below pid (children, their children, ...).
inline std::set<pid_t> descendants(pid_t pid) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (state != 'Z') parent[std::stoi(name)] = ppid;
  }
  std::set<pid_t> found = {pid};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [child, up] : parent) {
      if (found.contains(up) && found.insert(child).second) grew = true;
    }
  }
  found.erase(pid);
  return found;
}

inline bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

struct WindowRun {
  TempDir root{"window"};
  fs::path scratch = root / "scratch";
  std::unique_ptr<KivoProcess> kivo;

  // `extra` adds to (or overrides) the window environment; `args` are kivo's arguments.
  explicit WindowRun(std::optional<std::string> display,
                     const std::map<std::string, std::optional<std::string>>& extra = {},
                     std::vector<std::string> args = {}) {
    for (const char* d : {"scratch", "data", "home", "runtime", "xdg-data"})
      fs::create_directories(root / d);
    fs::permissions(root / "runtime", fs::perms::owner_all);
    auto env = window_env(root.path(), display);
    for (const auto& [name, value] : extra) env[name] = value;
    kivo = std::make_unique<KivoProcess>(KIVO_EXE, scratch, env, std::move(args));
  }
};

// Waits for kivo's window on the screen; the last screenshot's findings (saved as PNG in the
// run's scratch folder).
inline Painted wait_for_window(WindowRun& run, const VirtualDisplay& screen, fs::path& shot) {
  Painted seen;
  std::vector<Rgb> pixels;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && !run.kivo->exited()) {
    pixels = screenshot(screen.display());
    seen = look_at(pixels);
    if (seen.background > 1440L * 900 / 2 && seen.text > 300) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  // Kept in the test's working folder, for a look after the run.
  shot = fs::absolute(::testing::UnitTest::GetInstance()->current_test_info()->name() +
                      std::string(".png"));
  if (!pixels.empty()) save_png(pixels, shot);
  return seen;
}

// kivo has ended with status 0, and so has every process it had started.
inline void expect_all_ended(WindowRun& run, const std::set<pid_t>& children) {
  ASSERT_TRUE(run.kivo->wait_exit(std::chrono::seconds(15))) << run.kivo->err();
  EXPECT_EQ(run.kivo->exit_status(), 0) << run.kivo->err();
  std::set<pid_t> left = children;
  for (int i = 0; i < 100 && !left.empty(); ++i) {
    std::erase_if(left, [](pid_t p) { return !alive(p); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(left.empty()) << left.size() << " processes of kivo outlived it";
}

}  // namespace kivo::window_test
