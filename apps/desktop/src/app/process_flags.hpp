// Process-wide flags that modules read without a lock: the page's language for the texts the
// back end makes itself, and whether Claude Code tasks record their plan usage.
#pragma once

#include <atomic>

namespace kivo::desktop {

// True while the page shows English (set by set_language; false at every start).
inline std::atomic<bool> english_ui{false};
// A copy of the settings' claude_usage (set at start-up and by save_settings).
inline std::atomic<bool> claude_usage_enabled{true};

}  // namespace kivo::desktop
