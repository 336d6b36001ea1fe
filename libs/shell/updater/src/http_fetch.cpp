// HTTP(S) downloads on libcurl (loaded on the first transfer), with progress per arrived part.
#include "kivo/shell/updater/http_fetch.hpp"

#include <fmt/format.h>

#include "curl_library.hpp"
#include "kivo/base/durations.hpp"

namespace kivo::shell {
namespace {

using detail::CurlLibrary;

struct Transfer {
  const CurlLibrary* lib = nullptr;
  CURL* curl = nullptr;
  std::string body;
  std::uint64_t limit = 0;
  bool too_large = false;
  const ChunkSink* on_chunk = nullptr;
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  long status = 0;
  t->lib->easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return n;  // the body of an error answer is not the download
  if (t->body.size() + n > t->limit) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->body.append(data, n);
  if (t->on_chunk && *t->on_chunk) {
    curl_off_t length = -1;
    std::optional<std::uint64_t> total;
    if (t->lib->easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
      total = static_cast<std::uint64_t>(length);
    }
    (*t->on_chunk)(t->body.size(), total);
  }
  return n;
}

// The limits every transfer has, and the error buffer.
void set_limits(const CurlLibrary& lib, CURL* curl, char* error) {
  const auto& d = kivo::durations();
  lib.easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  lib.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  lib.easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  lib.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(d.update_connect.count()));
  lib.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  lib.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(d.update_stall.count()));
}

struct Stream {
  const CurlLibrary* lib = nullptr;
  CURL* curl = nullptr;
  const StreamRequest* request = nullptr;
  bool refused = false;
  bool sink_stopped = false;
};

std::size_t on_stream_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* s = static_cast<Stream*>(user);
  long status = 0;
  s->lib->easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) {
    s->refused = true;
    return 0;  // the body of a refusal is not the file
  }
  if (!s->request->on_piece(std::string_view(data, size * count))) {
    s->sink_stopped = true;
    return 0;
  }
  return size * count;
}

int on_stream_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Stream*>(user)->request->stop.stop_requested() ? 1 : 0;
}

}  // namespace

StreamOutcome http_stream(const StreamRequest& request) {
  std::string why;
  const CurlLibrary* lib = detail::curl_library(&why);
  if (!lib) return {StreamEnd::failed, 0, "the HTTP client did not start: " + why};
  Stream s;
  s.lib = lib;
  s.request = &request;
  s.curl = lib->easy_init();
  if (!s.curl) return {StreamEnd::failed, 0, "the HTTP client did not start"};
  char error[CURL_ERROR_SIZE] = {};
  set_limits(*lib, s.curl, error);
  lib->easy_setopt(s.curl, CURLOPT_URL, request.url.c_str());
  lib->easy_setopt(s.curl, CURLOPT_PROTOCOLS_STR, "https");
  if (!request.ca_file.empty()) lib->easy_setopt(s.curl, CURLOPT_CAINFO, request.ca_file.c_str());
  lib->easy_setopt(s.curl, CURLOPT_WRITEFUNCTION, on_stream_write);
  lib->easy_setopt(s.curl, CURLOPT_WRITEDATA, &s);
  lib->easy_setopt(s.curl, CURLOPT_NOPROGRESS, 0L);
  lib->easy_setopt(s.curl, CURLOPT_XFERINFOFUNCTION, on_stream_progress);
  lib->easy_setopt(s.curl, CURLOPT_XFERINFODATA, &s);

  const CURLcode rc = lib->easy_perform(s.curl);
  StreamOutcome out;
  lib->easy_getinfo(s.curl, CURLINFO_RESPONSE_CODE, &out.status);
  lib->easy_cleanup(s.curl);
  if (s.refused || (rc == CURLE_OK && out.status >= 400)) {
    out.end = StreamEnd::refused;
  } else if (s.sink_stopped) {
    out.end = StreamEnd::sink_stopped;
  } else if (rc == CURLE_ABORTED_BY_CALLBACK && request.stop.stop_requested()) {
    out.end = StreamEnd::stopped;
  } else if (rc != CURLE_OK) {
    out.end = StreamEnd::failed;
    out.error = error[0] ? error : lib->easy_strerror(rc);
  } else {
    out.end = StreamEnd::done;
  }
  return out;
}

bool fetchable_address(std::string_view url) {
  const CurlLibrary* lib = detail::curl_library();
  if (!lib) return false;
  CURLU* u = lib->url();
  if (!u) return false;
  bool ok = false;
  const std::string text(url);
  if (lib->url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (lib->url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        lib->url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      const std::string_view s(scheme), h(host);
      ok = s == "https" || (s == "http" && (h == "127.0.0.1" || h == "[::1]" || h == "localhost"));
    }
    lib->free(scheme);
    lib->free(host);
  }
  lib->url_cleanup(u);
  return ok;
}

kivo::Result<std::string> http_fetch(std::string_view url, std::uint64_t limit,
                                     const ChunkSink& on_chunk) {
  std::string why;
  const CurlLibrary* lib = detail::curl_library(&why);
  if (!lib) return kivo::fail("update: the HTTP client did not start: " + why);
  if (!fetchable_address(url)) {
    return kivo::fail(fmt::format("update: refused address {} (https only)", url));
  }
  Transfer t;
  t.lib = lib;
  t.curl = lib->easy_init();
  if (!t.curl) return kivo::fail("update: the HTTP client did not start");
  t.limit = limit;
  t.on_chunk = &on_chunk;
  const std::string text(url);
  char error[CURL_ERROR_SIZE] = {};
  set_limits(*lib, t.curl, error);
  lib->easy_setopt(t.curl, CURLOPT_URL, text.c_str());
  lib->easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, "http,https");
  lib->easy_setopt(t.curl, CURLOPT_USERAGENT, "Kivo updater");
  lib->easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, on_write);
  lib->easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);

  const CURLcode rc = lib->easy_perform(t.curl);
  long status = 0;
  lib->easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  lib->easy_cleanup(t.curl);

  if (t.too_large) return kivo::fail(fmt::format("update: {} is larger than expected", url));
  if (rc != CURLE_OK) {
    return kivo::fail(
        fmt::format("update: {}: {}", url, error[0] ? error : lib->easy_strerror(rc)));
  }
  if (status != 200) return kivo::fail(fmt::format("update: {} answered HTTP {}", url, status));
  return std::move(t.body);
}

}  // namespace kivo::shell
