// The test HTTPS server on OpenSSL and plain sockets.
#include "https_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace kivo::test {

namespace {

bool send_all(SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    const int n = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

HttpsServer::HttpsServer(const TlsFiles& tls) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_file(ctx, tls.cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, tls.key.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("https server: bad certificate");
  ctx_ = ctx;
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0)
    throw std::runtime_error("https server: cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { serve(); });
}

HttpsServer::~HttpsServer() {
  stop();
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void HttpsServer::stop() {
  {
    std::lock_guard g(lock_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  acceptor_.join();
  // Every connection sees the flag within its poll or its wait.
  std::list<std::thread> connections;
  {
    std::lock_guard g(lock_);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
  ::close(listen_fd_);
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpsServer::set(const std::string& path, Reply reply) {
  std::lock_guard g(lock_);
  replies_[path] = std::move(reply);
}

std::vector<std::string> HttpsServer::paths() const {
  std::lock_guard g(lock_);
  return paths_;
}

std::vector<std::string> HttpsServer::heads() const {
  std::lock_guard g(lock_);
  return heads_;
}

void HttpsServer::release() {
  {
    std::lock_guard g(lock_);
    released_ = true;
  }
  wake_.notify_all();
}

int HttpsServer::stalled() const {
  std::lock_guard g(lock_);
  return stalled_;
}

void HttpsServer::serve() {
  for (;;) {
    {
      std::lock_guard g(lock_);
      if (stopping_) return;
    }
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard g(lock_);
    connections_.emplace_back([this, fd] {
      handle(fd);
      ::close(fd);
    });
  }
}

void HttpsServer::handle(int fd) {
  // A peer that goes quiet cannot hold a connection's thread for long.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  auto done = [&] {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  };
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    return;
  }
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return done();
    head.append(buf, static_cast<std::size_t>(n));
  }
  const auto first = head.find(' ');
  const auto second = head.find(' ', first + 1);
  const std::string path = head.substr(first + 1, second - first - 1);
  Reply reply{404, "not here"};
  {
    std::lock_guard g(lock_);
    paths_.push_back(path);
    heads_.push_back(head);
    if (auto it = replies_.find(path); it != replies_.end()) reply = it->second;
  }
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nConnection: close\r\n";
  if (!reply.location.empty()) out += "Location: " + reply.location + "\r\n";
  if (reply.with_length && !reply.endless)
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  out += "\r\n";
  if (!send_all(ssl, out)) return done();
  auto stopping = [&] {
    std::lock_guard g(lock_);
    return stopping_;
  };
  if (reply.endless) {
    const std::string piece(65536, 'x');
    while (!stopping() && send_all(ssl, piece)) {
    }
    return done();
  }
  const std::size_t end =
      std::min<std::size_t>({reply.body.size(), reply.stall_after, reply.cut_after});
  // The body in a few parts, so that the client sees several arrivals.
  const std::size_t part = std::max<std::size_t>(end / 3 + 1, 1);
  for (std::size_t at = 0; at < end; at += part) {
    if (!send_all(ssl, std::string_view(reply.body).substr(at, std::min(part, end - at))))
      return done();
  }
  if (reply.stall_after != std::string::npos) {
    std::unique_lock g(lock_);
    ++stalled_;
    wake_.wait(g, [&] { return stopping_ || released_; });
    --stalled_;
    g.unlock();
    if (!stopping()) send_all(ssl, std::string_view(reply.body).substr(end));
  }
  if (reply.cut_after != std::string::npos) {
    // Closed without a proper end: the client sees the body broken off.
    SSL_free(ssl);
    return;
  }
  done();
}

}  // namespace kivo::test
