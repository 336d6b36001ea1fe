// Folder stamps from the folder's metadata, and the rule that says when an equal one is proof.
#include "folder_stamp.hpp"

#include <time.h>

namespace kivo::desktop {

namespace {

// Stamps a folder with its identity, its two times and the moment of the look, all times as one
// count of Unix nanoseconds so they subtract and compare directly. folder_unchanged then weighs an
// earlier stamp against a later one.
std::int64_t ns_of(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

FolderStamp folder_stamp(const struct stat& st, std::int64_t looked_ns) {
  return FolderStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     ns_of(st.st_mtim), ns_of(st.st_ctim), looked_ns};
}

std::optional<FolderStamp> stamp_folder(const char* path) {
  // Read before the stat: a change landing between the two calls then carries a time too close to
  // the look to count as settled.
  const std::int64_t looked = unix_now_ns();
  struct stat st {};
  if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return folder_stamp(st, looked);
}

std::int64_t unix_now_ns() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return ns_of(t);
}

// Equal stamps alone are not enough: modified at 8 s and looked at 10 s fails, as 8 > 10 - 3.
bool folder_unchanged(const FolderStamp& before, const FolderStamp& now) {
  return before.device == now.device && before.serial == now.serial &&
         before.modified_ns == now.modified_ns && before.changed_ns == now.changed_ns &&
         before.modified_ns <= before.looked_ns - folder_settled_ns &&
         before.changed_ns <= before.looked_ns - folder_settled_ns;
}

}  // namespace kivo::desktop
