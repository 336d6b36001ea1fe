// A real `kivo --serve` for black-box tests and benchmarks: started with its own environment,
// its address read from its first line of output, and a small HTTP/1.1 client for its bridge.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kivo::bridge_test {

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// One request on a fresh connection ("Connection: close"); headers as given, Host defaults to
// 127.0.0.1:<port> unless a "Host" header is passed. `on_sent`, when given, runs once the
// request has been handed to the connection, before the answer is read.
inline HttpReply http_request(std::uint16_t port, const std::string& method,
                              const std::string& target,
                              const std::vector<std::pair<std::string, std::string>>& headers,
                              const std::string& body,
                              const std::function<void()>& on_sent = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  bool host = false;
  for (const auto& [name, value] : headers) {
    if (strcasecmp(name.c_str(), "host") == 0) host = true;
    request += name + ": " + value + "\r\n";
  }
  if (!host) request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  request += body;
  std::size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may refuse a huge body before reading it all
    sent += static_cast<std::size_t>(n);
  }
  if (on_sent) on_sent();
  std::string raw;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  HttpReply reply;
  auto head_end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || head_end == std::string::npos) return reply;
  reply.status = std::stoi(raw.substr(9, 3));
  std::size_t line = raw.find("\r\n") + 2;
  while (line < head_end) {
    auto next = raw.find("\r\n", line);
    auto colon = raw.find(':', line);
    if (colon != std::string::npos && colon < next) {
      std::string name = raw.substr(line, colon - line);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = raw.substr(colon + 1, next - colon - 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      reply.headers[name] = value;
    }
    line = next + 2;
  }
  reply.body = raw.substr(head_end + 4);
  return reply;
}

// One run of the kivo executable. Lifecycle: start() spawns it; stop() sends SIGTERM and reaps
// it (SIGKILL after 10 s); the destructor stops a process still running.
class KivoProcess {
 public:
  // env: variables to set (a value) or unset (none), on top of this process's environment.
  KivoProcess(std::filesystem::path exe, std::filesystem::path scratch,
              std::map<std::string, std::optional<std::string>> env,
              std::vector<std::string> args = {"--serve"})
      : exe_(std::move(exe)),
        scratch_(std::move(scratch)),
        env_(std::move(env)),
        args_(std::move(args)) {}
  ~KivoProcess() {
    if (pid_ > 0) stop();
  }
  KivoProcess(const KivoProcess&) = delete;
  KivoProcess& operator=(const KivoProcess&) = delete;

  void start() {
    static int counter = 0;
    const std::string stem =
        (scratch_ / ("kivo-" + std::to_string(::getpid()) + "-" + std::to_string(++counter)))
            .string();
    out_path_ = stem + ".out";
    err_path_ = stem + ".err";
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (!env_.count(name)) env_strings.push_back(entry);
    }
    for (const auto& [name, value] : env_)
      if (value) env_strings.push_back(name + "=" + *value);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = {exe_.string()};
    all.insert(all.end(), args_.begin(), args_.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    int rc = posix_spawn(&pid_, exe_.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start kivo");
  }

  // Waits for the first line of standard output; false when the process ended first or after
  // `timeout`.
  bool wait_for_address(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      const std::string out = slurp(out_path_);
      if (auto nl = out.find('\n'); nl != std::string::npos) {
        address_ = out.substr(0, nl);
        const auto colon = address_.rfind(':');
        const auto slash = address_.find('/', colon);
        port_ =
            static_cast<std::uint16_t>(std::stoi(address_.substr(colon + 1, slash - colon - 1)));
        const auto t = address_.find("#t=");
        if (t != std::string::npos) token_ = address_.substr(t + 3);
        return true;
      }
      if (exited()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // True once the process has ended (its status is then in exit_status()).
  bool exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
      return true;
    }
    return false;
  }

  // Waits up to `timeout` for the process to end by itself.
  bool wait_exit(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (exited()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exited();
  }

  // SIGTERM (or another signal: the exit event), then the exit status.
  int stop(int signal_number = SIGTERM) {
    if (pid_ > 0) {
      ::kill(pid_, signal_number);
      if (!wait_exit(std::chrono::seconds(10))) {
        ::kill(pid_, SIGKILL);
        wait_exit(std::chrono::seconds(10));
      }
    }
    return status_;
  }

  // POST /ipc/<command> with the token and a JSON body; `on_sent` as for http_request.
  HttpReply call(const std::string& command, const std::string& json_body = "{}",
                 const std::function<void()>& on_sent = nullptr) const {
    return http_request(port_, "POST", ipc_target(command),
                        {{"X-Kivo-Token", token_}, {"Content-Type", "application/json"}}, json_body,
                        on_sent);
  }

  // POST /ipc/<command> with the token and raw bytes, as the page sends a raw-body command, with
  // its x-… headers.
  HttpReply call_raw(const std::string& command, const std::string& bytes,
                     std::vector<std::pair<std::string, std::string>> headers = {}) const {
    headers.insert(headers.begin(),
                   {{"X-Kivo-Token", token_}, {"Content-Type", "application/octet-stream"}});
    return http_request(port_, "POST", ipc_target(command), headers, bytes);
  }

  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  const std::string& address() const { return address_; }
  std::string out() const { return slurp(out_path_); }
  std::string err() const { return slurp(err_path_); }
  int exit_status() const { return status_; }

 private:
  static std::string ipc_target(const std::string& command) {
    std::string target = "/ipc/";
    for (unsigned char c : command) {
      if (std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':' || c == '|') {
        target += static_cast<char>(c);
      } else {
        static const char* hex = "0123456789ABCDEF";
        target += '%';
        target += hex[c >> 4];
        target += hex[c & 15];
      }
    }
    return target;
  }

  std::filesystem::path exe_;
  std::filesystem::path scratch_;
  std::map<std::string, std::optional<std::string>> env_;
  std::vector<std::string> args_;
  pid_t pid_ = -1;
  int status_ = -1;
  std::string out_path_, err_path_;
  std::string address_, token_;
  std::uint16_t port_ = 0;
};

}  // namespace kivo::bridge_test
