// The parser of request files and the guarded reader of bus files.
#include "request.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "kivo/base/text.hpp"
#include "kivo/base/utf8.hpp"
#include "kivo/core/hooks/cli_scripts.hpp"
#include "kivo/core/tasks/names.hpp"

namespace kivo::desktop {

// Empty, malformed and overflowing values give the default, while a readable number out of range
// is moved to the nearest bound: "0" gives 5, "7200" gives 3600 and "5m" gives 540.
std::uint64_t parse_bus_max(std::string_view value) {
  const std::string trimmed = base::trim_text(value);
  std::string_view digits = trimmed;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return bus_default_max;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return bus_default_max;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as unsigned arithmetic would wrap silently. For
    // 18446744073709551616 the last digit is 6 and n is 1844674407370955161, one more than
    // (UINT64_MAX - 6) / 10, so the result is the default and not bus_max_max.
    if (n > (UINT64_MAX - d) / 10) return bus_default_max;
    n = n * 10 + d;
  }
  if (n < bus_min_max) return bus_min_max;
  if (n > bus_max_max) return bus_max_max;
  return n;
}

BusRequest parse_bus_request(std::string_view request_id, std::string_view text) {
  const std::string all = core::lf_line_ends(text);
  BusRequest request;
  request.request_id = std::string(request_id);
  std::string_view header = all;
  // Only the first empty line divides the text, so later ones stay in the body. Without one, the
  // whole text is header and the body stays empty.
  const std::size_t split = all.find("\n\n");
  if (split != std::string::npos) {
    header = std::string_view(all).substr(0, split);
    request.body = base::trim_text(std::string_view(all).substr(split + 2));
  }
  while (true) {
    const std::size_t end = header.find('\n');
    const std::string_view line = header.substr(0, end);
    // The first "=" divides the line, so a value may contain more of them. The key is compared
    // untrimmed: " op=send" is an unknown key.
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view key = line.substr(0, eq);
      const std::string_view value = line.substr(eq + 1);
      if (key == "op") {
        request.op = base::trim_text(value);
      } else if (key == "to") {
        request.to.clear();
        for (std::string& word : base::split_words(value)) {
          // "@@Bob" becomes "bob". A word made only of "@" is kept as an empty name, so `to` has
          // one entry for each word.
          const std::size_t first = word.find_first_not_of('@');
          request.to.push_back(first == std::string::npos
                                   ? std::string()
                                   : core::lower_case_full(word.substr(first)));
        }
      } else if (key == "max") {
        request.max = parse_bus_max(value);
      } else if (key == "token") {
        request.token = base::trim_text(value);
      }
    }
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 1);
  }
  return request;
}

bool valid_request_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

BusFile read_bus_file(const std::string& path, std::size_t limit) {
  BusFile file;
  // O_NOFOLLOW makes a link in the last place fail with ELOOP, and O_NONBLOCK keeps the open from
  // hanging on a pipe that has no writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    file.state = errno == ENOENT  ? BusFile::State::missing
                 : errno == ELOOP ? BusFile::State::not_regular
                                  : BusFile::State::failed;
    return file;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return file;
  }
  // The type and size are asked of the open descriptor, not of the path, so they belong to the
  // very file that is read below even if the name is replaced meanwhile.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    file.state = BusFile::State::not_regular;
    return file;
  }
  if (static_cast<std::uintmax_t>(st.st_size) > limit) {
    ::close(fd);
    file.state = BusFile::State::too_large;
    return file;
  }
  // Reading one byte past the limit shows a file that grew after fstat.
  std::string bytes;
  char chunk[16 * 1024];
  bool ok = true;
  // With a limit of 262144, a file of exactly that size fills `bytes`, asks for one more byte,
  // gets the end of the file and is ok. A byte more ends the loop at 262145, which is too large.
  while (bytes.size() <= limit) {
    const std::size_t want = std::min(sizeof chunk, limit + 1 - bytes.size());
    const ssize_t n = ::read(fd, chunk, want);
    if (n > 0) {
      bytes.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  if (!ok) return file;
  if (bytes.size() > limit) {
    file.state = BusFile::State::too_large;
    return file;
  }
  file.state = BusFile::State::ok;
  file.bytes = std::move(bytes);
  return file;
}

}  // namespace kivo::desktop
