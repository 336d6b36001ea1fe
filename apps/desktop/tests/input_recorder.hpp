// A program in a real terminal that records every read of its input: the terminal is put in
// raw mode (no echo, no CR translation), and each read goes to a log file as one line of the
// monotonic time and the bytes in hex. Tests read back exactly what the program got.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "terminal_fixture.hpp"

namespace kivo::desktop::test {

inline constexpr std::string_view input_recorder_script = R"py(
import os, sys, time, tty
tty.setraw(0)
log = open(sys.argv[1], "a")
os.write(1, (sys.argv[2] + "\r\n").encode())
os.write(1, b"RECORDING\r\n")
# A program busy for a while: it reads nothing until this file exists.
while len(sys.argv) > 3 and not os.path.exists(sys.argv[3]):
    time.sleep(0.05)
while True:
    b = os.read(0, 65536)
    if not b:
        break
    log.write("%.6f %s\n" % (time.monotonic(), b.hex()))
    log.flush()
)py";

struct InputRead {
  double at = 0;  // seconds of the monotonic clock
  std::string bytes;
};

class InputRecorder {
 public:
  // Starts the recorder as terminal `id` (the agent terminal of `task` when given), first
  // printing `banner` on its screen; waits until it records.
  InputRecorder(TerminalFixture& fx, const kivo::test::TempDir& dir, const std::string& id,
                std::optional<std::string> task = std::nullopt, bool track_activity = true,
                const std::string& banner = "ready")
      : log_(dir / (id + ".log")) {
    auto started = fx.start(id, launch(dir, log_, banner), std::move(task), track_activity);
    ok_ = started.status.ok() && started.out.wait_for("RECORDING");
  }

  // The recorder as a program: it logs into `log`, and when `wait_for` is given it reads
  // nothing until that file exists.
  static core::AgentLaunch launch(const kivo::test::TempDir& dir, const std::filesystem::path& log,
                                  const std::string& banner = "ready",
                                  std::optional<std::filesystem::path> wait_for = std::nullopt) {
    kivo::test::write_file(dir / "recorder.py", std::string(input_recorder_script));
    core::AgentLaunch l{.program = "/usr/bin/python3",
                        .args = {(dir / "recorder.py").string(), log.string(), banner}};
    if (wait_for) l.args.push_back(wait_for->string());
    return l;
  }

  // Reads the log another program writes in the same form.
  explicit InputRecorder(std::filesystem::path log) : log_(std::move(log)), ok_(true) {}

  bool ok() const { return ok_; }

  std::vector<InputRead> reads() const {
    std::vector<InputRead> out;
    std::error_code ec;
    if (!std::filesystem::exists(log_, ec)) return out;
    std::istringstream lines(kivo::test::read_file(log_));
    std::string time, hex;
    while (lines >> time >> hex) {
      InputRead r;
      r.at = std::stod(time);
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        r.bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      out.push_back(std::move(r));
    }
    return out;
  }

  // Everything read so far, in order.
  std::string all() const {
    std::string bytes;
    for (const auto& r : reads()) bytes += r.bytes;
    return bytes;
  }

  // Waits until the input read so far holds `text`.
  bool wait_for(std::string_view text, std::chrono::milliseconds limit = 10s) const {
    return eventually([&] { return all().find(text) != std::string::npos; }, limit);
  }

 private:
  std::filesystem::path log_;
  bool ok_ = false;
};

}  // namespace kivo::desktop::test
