// What moves over links: each link's counters and log, and the events that show it on the page
// (link-flow for one message, links-changed for the whole view).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/app.hpp"

namespace kivo::desktop {

// A link log keeps this many entries, each with at most this many characters of the message.
inline constexpr std::size_t link_log_entries = 60;
inline constexpr std::size_t link_log_chars = 600;

// The estimated tokens of a message: its characters divided by 4, rounded up.
std::uint64_t estimated_tokens(std::string_view text);

// Counts one message on the link and logs it ("to": from the link's `from` to its `to`; "from":
// back). Takes the bus lock alone.
void append_link_log(App& app, const std::string& link_id, std::string_view dir,
                     std::string_view text);

// "link-flow" {link_id, dir} through App's handle (none: nothing is sent).
void emit_link_flow(App& app, const std::string& link_id, std::string_view dir);

// "links-changed" with the links view through App's handle.
void emit_bus_links_changed(App& app);

}  // namespace kivo::desktop
