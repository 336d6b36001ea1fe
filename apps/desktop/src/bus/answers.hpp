// Answers and waits of the bus pass: whether each typed message's target has answered (its
// turn file, or its quiet screen), is waiting for its user or is gone; and the replies owed to
// the agents that wait.
#pragma once

#include <string>
#include <string_view>

#include "app/app.hpp"
#include "kivo/core/board/records.hpp"
#include "service.hpp"
#include "snapshot.hpp"

namespace kivo::desktop {

// Typed answers are cut to this many characters; the whole answer goes into a file beside.
inline constexpr std::size_t answer_chars = 1500;
// The screen answer's rows, and how long after typing output counts as the answer.
inline constexpr std::size_t screen_answer_rows = 40;
inline constexpr std::chrono::milliseconds screen_answer_after{800};
inline constexpr std::chrono::seconds screen_answer_silence{5};

// Turns every pending ask into an outcome for its requester when its target answered, went
// away or is waiting for its user.
void detect_answers(App& app, const BusSnapshot& snapshot, BusTerminal& terminal);

// Replies to the waits that have outcomes, that reached their deadline or that have nothing
// pending; keeps the others. True when a wait was answered with outcomes.
bool resolve_waits(App& app, const BusSnapshot& snapshot);

// The final answer in a turn file's text for the agent ("" when it holds none).
std::string turn_file_answer(std::string_view text, core::Agent agent);

// The bottom of a screen as an answer: rows without trailing white space, the blank rows at the
// end dropped, the last screen_answer_rows of the rest.
std::string screen_answer(std::string_view screen);

}  // namespace kivo::desktop
