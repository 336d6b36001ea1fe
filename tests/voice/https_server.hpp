// An HTTPS/1.1 server on 127.0.0.1 (a free port) for the download tests, with the certificate
// of tls_fixture.hpp: scripted answers per path (a status, a body, a redirect, a body that never
// ends, a stall, a body cut short), each connection on a thread of its own so that calls can
// overlap. Stopping it ends every connection.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tls_fixture.hpp"

namespace kivo::test {

struct Reply {
  int status = 200;
  std::string body;
  std::string location;     // a Location header, when set
  bool with_length = true;  // false: no Content-Length, the body ends with the connection
  bool endless = false;     // the body never ends (no Content-Length)
  // After this many bytes of the body the server sends nothing more but keeps the connection
  // open (a stall) until stop() or release().
  std::size_t stall_after = std::string::npos;
  // After this many bytes of the body the connection is closed (the Content-Length promised
  // the whole body).
  std::size_t cut_after = std::string::npos;
};

class HttpsServer {
 public:
  explicit HttpsServer(const TlsFiles& tls);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port><path>"
  std::string url(const std::string& path) const;
  void set(const std::string& path, Reply reply);
  // The paths asked for, in order, and the request heads as received.
  std::vector<std::string> paths() const;
  std::vector<std::string> heads() const;
  // Ends the stalls that are waiting.
  void release();
  // How many stalls are waiting now.
  int stalled() const;
  void stop();

 private:
  void serve();
  void handle(int fd);

  void* ctx_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool released_ = false;
  int stalled_ = 0;
  std::map<std::string, Reply> replies_;
  std::vector<std::string> paths_, heads_;
  std::list<std::thread> connections_;
};

}  // namespace kivo::test
