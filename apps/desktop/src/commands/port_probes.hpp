// Port probes for web previews: whether something accepts connections on a loopback port, and
// the ports servers listen on, on this machine (/proc/net/tcp and tcp6) and inside every WSL
// distribution that holds a project (ss, run with a deadline).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::desktop {

// The ports the preview editor offers: 3000 to 9999, without those of well-known local services.
inline constexpr std::uint16_t first_listed_port = 3000;
inline constexpr std::uint16_t last_listed_port = 9999;
inline constexpr std::uint16_t excluded_ports[] = {3389, 5040, 5357, 5939, 6463, 7680, 8834, 9012};

// The script each distribution runs for its listening TCP sockets, without a header line.
inline constexpr std::string_view ss_script = "ss -ltnH 2>/dev/null";

// A TCP connection to 127.0.0.1, then (when that one failed) to ::1, on the port, each given
// durations().port_connect_limit to be established. Every failure counts as not open; every
// socket is closed before the answer.
bool port_open_check(std::uint16_t port);

// Closes a probe's socket, whether its connect succeeded, was refused or timed out.
void close_probe_socket(int fd);

// The port at the end of an address word: the text after its last ":" (the whole word without
// one), an optional "+" and ASCII digits only, at most 65535.
std::optional<std::uint16_t> parse_port_suffix(std::string_view word);

// Adds the local ports of the listening rows (state 0A) of /proc/net/tcp or /proc/net/tcp6 text.
void add_proc_net_listeners(std::string_view text, std::set<std::uint16_t>& ports);
// Adds the port of the fourth word (the local address) of each line of `ss -ltnH` output.
void add_ss_listeners(std::string_view text, std::set<std::uint16_t>& ports);
// The ports of the set inside the listed window and not excluded, ascending.
std::vector<std::uint16_t> listed_ports(const std::set<std::uint16_t>& ports);

// The listening ports of this machine and of the distributions, in their order, one run of ss
// each with durations().deadline_run to answer; a run that fails or passes its deadline adds
// nothing. A stop of `stop` ends the run in flight and the scan.
std::vector<std::uint16_t> listening_ports_worker(const std::vector<std::string>& distros,
                                                  std::stop_token stop = {});

}  // namespace kivo::desktop
