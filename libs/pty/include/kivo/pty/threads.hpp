// How the terminal layer starts its threads: through a starter its owner chooses, so that the
// owner can name and record them; a plain named std::thread by default.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace kivo::pty {

// Starts a named thread running body; throws std::system_error when no thread can be started.
using ThreadStarter = std::function<std::thread(std::string name, std::function<void()> body)>;

// A plain std::thread named for the kernel (cut to 15 bytes).
std::thread start_named_thread(std::string name, std::function<void()> body);

}  // namespace kivo::pty
