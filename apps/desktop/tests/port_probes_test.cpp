// Port probes with real sockets: port_open against listeners on one loopback address, on none,
// and on one that never completes a handshake; the descriptors of thousands of failed probes;
// listening_ports over this machine's listeners and stand-in distributions' ss, one of which
// hangs; and the readers of /proc/net/tcp rows, ss lines and address words.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/port_probes.hpp"
#include "desktop_fixture.hpp"
#include "kivo_test/scoped_durations.hpp"
#include "kivo_test/wsl_standin_fixture.hpp"

namespace kivo::desktop {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test::DesktopFixture;
using Ports = std::vector<std::uint16_t>;

// The test's own network namespace with its loopback up, where the system allows one (root):
// the ports other programs of this machine listen on are then out of sight. Elsewhere the
// machine's own namespace stays, and the tests hold there too.
void own_network_if_allowed() {
  if (::unshare(CLONE_NEWNET) != 0) return;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    (void)::ioctl(fd, SIOCSIFFLAGS, &request);
  }
  if (fd >= 0) ::close(fd);
}

// A listening TCP socket; port 0 takes a free one. `backlog` 0 with one connection waiting
// fills the accept queue, so that the next handshake never completes.
class Listener {
 public:
  static std::optional<Listener> on(int family, const char* address, std::uint16_t port,
                                    int backlog = 16) {
    Listener l;
    l.fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l.fd_ < 0) return std::nullopt;
    int one = 1;
    ::setsockopt(l.fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage storage{};
    socklen_t size = 0;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&storage);
      a->sin_family = AF_INET;
      a->sin_port = htons(port);
      ::inet_pton(AF_INET, address, &a->sin_addr);
      size = sizeof *a;
    } else {
      ::setsockopt(l.fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(port);
      ::inet_pton(AF_INET6, address, &a->sin6_addr);
      size = sizeof *a;
    }
    if (::bind(l.fd_, reinterpret_cast<sockaddr*>(&storage), size) != 0 ||
        ::listen(l.fd_, backlog) != 0)
      return std::nullopt;
    ::getsockname(l.fd_, reinterpret_cast<sockaddr*>(&storage), &size);
    l.port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                      : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    l.family_ = family;
    return l;
  }
  Listener(Listener&& o) noexcept
      : fd_(std::exchange(o.fd_, -1)),
        filler_(std::exchange(o.filler_, -1)),
        port_(o.port_),
        family_(o.family_) {}
  Listener& operator=(Listener&& o) noexcept {
    std::swap(fd_, o.fd_);
    std::swap(filler_, o.filler_);
    port_ = o.port_;
    family_ = o.family_;
    return *this;
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
    if (filler_ >= 0) ::close(filler_);
  }
  std::uint16_t port() const { return port_; }

  // One connection that is never accepted, so that a backlog of 0 is full.
  void fill() {
    filler_ = ::socket(family_, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (family_ == AF_INET) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port_);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    } else {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port_);
      a.sin6_addr = in6addr_loopback;
      ASSERT_EQ(::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
  }

 private:
  Listener() = default;
  int fd_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
  int family_ = AF_INET;
};

// A port nothing listens on: taken free, then let go.
std::uint16_t closed_port() { return Listener::on(AF_INET, "127.0.0.1", 0)->port(); }

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

Ports answer_ports(const Answer& answer) {
  EXPECT_TRUE(answer) << answer.error();
  return answer ? answer->get<Ports>() : Ports{};
}

TEST(PortOpen, AListenerOnlyOnIpv6LoopbackIsOpenAfterTheIpv4AttemptFails) {
  own_network_if_allowed();
  auto v6 = Listener::on(AF_INET6, "::1", 0);
  ASSERT_TRUE(v6);
  DesktopFixture f;
  EXPECT_EQ(f.call("port_open", {{"port", v6->port()}}).value(), true);
  auto v4 = Listener::on(AF_INET, "127.0.0.1", 0);
  ASSERT_TRUE(v4);
  EXPECT_EQ(f.call("port_open", {{"port", v4->port()}}).value(), true);

  const std::uint16_t nothing = closed_port();
  EXPECT_EQ(f.call("port_open", {{"port", nothing}}).value(), false);
  EXPECT_EQ(f.call("port_open", {{"port", 0}}).value(), false);
  // The bridge refuses what is no port before the body.
  EXPECT_FALSE(f.call("port_open", {{"port", 65536}}));
}

TEST(PortOpen, AHandshakeThatNeverCompletesIsNotOpenOnceBothLimitsPassed) {
  own_network_if_allowed();
  // One port on both loopback addresses whose accept queues are full: SYNs are dropped.
  std::optional<Listener> v4, v6;
  for (int i = 0; i < 20 && !v6; ++i) {
    v4 = Listener::on(AF_INET, "127.0.0.1", 0, 0);
    ASSERT_TRUE(v4);
    v6 = Listener::on(AF_INET6, "::1", v4->port(), 0);
  }
  ASSERT_TRUE(v6) << "no port free on both loopback addresses";
  v4->fill();
  v6->fill();
  const auto start = Clock::now();
  EXPECT_FALSE(port_open_check(v4->port()));
  const auto took = Clock::now() - start;
  // Each address was given its whole limit, and no more than about that.
  EXPECT_GE(took, 2 * durations().port_connect_limit - milliseconds(20));
  EXPECT_LT(took, milliseconds(3000));
}

TEST(PortOpen, ThousandsOfFailedProbesLeaveNoDescriptorOpen) {
  own_network_if_allowed();
  const std::uint16_t nothing = closed_port();
  std::optional<Listener> full = Listener::on(AF_INET, "127.0.0.1", 0, 0);
  ASSERT_TRUE(full);
  full->fill();
  const std::size_t before = open_descriptors();
  for (int i = 0; i < 2000; ++i) ASSERT_FALSE(port_open_check(nothing)) << i;
  {
    // Probes that time out hold their sockets the longest.
    kivo::test::ScopedDurations d;
    d->port_connect_limit = milliseconds(10);
    for (int i = 0; i < 20; ++i) ASSERT_FALSE(port_open_check(full->port())) << i;
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST(ListeningPorts, ListsEachPortOfTheWindowOnceAndNeverThoseOutsideOrExcluded) {
  own_network_if_allowed();
  // A port in use by another program of this machine is listening as well: the checks hold.
  auto any4 = Listener::on(AF_INET, "0.0.0.0", 3000);
  auto any6 = Listener::on(AF_INET6, "::", 3000);
  auto below = Listener::on(AF_INET, "0.0.0.0", 2999);
  auto above = Listener::on(AF_INET, "0.0.0.0", 10000);
  auto excluded = Listener::on(AF_INET6, "::", 3389);
  auto top = Listener::on(AF_INET, "127.0.0.1", 9999);
  DesktopFixture f;  // no WSL project: this machine's listeners only
  const Ports ports = answer_ports(f.call("listening_ports"));
  EXPECT_EQ(std::count(ports.begin(), ports.end(), 3000), 1);
  EXPECT_EQ(std::count(ports.begin(), ports.end(), 9999), 1);
  for (std::uint16_t never : {2999, 10000, 3389})
    EXPECT_EQ(std::count(ports.begin(), ports.end(), never), 0) << never;
  EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
  EXPECT_EQ(std::adjacent_find(ports.begin(), ports.end()), ports.end());
}

core::AppState wsl_projects(const std::vector<std::string>& distros) {
  core::AppState state;
  for (const auto& d : distros) {
    core::Project p;
    p.id = d;
    p.location = core::Location::wsl(d, "/src");
    state.projects.push_back(p);
  }
  return state;
}

TEST(ListeningPorts, EachDistributionsSsAddsItsPortsAndAHungOneEndsAtItsDeadline) {
  kivo::test::WslStandin wsl;
  wsl.add_distro("Alpha");
  wsl.add_distro("Hung");
  wsl.add_distro("Broken");
  // ss as the distribution runs it: the script's own arguments, one header-less line each.
  wsl.add_tool("Alpha", "ss",
               "#!/bin/sh\n"
               "[ \"$*\" = \"-ltnH\" ] || exit 9\n"
               "printf 'LISTEN 0      511          *:5173        *:*\\n'\n"
               "printf 'LISTEN 0      4096 127.0.0.53%%lo:53   0.0.0.0:*\\n'\n"
               "printf 'LISTEN 0      128       [::1]:8765      [::]:*\\r\\n'\n"
               "printf 'garbage\\n'\n");
  wsl.add_tool("Hung", "ss", "#!/bin/sh\nprintf 'LISTEN 0 1 *:4444 *:*\\n'\nexec sleep 600\n");
  wsl.add_tool("Broken", "ss", "#!/bin/sh\nprintf 'LISTEN 0 1 *:4555 *:*\\n'\nexit 1\n");
  kivo::test::ScopedDurations d;
  d->deadline_run = milliseconds(600);

  DesktopFixture f(wsl_projects({"Hung", "Alpha", "Broken"}));
  const auto start = Clock::now();
  const Ports ports = answer_ports(f.call("listening_ports"));
  const auto took = Clock::now() - start;
  EXPECT_EQ(std::count(ports.begin(), ports.end(), 5173), 1);
  EXPECT_EQ(std::count(ports.begin(), ports.end(), 8765), 1);
  // Output of a run that failed or passed its deadline counts for nothing.
  EXPECT_EQ(std::count(ports.begin(), ports.end(), 4444), 0);
  EXPECT_EQ(std::count(ports.begin(), ports.end(), 4555), 0);
  EXPECT_GE(took, d->deadline_run);
  EXPECT_LT(took, milliseconds(10000));
}

TEST(ListeningPorts, StoppingTheAppEndsAScanWaitingOnAHungDistribution) {
  kivo::test::WslStandin wsl;
  wsl.add_distro("Hung");
  const auto marker = wsl.dir("Hung") / "started";
  wsl.add_tool("Hung", "ss", "#!/bin/sh\n: > '" + marker.string() + "'\nexec sleep 600\n");
  DesktopFixture f(wsl_projects({"Hung"}));  // the deadline stays a minute
  Answer answer = fail("no answer");
  std::thread scan([&] { answer = f.call("listening_ports"); });
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(marker));
  const auto start = Clock::now();
  f.app().stop();
  scan.join();
  EXPECT_LT(Clock::now() - start, milliseconds(2000));
  EXPECT_TRUE(answer) << answer.error();
}

TEST(PortWords, ParsePortSuffixReadsTheDecimalAfterTheLastColon) {
  struct Case {
    const char* word;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"0.0.0.0:8080", 8080},
      {"*:8080", 8080},
      {"[::]:8080", 8080},
      {"[fe80::1%eth0]:8080", 8080},
      {"127.0.0.53%lo:8080", 8080},
      {"a:b:c:8080", 8080},
      {":8080", 8080},
      {"3000", 3000},
      {"+3000", 3000},
      {"0", 0},
      {"x:65535", 65535},
      {"x:0065535", 65535},
      {"x:65536", std::nullopt},
      {"x:99999999999999999999", std::nullopt},
      {"0.0.0.0:*", std::nullopt},
      {"8080:", std::nullopt},
      {"", std::nullopt},
      {"x:-1", std::nullopt},
      {"x:+", std::nullopt},
      {"x:++1", std::nullopt},
      {"x:80a", std::nullopt},
      {"x: 80", std::nullopt},
      {"x:\xD9\xA1", std::nullopt},  // an Arabic-Indic digit is no ASCII digit
  };
  for (const auto& c : cases) EXPECT_EQ(parse_port_suffix(c.word), c.port) << c.word;
}

TEST(PortWords, ProcNetRowsCountOnlyInTheListeningStateWithTheirHexPort) {
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n"
      "   0: 00000000:0BB8 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000\n"
      "   1: 0100007F:1435 0100007F:C7DA 01 00000000:00000000 00:00000000 00000000  1000\n"
      "   2: 0100007F:270f 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000\n"
      "   3: 0100007F:12345 00000000:0000 0A\n"
      "   4: nonsense\n";
  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st\n"
      "   0: 00000000000000000000000000000000:0BB8 00000000000000000000000000000000:0000 0A 0\n"
      "   1: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 0A 0";
  std::set<std::uint16_t> ports;
  add_proc_net_listeners(tcp, ports);
  add_proc_net_listeners(tcp6, ports);
  EXPECT_EQ(ports, (std::set<std::uint16_t>{3000, 9999, 8080}));
}

TEST(PortWords, TheListedWindowKeeps3000To9999WithoutTheExcludedPorts) {
  std::set<std::uint16_t> all = {0, 22, 2999, 3000, 9999, 10000, 65535};
  for (auto p : excluded_ports) all.insert(p);
  EXPECT_EQ(listed_ports(all), (Ports{3000, 9999}));
  std::set<std::uint16_t> ss;
  add_ss_listeners("LISTEN 0 511 0.0.0.0:5173 0.0.0.0:*\nLISTEN 0 511\n\n  x y z [::]:6000 w\n",
                   ss);
  EXPECT_EQ(ss, (std::set<std::uint16_t>{5173, 6000}));
}

}  // namespace
}  // namespace kivo::desktop
