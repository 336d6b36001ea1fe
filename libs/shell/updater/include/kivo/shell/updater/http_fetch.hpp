// Fetching an address over HTTPS (plain HTTP only to the loopback host) with libcurl, honouring
// the usual proxy settings of the environment. Every transfer has the same limits: a time to
// connect (update_connect), a time without a byte after which it gives up (update_stall), and
// at most five redirects, to https addresses only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "kivo/base/result.hpp"

namespace kivo::shell {

// A part of the body arrived: bytes received so far, and the announced Content-Length if any.
using ChunkSink = std::function<void(std::uint64_t got, std::optional<std::uint64_t> total)>;

// The whole body of a 200 answer. `limit` refuses larger bodies; `on_chunk` may be empty.
kivo::Result<std::string> http_fetch(std::string_view url, std::uint64_t limit,
                                     const ChunkSink& on_chunk);

// A body streamed as it arrives, for files too large to hold: https only, no User-Agent, every
// final status below 400 taken as the file.
struct StreamRequest {
  std::string url;
  std::filesystem::path ca_file;  // empty: the system's trusted roots
  // Each arrived piece of the body; false ends the transfer (StreamEnd::sink_stopped).
  std::function<bool(std::string_view piece)> on_piece;
  std::stop_token stop;  // ends the transfer (StreamEnd::stopped)
};

enum class StreamEnd {
  done,          // the whole body arrived
  refused,       // the final status was 400 or above
  failed,        // no answer, or the body broke off (the error tells why)
  sink_stopped,  // on_piece said no more
  stopped,       // the stop token was stopped
};

struct StreamOutcome {
  StreamEnd end = StreamEnd::failed;
  long status = 0;
  std::string error;
};

StreamOutcome http_stream(const StreamRequest& request);

// Whether an address may be fetched: https anywhere, http only on 127.0.0.1, ::1 or localhost.
bool fetchable_address(std::string_view url);

}  // namespace kivo::shell
