// Downloading a model: the busy flag, the attempts over the bases, the partial file and its
// digest.
#include "download.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "catalogue.hpp"
#include "kivo/base/closing.hpp"
#include "kivo/base/posix_io.hpp"
#include "kivo/core/exec/process.hpp"
#include "kivo/shell/updater/http_fetch.hpp"
#include "models.hpp"

namespace kivo::desktop {

namespace {

// Set while a voice_download call owns the download.
std::atomic<bool> download_busy{false};

// Clears the busy flag on every way out of the command.
struct BusyRelease {
  ~BusyRelease() { download_busy.store(false); }
};

std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

// One attempt at one base: null or the attempt's code.
class Attempt {
 public:
  Attempt(const VoiceModel& row, std::filesystem::path part, const DownloadProgress& progress)
      : row_(row), part_(std::move(part)), progress_(progress) {}

  std::string_view run(const std::string& base, std::stop_token stop) {
    shell::StreamRequest request;
    request.url = base + "/" + std::string(row_.file);
    request.ca_file = trusted_ca_file();
    request.stop = stop;
    request.on_piece = [this](std::string_view piece) { return take(piece); };
    const shell::StreamOutcome outcome = shell::http_stream(request);
    switch (outcome.end) {
      case shell::StreamEnd::refused: return drop("VOICE_NETWORK");
      case shell::StreamEnd::stopped: return drop(base::closing_text);
      case shell::StreamEnd::failed: return drop("VOICE_NETWORK");
      case shell::StreamEnd::sink_stopped: return drop(code_);
      case shell::StreamEnd::done: break;
    }
    // A body with no byte in it (a 204, say) is a file too, of length 0.
    if (!fd_ && !open()) return drop(code_);
    const int closed = ::close(fd_.release());
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&hash_, digest);
    if (closed != 0) return drop("VOICE_DISK");
    if (got_ != row_.size || hex(digest, sizeof digest) != row_.sha256)
      return drop("VOICE_CORRUPT");
    const std::filesystem::path final_file = part_.parent_path() / std::string(row_.file);
    if (::rename(part_.c_str(), final_file.c_str()) != 0) return drop("VOICE_DISK");
    return {};
  }

 private:
  // The partial file, made new (whatever stood under its name, a link included, removed
  // first, so the bytes never go through a link); the first progress message.
  bool open() {
    ::unlink(part_.c_str());
    fd_.reset(::open(part_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd_) {
      code_ = "VOICE_DISK";
      return false;
    }
    crypto_hash_sha256_init(&hash_);
    if (gate_.report(0)) progress_(0, row_.size);
    return true;
  }

  bool take(std::string_view piece) {
    if (!fd_ && !open()) return false;
    // More than the file can hold: not this file, and no reason to fill the disk with the rest
    // (a body that never ends).
    if (piece.size() > row_.size - got_) {
      code_ = "VOICE_CORRUPT";
      return false;
    }
    if (!base::write_all(fd_.get(), piece)) {
      code_ = "VOICE_DISK";
      return false;
    }
    crypto_hash_sha256_update(&hash_, reinterpret_cast<const unsigned char*>(piece.data()),
                              piece.size());
    got_ += piece.size();
    if (gate_.report(got_)) progress_(got_, row_.size);
    return true;
  }

  // Ends a failed attempt: the partial file closed and deleted (a failed write or rename
  // included, so nothing of up to 190 MB stays behind).
  std::string_view drop(std::string_view code) {
    fd_.reset();
    std::error_code ec;
    std::filesystem::remove(part_, ec);
    return code;
  }

  const VoiceModel& row_;
  const std::filesystem::path part_;
  const DownloadProgress& progress_;
  core::UniqueFd fd_;
  crypto_hash_sha256_state hash_{};
  ProgressGate gate_{row_.size};
  std::uint64_t got_ = 0;
  std::string_view code_ = "VOICE_DISK";
};

}  // namespace

Status voice_download(std::string_view model, const DownloadProgress& progress,
                      std::stop_token stop) {
  // 1.
  const VoiceModel* row = nullptr;
  for (const VoiceModel& r : voice_rows()) {
    if (r.name == model) {
      row = &r;
      break;
    }
  }
  if (row == nullptr) return fail("VOICE_UNKNOWN_MODEL");
  // 2.
  if (download_busy.exchange(true)) return fail("VOICE_BUSY");
  BusyRelease release;
  // 3.
  auto folder = voice_model_path();
  if (!folder) return std::move(folder).take_error();
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return fail(base::system_error_text(ec.value()));
  // 4, 5.
  if (sodium_init() < 0) return fail("SHA-256 is not available");
  std::string_view code = "VOICE_NETWORK";
  for (const std::string& base : model_bases()) {
    Attempt attempt(*row, part_file(*folder, *row), progress);
    code = attempt.run(base, stop);
    if (code.empty()) break;
    if (code == base::closing_text) return fail(std::string(code));
  }
  if (!code.empty()) return fail(std::string(code));
  // 6.
  for (const VoiceModel& other : voice_rows()) {
    if (other.name != row->name) std::filesystem::remove(*folder / std::string(other.file), ec);
  }
  return {};
}

}  // namespace kivo::desktop
