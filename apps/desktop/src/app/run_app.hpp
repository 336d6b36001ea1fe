// run_app: the program's lifetime from the first service to the exit event.
#pragma once

namespace kivo::desktop {

struct RunOptions {
  bool serve = false;  // --serve: print the page address, open no window
};

// Returns the process's exit status once the event loop has ended.
int run_app(const RunOptions& options);

}  // namespace kivo::desktop
