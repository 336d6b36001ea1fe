// md_write of a 100 KiB note through a real `kivo --serve` (the page's call over its bridge: the
// JSON body, the stamp check, the temporary file written and flushed, its rename and the folder
// flushed), p50 and p99, each beside its floor measured in the same loop: the least work of the
// same durable save, the same bytes written to a file, flushed, renamed over the note and the
// folder flushed (without that flush a crash may lose the rename, and the note's new text).
//
// Run with no arguments (make bench).
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_table.hpp"
#include "bridge_connection.hpp"
#include "kivo/core/board/state_json.hpp"
#include "kivo_test/kivo_process.hpp"
#include "kivo_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using kivo::bench::Connection;
using kivo::bench::Goal;
using kivo::bench::percentile;
using kivo::bench::table_row;
using kivo::bridge_test::KivoProcess;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr int rounds = 300;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The floor: the bytes written to a file beside the note, flushed, renamed over it, and the
// folder flushed.
void durable_write(const fs::path& folder, const std::string& text) {
  const fs::path tmp = folder / ".floor.md.tmp";
  const fs::path target = folder / "floor.md";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), target.c_str()) != 0)
    throw std::runtime_error("plain write failed");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0 || ::close(dir) != 0)
    throw std::runtime_error("folder flush failed");
}

// A note of Markdown lines, about `bytes` long.
std::string note_of(std::size_t bytes, int round) {
  std::string text;
  for (int line = 0; text.size() < bytes; ++line) {
    text += "- [ ] item " + std::to_string(line) + " of round " + std::to_string(round) +
            ": **bold**, `code` and https://example.com/a/b\n";
  }
  text.resize(bytes);
  return text;
}

int run() {
  kivo::test::TempDir root("notes-bench");
  const fs::path folder = root / "project";
  fs::create_directories(folder);
  kivo::core::AppState board;
  kivo::core::Project project;
  project.id = "p";
  project.name = "project";
  project.location = kivo::core::Location::local(folder.string());
  board.projects.push_back(project);
  kivo::test::write_file(root / "data" / "state.json", kivo::core::write_app_state(board));
  fs::create_directories(root / "scratch");
  fs::create_directories(root / "runtime");
  fs::permissions(root / "runtime", fs::perms::owner_all);
  KivoProcess kivo(KIVO_EXE, root / "scratch",
                   {{"KIVO_DATA_DIR", (root / "data").string()},
                    {"XDG_RUNTIME_DIR", (root / "runtime").string()},
                    {"HOME", root.path().string()},
                    {"DISPLAY", std::nullopt},
                    {"WAYLAND_DISPLAY", std::nullopt}});
  kivo.start();
  if (!kivo.wait_for_address()) throw std::runtime_error("kivo did not start: " + kivo.err());
  Connection c(kivo.port(), kivo.token());

  std::vector<double> ours, base;
  Json expected = nullptr;
  for (int i = 0; i < rounds; ++i) {
    const std::string text = note_of(100 * 1024, i);
    const std::string body = Json{
        {"projectId", "p"},
        {"taskId", nullptr},
        {"name", "notas.md"},
        {"text", text},
        {"expected", expected}}.dump();
    auto t = Clock::now();
    auto [status, size] = c.call("md_write", body);
    ours.push_back(ms_since(t));
    if (status != 200) throw std::runtime_error("md_write failed");
    expected =
        Json::parse(kivo.call("md_read", R"({"projectId":"p","name":"notas.md"})").body)["stamp"];
    t = Clock::now();
    durable_write(folder, text);
    base.push_back(ms_since(t));
  }
  table_row({"md_write of a 100 KiB note over the bridge p50", percentile(ours, 0.5),
             percentile(base, 0.5), "ms", Goal::ratio_at_most, 2,
             "floor: write + fsync + rename of the same bytes + fsync of the folder; md_write "
             "also reads the JSON body over the bridge and checks the stamp"});
  table_row({"md_write of a 100 KiB note over the bridge p99", percentile(ours, 0.99),
             percentile(base, 0.99), "ms", Goal::ratio_at_most, 2.5,
             "floor: write + fsync + rename of the same bytes + fsync of the folder"});
  return 0;
}

}  // namespace

int main() {
  try {
    return run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "notes_bench: %s\n", e.what());
    return 1;
  }
}
