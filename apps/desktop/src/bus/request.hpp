// Request files of the link bus: the parsed request, the names that may name a request, and the
// reader that takes a bus file only when it is a regular file within its size limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::desktop {

// The seconds a wait or an ask may block: the default, and the range every value is held to.
inline constexpr std::uint64_t bus_default_max = 540;
inline constexpr std::uint64_t bus_min_max = 5;
inline constexpr std::uint64_t bus_max_max = 3600;

// The largest request, reply and turn file the bus reads.
inline constexpr std::size_t bus_request_limit = 256 * 1024;
inline constexpr std::size_t bus_turn_file_limit = 8 * 1024 * 1024;

struct BusRequest {
  std::string request_id;
  std::string op;               // the verb as written, trimmed; empty when there is none
  std::vector<std::string> to;  // the names, lower-cased, without their leading "@"
  std::uint64_t max = bus_default_max;
  std::string body;   // trimmed
  std::string token;  // the sender's bus token as written; empty when there is none
};

// Header lines ("key=value", CR LF or LF, any order, unknown keys and lines without "=" skipped,
// a repeated key replacing the earlier one), one empty line, then the body. Never fails.
BusRequest parse_bus_request(std::string_view request_id, std::string_view text);

// The seconds of a "max" value: an optional "+" and decimal digits that fit in 64 bits, held
// to bus_min_max..bus_max_max; anything else is bus_default_max.
std::uint64_t parse_bus_max(std::string_view value);

// Whether a request id may name files of the bus: 1 to 64 of [0-9A-Za-z._-].
bool valid_request_id(std::string_view id);

// A bus file read whole, never through a symbolic link and never past its limit.
struct BusFile {
  enum class State { ok, missing, not_regular, too_large, failed };
  State state = State::failed;
  std::string bytes;  // when ok
};
BusFile read_bus_file(const std::string& path, std::size_t limit);

}  // namespace kivo::desktop
