// BusTerminal over the typing and notice functions of the terminals.
#include "terminal_typing.hpp"

#include "notices.hpp"
#include "typing.hpp"

namespace kivo::desktop {

namespace {

class TypingTerminal final : public BusTerminal {
 public:
  std::shared_ptr<const TypingTicket> type(App& app, std::string_view terminal_id,
                                           std::string_view text) override {
    return start_typing(app, terminal_id, text);
  }
  bool shows_waiting_prompt(std::string_view screen) override {
    return waiting_prompt_patterns(screen);
  }
  std::string forwarded_message(std::string_view sender, std::string_view message) override {
    return format_forwarded_message(sender, message);
  }
  void deliver_queued_notices(App& app) override { (void)desktop::deliver_queued_notices(app); }
};

}  // namespace

BusTerminal& typing_bus_terminal() {
  static TypingTerminal terminal;
  return terminal;
}

}  // namespace kivo::desktop
