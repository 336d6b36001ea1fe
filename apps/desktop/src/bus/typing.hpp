// Typing into an agent's terminal as if the user had pasted the text and pressed Enter, and the
// text operations that go with it: the cleaning of typed text, the test whether a screen shows
// the agent waiting for its user, and the frame of a message forwarded between agents.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/app.hpp"

namespace kivo::desktop {

// Pastes the text into the terminal framed as a bracketed paste, then a lone "\r" 350 ms after
// the paste went in, through App's typing queue: never waiting on the program, which takes it
// as it reads. The text is cleaned first (strip_typed_controls). It is not the user's typing:
// the terminal's input times and the bus's message counts stay as they are. The ticket tells
// whether the paste went in whole (already, when the terminal took it at once), is still
// queued, or failed (the terminal is not open, or took nothing for a long while).
std::shared_ptr<const TypingTicket> start_typing(App& app, std::string_view terminal_id,
                                                 std::string_view text);
// start_typing, true unless it failed at once.
bool type_into_terminal(App& app, std::string_view terminal_id, std::string_view text);

// Whether the screen shows the agent asking its user something (a question or a permission):
// one of the prompt phrases in the last 14 lines that are not blank, lower-cased.
bool waiting_prompt_patterns(std::string_view screen_text);

// "[from @<sender> via Kivo; your final reply goes back to them] <message trimmed>".
std::string format_forwarded_message(std::string_view sender_handle, std::string_view message);

// The text as it may be typed into a terminal: every CR LF made LF, then ESC, every other C0
// control but LF and TAB, DEL and the C1 controls (U+0080 to U+009F) removed, and bytes that
// are not UTF-8 each replaced by U+FFFD, so that what is typed can neither end the bracketed
// paste nor press a key.
std::string strip_typed_controls(std::string_view text);

}  // namespace kivo::desktop
