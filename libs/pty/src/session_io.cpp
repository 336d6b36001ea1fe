// The descriptors of a session: the wake pipe, the input writer that waits for room without
// blocking a close, the resize of the pseudo terminal, and named threads.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "kivo/base/posix_io.hpp"
#include "kivo/pty/session.hpp"

namespace kivo::pty {

std::thread start_named_thread(std::string name, std::function<void()> body) {
  return std::thread([name = std::move(name), body = std::move(body)] {
    char kernel_name[16];
    const std::size_t n = std::min<std::size_t>(name.size(), 15);
    name.copy(kernel_name, n);
    kernel_name[n] = '\0';
    pthread_setname_np(pthread_self(), kernel_name);
    body();
  });
}

Result<std::shared_ptr<WakePipe>> WakePipe::make() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return fail(base::system_error_text(errno));
  auto wake = std::make_shared<WakePipe>();
  wake->read_end_.reset(fds[0]);
  wake->write_end_.reset(fds[1]);
  return wake;
}

void WakePipe::fire() {
  if (fired_.exchange(true, std::memory_order_acq_rel)) return;
  const char byte = 1;
  // The pipe is empty until now, so the one byte always fits.
  (void)!::write(write_end_.get(), &byte, 1);
}

Status InputWriter::write_all(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  while (!bytes.empty()) {
    if (wake_->fired()) return fail(base::system_error_text(EIO));
    const ssize_t put = ::write(fd_.get(), bytes.data(), bytes.size());
    if (put > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(put));
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EAGAIN) {
      // The program is not reading: wait for room, or for the session's close.
      pollfd fds[2] = {{fd_.get(), POLLOUT, 0}, {wake_->fd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return fail(base::system_error_text(errno));
      continue;
    }
    return fail(base::system_error_text(put < 0 ? errno : EIO));
  }
  return {};
}

Result<std::size_t> InputWriter::write_now(std::string_view bytes) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::size_t{0};
  if (wake_->fired()) return fail(base::system_error_text(EIO));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else if (put < 0 && errno == EAGAIN) {
      break;
    } else {
      return fail(base::system_error_text(put < 0 ? errno : EIO));
    }
  }
  return done;
}

Status TerminalSession::resize(std::uint16_t cols, std::uint16_t rows) {
  winsize size{};
  size.ws_col = std::max<std::uint16_t>(cols, 2);
  size.ws_row = std::max<std::uint16_t>(rows, 2);
  if (::ioctl(master_.get(), TIOCSWINSZ, &size) != 0) return fail(base::system_error_text(errno));
  return {};
}

}  // namespace kivo::pty
