// The link bus service: one pass of the status watcher that takes every request file of the
// agent tasks with an open terminal, answers list, send, ask and wait, follows the typed
// messages until their targets answer, and writes the replies.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "kivo/core/board/records.hpp"
#include "snapshot.hpp"

namespace kivo::desktop {

// What the pass does to agent terminals beyond App's maps.
class BusTerminal {
 public:
  virtual ~BusTerminal() = default;
  // Types the text into the terminal as a paste followed by Enter, without waiting on the
  // program: the ticket says whether it went in, is still queued, or failed.
  virtual std::shared_ptr<const TypingTicket> type(App& app, std::string_view terminal_id,
                                                   std::string_view text) = 0;
  // Whether the screen text shows the agent asking its user (a question or a permission).
  virtual bool shows_waiting_prompt(std::string_view screen) = 0;
  // The text typed into a target for a message from the sender's handle.
  virtual std::string forwarded_message(std::string_view sender, std::string_view message) = 0;
  // Types the queued notices whose terminals are quiet.
  virtual void deliver_queued_notices(App& app) = 0;
};

// One pass over App; events go through App's handle.
void service_link_bus(App& app, BusTerminal& terminal);

// The lines of the list reply for the asking task.
std::string list_linked_agents(const std::vector<const core::Task*>& linked,
                               const std::map<std::string, AgentTerminal>& terminals,
                               const std::map<std::string, std::string>& requester_by_target,
                               std::string_view asking_task,
                               const std::map<std::string, std::string>& statuses,
                               const BusSnapshot& snapshot);

// The texts of the bus's refusals that are not the spec's own (safety checks).
inline constexpr std::string_view bus_sender_refused_text =
    "Request refused: it did not come from this task's terminal in Kivo.";
inline constexpr std::string_view bus_not_regular_text =
    "Request refused: it is not a regular file.";
inline constexpr std::string_view bus_too_large_text = "Request too large: nothing was sent.";

}  // namespace kivo::desktop
