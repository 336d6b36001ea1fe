// Reading, writing, creating, renaming and discarding note files.
#include "md/note_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "kivo/base/new_file.hpp"
#include "kivo/base/renames.hpp"
#include "kivo/base/utf8.hpp"
#include "kivo/core/tasks/names.hpp"
#include "md/codes.hpp"
#include "md/note_list.hpp"
#include "md/note_names.hpp"
#include "md/note_stamp.hpp"

namespace kivo::desktop {

namespace {

Error code(std::string_view text) { return fail(std::string(text)); }

std::string join(const std::string& folder, std::string_view name) {
  std::string out = folder;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (!out.ends_with('/')) out += '/';
  out += name;
  return out;
}

bool is_folder(const std::string& folder) {
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The writes of this process go one at a time: two writes of one note share its temporary name.
std::mutex& write_lock() {
  static std::mutex lock;
  return lock;
}

// The name of the n-th attempt of create_note.
std::string attempt_name(std::string_view stem, int n) {
  if (n == 1) return std::string(stem) + ".md";
  const std::string suffix = "-" + std::to_string(n) + ".md";
  std::size_t keep = stem.size();
  if (keep + suffix.size() > note_name_limit) {
    keep = note_name_limit - suffix.size();
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
  }
  return std::string(stem.substr(0, keep)) + suffix;
}

}  // namespace

Result<NoteText> read_note(const std::string& folder, const std::string& name) {
  const std::string path = join(folder, name);
  Fd f(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (f.fd < 0) return code(errno == ENOENT || errno == ENOTDIR ? md_gone : md_io);
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return code(md_io);
  NoteText note{{}, stamp_of(st)};
  const std::size_t room = note_read_limit + 1;
  note.text.resize(std::min<std::size_t>(room, (st.st_size > 0 ? st.st_size : 0) + 1));
  std::size_t got = 0;
  for (;;) {
    if (got == note.text.size()) {
      if (got >= room) break;
      note.text.resize(std::min(room, got * 2 + 4096));
    }
    const ssize_t n = ::read(f.fd, note.text.data() + got, note.text.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return code(md_io);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > note_read_limit) return code(md_io);
  note.text.resize(got);
  if (!base::is_valid_utf8(note.text)) return code(md_encoding);
  return note;
}

Result<std::string> write_note(const std::string& folder, const std::string& name,
                               std::string_view text, const std::optional<std::string>& expected) {
  if (!is_folder(folder)) return code(md_gone);
  const std::string path = join(folder, name);
  std::lock_guard lock(write_lock());
  // One look at the note serves the stamp check and the new file's mode: a plain file's own
  // metadata is what its stamp is taken from. Only a link is looked at again, through the link.
  struct stat st {};
  const int looked = ::lstat(path.c_str(), &st) == 0 ? 0 : errno;
  if (expected) {
    std::optional<std::string> now;
    if (looked == 0) now = S_ISREG(st.st_mode) ? stamp_of(st) : note_stamp(path);
    if (now && *now != *expected) return code(md_changed);
  }
  mode_t mode = 0666;
  base::ModeBits bits = base::ModeBits::masked;
  if (looked == 0) {
    if (!S_ISREG(st.st_mode)) return code(md_io);
    mode = st.st_mode & 07777;
    bits = base::ModeBits::exact;
  } else if (looked != ENOENT) {
    return code(md_io);
  }
  const std::string temp = join(folder, "." + name + ".kivo-tmp");
  base::Written written;
  if (int err = base::write_temp_file(temp, text, mode, base::Flush::yes, bits, &written);
      err != 0) {
    return code(err == ENOENT || err == ENOTDIR ? md_gone : md_io);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return code(md_io);
  }
  // The note is in place; a folder that cannot be flushed changes nothing of that.
  (void)base::sync_folder(folder);
  return stamp_of(written.st);
}

Result<std::string> create_note(const std::string& folder, const std::string& stem) {
  if (!is_folder(folder)) return code(md_gone);
  for (int n = 1; n <= note_create_attempts; ++n) {
    std::string name = attempt_name(stem, n);
    const std::string path = join(folder, name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      (void)base::sync_folder(folder);
      return name;
    }
    if (errno != EEXIST) return code(md_io);
  }
  return code(md_exists);
}

Status rename_note(const std::string& folder, std::string_view from_as_sent,
                   const std::string& from, const std::string& to) {
  if (from == to) return code(md_exists);
  const std::string source = join(folder, from);
  const std::string target = join(folder, to);
  const bool case_only =
      from_as_sent != to && core::lower_case_full(from_as_sent) == core::lower_case_full(to);
  if (case_only) {
    if (auto listed = list_notes(folder); listed && std::ranges::find(*listed, to) != listed->end())
      return code(md_exists);
    // Where the folder ignores case, the target is the note itself: renamed onto itself.
    struct stat s {
    }, t{};
    if (::lstat(source.c_str(), &s) == 0 && ::lstat(target.c_str(), &t) == 0 &&
        s.st_dev == t.st_dev && s.st_ino == t.st_ino) {
      if (::rename(source.c_str(), target.c_str()) != 0) return code(md_io);
      (void)base::sync_folder(folder);
      return {};
    }
  } else {
    struct stat t {};
    if (::stat(target.c_str(), &t) == 0) return code(md_exists);
  }
  if (int err = base::rename_no_replace(source, target); err != 0) {
    return code(err == EEXIST ? md_exists : md_io);
  }
  (void)base::sync_folder(folder);
  return {};
}

void discard_if_empty(const std::string& folder, const std::string& name) {
  const std::string path = join(folder, name);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
    ::unlink(path.c_str());
  }
}

}  // namespace kivo::desktop
