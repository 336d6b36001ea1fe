// Port probes beside their floors, each pair timed in one loop: the local part of the listening
// ports scan (/proc/net/tcp and tcp6 read and parsed, the window applied) beside a bare read and
// sscanf of the same two files; and port_open_check on a port that listens beside one bare
// blocking connect and close to it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench_table.hpp"
#include "commands/port_probes.hpp"

namespace {

// A listener on 127.0.0.1 whose connections a thread accepts and closes at once.
class Server {
 public:
  Server() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), size) != 0 ||
        ::listen(fd_, 512) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
      throw std::runtime_error("no listener");
    port_ = ntohs(a.sin_port);
    accepter_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;  // the listener was shut down
        ::close(c);
      }
    });
  }
  ~Server() {
    ::shutdown(fd_, SHUT_RDWR);
    accepter_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread accepter_;
};

bool bare_connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The floor of the local scan: both files read line by line, the listening rows' ports kept.
std::size_t bare_proc_scan() {
  std::set<unsigned> ports;
  char line[512];
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    FILE* f = std::fopen(path, "r");
    if (!f) continue;
    while (std::fgets(line, sizeof line, f)) {
      char local[64];
      unsigned state = 0;
      if (std::sscanf(line, " %*s %63s %*s %x", local, &state) != 2 || state != 0x0A) continue;
      const char* colon = std::strrchr(local, ':');
      if (colon) ports.insert(static_cast<unsigned>(std::strtoul(colon + 1, nullptr, 16)));
    }
    std::fclose(f);
  }
  return ports.size();
}

}  // namespace

int main() {
  try {
    // Two hundred listeners of our own, so that the files hold more than this machine's few rows.
    std::vector<int> listeners;
    for (int i = 0; i < 200; ++i) {
      const int fd = ::socket(i % 2 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (i % 2) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      }
      ::listen(fd, 4);
      listeners.push_back(fd);
    }
    std::size_t seen = 0;
    kivo::bench::compare_medians(
        "listening ports of this machine (median)",
        "floor: fgets + sscanf of /proc/net/tcp and tcp6; 200 listeners of the benchmark", 500,
        [&] { seen += kivo::desktop::listening_ports_worker({}).size(); },
        [&] { seen += bare_proc_scan(); });
    for (int fd : listeners) ::close(fd);

    Server server;
    kivo::bench::compare_medians(
        "port_open on a listening port (median)",
        "floor: one blocking connect + close to the same port", 2000,
        [&] {
          if (!kivo::desktop::port_open_check(server.port()))
            throw std::runtime_error("the port did not answer");
        },
        [&] {
          if (!bare_connect(server.port())) throw std::runtime_error("bare connect failed");
        });
    std::printf("(%zu ports seen)\n", seen);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "port_probes_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
