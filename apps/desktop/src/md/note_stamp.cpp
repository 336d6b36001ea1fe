// Note stamps from file metadata.
#include "md/note_stamp.hpp"

#include <fmt/format.h>

namespace kivo::desktop {

namespace {

// The nanoseconds since 1970 as decimal digits; a time before 1970 is "0".
std::string nanoseconds_text(const struct timespec& t) {
  if (t.tv_sec < 0) return "0";
  unsigned __int128 ns = static_cast<unsigned __int128>(t.tv_sec) * 1'000'000'000u +
                         static_cast<unsigned __int128>(t.tv_nsec);
  if (ns == 0) return "0";
  std::string digits;
  while (ns != 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(ns % 10)));
    ns /= 10;
  }
  return digits;
}

}  // namespace

std::string stamp_of(const struct stat& st) {
  return fmt::format(
      "{}-{}-{}-{}", nanoseconds_text(st.st_mtim), static_cast<unsigned long long>(st.st_size),
      static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
}

std::optional<std::string> note_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_of(st);
}

}  // namespace kivo::desktop
