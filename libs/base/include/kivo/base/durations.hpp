// Every fixed duration of the back end, in one place, with its production value as default.
// Tests shorten them through durations_for_test(); production code only reads them.
#pragma once

#include <chrono>

namespace kivo {

using std::chrono::milliseconds;

struct Durations {
  // State store: pause between two reads of a state file that cannot be read.
  milliseconds state_read_retry{250};

  // Process runner and WSL bridge.
  milliseconds deadline_run{60000};        // a run with a deadline gets this long to answer
  milliseconds login_probe_limit{6000};    // the login-shell probe may take this long
  milliseconds login_probe_poll{60};       // pause between two checks on the probe
  milliseconds login_probe_retry{600000};  // a failed probe is asked again after this long
  // The desktop's opener (xdg-open) answers within this; one still running has started a
  // program in the foreground (a browser of the terminal) and counts as having opened it.
  milliseconds opener_wait{5000};
  // (add fields here, one line each, grouped by module)

  // Git helper client and program.
  milliseconds helper_pause_1{1000};         // pause before the start after one counted failure
  milliseconds helper_pause_2{4000};         // after two
  milliseconds helper_pause_3{15000};        // after three (the fourth failure gives up)
  milliseconds helper_request_limit{30000};  // time limit sent with every request
  milliseconds helper_reply_wait{180000};    // silence after which the helper is killed
  milliseconds helper_reply_recheck{5000};   // rounds of waiting once it was killed
  milliseconds helper_hello_wait{60000};     // a started helper must say hello within this
  milliseconds helper_forget_age{600000};    // a helper that lived this long resets the count
  milliseconds helper_exit_grace{2000};      // an ended helper still running is killed
  milliseconds helper_stop_grace{500};       // the helper program: SIGTERM to SIGKILL of a git
  milliseconds helper_shutdown_grace{1000};  // at exit, a helper whose input closed may end

  // Git layer.
  std::chrono::seconds sub_repo_rescan{
      20};  // a project's sub-repositories are rescanned at most this often

  // Tasks.
  milliseconds worktree_remove_retry{700};  // a failed worktree removal is tried once more

  // Terminals.
  milliseconds agent_started_after{30000};  // an agent still running marks its task started
  milliseconds typing_stall{30000};         // a terminal that takes none of what is typed loses it

  // Shell: the loopback bridge.
  std::chrono::seconds bridge_idle{60};   // a silent connection (HTTP keep-alive, WebSocket) ends
  std::chrono::seconds bridge_drain{5};   // reading what a refused request still sends
  std::chrono::seconds bridge_hello{10};  // a page's WebSocket must name its page within this
  // A call that needs its page's WebSocket (it passes a channel, or listens to an event) and
  // came before the page named itself waits this long for it.
  milliseconds bridge_page_wait{5000};
  milliseconds bridge_accept_pause{100};  // the listener waits after a failed accept

  // Pull requests and updates.
  std::chrono::seconds pr_open_recheck{600};      // a draft or open pull request is asked again
  std::chrono::seconds pr_closed_recheck{21600};  // a merged or closed one is asked again
  std::chrono::seconds pr_attempt_retry{600};     // a task whose refresh found nothing
  std::chrono::seconds gh_auth_recheck{1800};     // gh's login check per location kind
  std::chrono::seconds az_unusable_retry{600};    // an unusable az per location and organisation
  std::chrono::seconds update_connect{30};        // connecting to the update server
  std::chrono::seconds update_stall{60};          // an update transfer that receives nothing

  // Dictation: a recognizer child is killed when it has not answered within the base time
  // plus this much for each second of its audio (60 s plus 4 times the audio's length).
  milliseconds recognizer_base{60000};
  milliseconds recognizer_per_second{4000};

  // Workspace tools.
  milliseconds port_connect_limit{400};  // a port probe's connect to one loopback address
};

// The durations in force; tests may change them before they start the code under test.
inline Durations& durations_for_test() {
  static Durations d;
  return d;
}
inline const Durations& durations() { return durations_for_test(); }

}  // namespace kivo
