// The bus's way into agent terminals: typing as the user would paste, the prompt test of a
// screen, the frame of forwarded messages and the delivery of queued notices.
#pragma once

#include "service.hpp"

namespace kivo::desktop {

// The terminal functions behind BusTerminal; one for the whole process, without state.
BusTerminal& typing_bus_terminal();

}  // namespace kivo::desktop
