// Port probes: loopback connects with a time limit, the listening rows of /proc/net/tcp and tcp6,
// the lines of ss inside the distributions, and the window of listed ports.
#include "port_probes.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "kivo/base/durations.hpp"
#include "kivo/base/text.hpp"
#include "kivo/core/exec/deadline.hpp"
#include "kivo/core/exec/process.hpp"

namespace kivo::desktop {

namespace {

using Clock = std::chrono::steady_clock;

// Whether a TCP connection to the address is established within the limit.
bool connects_within(const sockaddr* address, socklen_t length, std::chrono::milliseconds limit) {
  // Non-blocking, so that connect returns at once and the limit is kept by poll below.
  const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool open = ::connect(fd, address, length) == 0;
  // Any other error, such as a refused connection, is a final "not open" and needs no wait.
  if (!open && errno == EINPROGRESS) {
    // A fixed end time, so that a poll restarted after a signal does not get the full limit again.
    const auto deadline = Clock::now() + limit;
    for (;;) {
      // Rounded up: with 0.4 ms left, rounding down would give 0 and end the wait too early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      pollfd waiting{fd, POLLOUT, 0};
      const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      int error = 0;
      socklen_t size = sizeof error;
      // A failed connect also wakes poll, so writability proves nothing; SO_ERROR tells whether
      // the connection was made.
      open = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
      break;
    }
  }
  close_probe_socket(fd);
  return open;
}

// The words of each line of the text.
template <class Line>
void for_each_line_words(std::string_view text, Line&& line) {
  // A last line without a newline is still handed over, and a final newline adds no extra line.
  // Blank lines in between are passed on too, so callbacks must check the word count before
  // indexing.
  while (!text.empty()) {
    const auto end = text.find('\n');
    line(base::split_words(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// At most four digits are taken, so the value fits 16 bits. "1F90" goes 1, 31, 505, 8080.
std::optional<std::uint16_t> parse_hex_port(std::string_view digits) {
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    unsigned d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + d;
  }
  return static_cast<std::uint16_t>(value);
}

// A file that cannot be opened gives empty text, so a system without tcp6 simply adds no ports
// from it.
std::string read_proc_file(const char* path) {
  core::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  return core::read_to_end(fd.get());
}

}  // namespace

void close_probe_socket(int fd) {
  if (fd >= 0) ::close(fd);
}

// IPv6 is tried just when IPv4 did not connect, which finds servers bound to ::1 alone. The limit
// applies to each attempt, so a call can take about twice as long.
bool port_open_check(std::uint16_t port) {
  const auto limit = durations().port_connect_limit;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connects_within(reinterpret_cast<const sockaddr*>(&v4), sizeof v4, limit)) return true;
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  v6.sin6_addr = in6addr_loopback;
  return connects_within(reinterpret_cast<const sockaddr*>(&v6), sizeof v6, limit);
}

// Cuts at the last colon, so the colons of an IPv6 address do no harm: "[::1]:3000" gives 3000. A
// bare number works too, and "*:*" gives nothing.
std::optional<std::uint16_t> parse_port_suffix(std::string_view word) {
  if (const auto colon = word.rfind(':'); colon != std::string_view::npos)
    word.remove_prefix(colon + 1);
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  unsigned long value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    // Checked after each digit, so a long run of digits is refused before the value can overflow.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

void add_proc_net_listeners(std::string_view text, std::set<std::uint16_t>& ports) {
  // "sl local_address rem_address st …": the local address is <hex address>:<hex port>.
  for_each_line_words(text, [&](const std::vector<std::string>& words) {
    // 0A is the kernel's code for a listening socket. The heading row has "st" in this place and
    // drops out here as well.
    if (words.size() < 4 || words[3] != "0A") return;
    const auto colon = words[1].rfind(':');
    if (colon == std::string::npos) return;
    // For the local address "0100007F:1F90" the part after the colon is parsed and 8080 is added.
    if (auto port = parse_hex_port(std::string_view(words[1]).substr(colon + 1)))
      ports.insert(*port);
  });
}

void add_ss_listeners(std::string_view text, std::set<std::uint16_t>& ports) {
  for_each_line_words(text, [&](const std::vector<std::string>& words) {
    if (words.size() < 4) return;
    // The fourth word is taken as address and port; a heading or other text there does not parse
    // and is skipped.
    if (auto port = parse_port_suffix(words[3])) ports.insert(*port);
  });
}

std::vector<std::uint16_t> listed_ports(const std::set<std::uint16_t>& ports) {
  std::vector<std::uint16_t> out;
  // The set is ordered, so the walk starts at the first port of the window, stops past its last,
  // and gives ascending ports without duplicates. Both bounds are included.
  for (auto it = ports.lower_bound(first_listed_port); it != ports.end() && *it <= last_listed_port;
       ++it) {
    if (std::find(std::begin(excluded_ports), std::end(excluded_ports), *it) ==
        std::end(excluded_ports))
      out.push_back(*it);
  }
  return out;
}

std::vector<std::uint16_t> listening_ports_worker(const std::vector<std::string>& distros,
                                                  std::stop_token stop) {
  // One set for all sources, so a port listening on IPv4, IPv6 and in a distribution is listed
  // once.
  std::set<std::uint16_t> ports;
  add_proc_net_listeners(read_proc_file("/proc/net/tcp"), ports);
  add_proc_net_listeners(read_proc_file("/proc/net/tcp6"), ports);
  // With sh -c, the word after the script becomes its $0, not its first argument.
  const std::vector<std::string> args = {"-c", std::string(ss_script), "kivo"};
  for (const auto& distro : distros) {
    // A stop skips the remaining distributions; the ports gathered so far are still answered.
    if (stop.stop_requested()) break;
    // A distribution without ss prints nothing; one that hangs is ended at the deadline.
    auto run = core::run_with_deadline(core::FolderTarget::wsl(distro, "~"), "sh", args, 0, stop);
    if (run.output) add_ss_listeners(*run.output, ports);
  }
  return listed_ports(ports);
}

}  // namespace kivo::desktop
