// Thread names of our own: the kernel cuts a thread's name at 15 bytes, the crash log wants the
// whole one ("pty-read-<terminal id>"). Readable from a signal handler.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace kivo::desktop {

// Names the calling thread (kept whole here, cut to 15 bytes for the kernel).
void set_thread_name(std::string_view name);

// The calling thread's name: "main" for the process's main thread, the name it was given, or
// "?" for a thread without one. Async-signal-safe (points at thread-local storage).
const char* current_thread_name();

// Starts a thread with this name whose body runs guarded: an exception that escapes it is
// appended to the crash log and ends only this thread.
std::thread spawn_named_thread(std::string name, std::function<void()> body);

}  // namespace kivo::desktop
