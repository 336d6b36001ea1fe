// Installing the git helper into a distribution's .kivo/bin and the command that starts it.
#include "kivo/core/helper/install.hpp"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "kivo/base/new_file.hpp"
#include "kivo/base/posix_io.hpp"
#include "kivo/base/text.hpp"
#include "kivo/core/exec/folder_target.hpp"
#include "kivo/core/exec/runner.hpp"
#include "kivo/helper/images.hpp"

namespace kivo::core {

namespace {

std::mutex images_lock;
std::shared_ptr<const HelperImageBytes>& images_slot() {
  static std::shared_ptr<const HelperImageBytes> slot;
  return slot;
}

void use_images(std::shared_ptr<const HelperImageBytes> images) {
  std::lock_guard lock(images_lock);
  images_slot() = std::move(images);
}

std::optional<std::string> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

}  // namespace

void set_helper_images(HelperImages images) {
  auto bytes = std::make_shared<HelperImageBytes>();
  bytes->kept = std::move(images);
  bytes->x86_64 = bytes->kept.x86_64;
  bytes->aarch64 = bytes->kept.aarch64;
  use_images(std::move(bytes));
}

void use_embedded_helper_images() {
  // Both builds live as long as the executable: viewed, never copied (megabytes at every start).
  const auto embedded = helper::embedded_helper_images();
  use_images(std::make_shared<const HelperImageBytes>(
      HelperImageBytes{embedded.x86_64, embedded.aarch64, {}}));
}

std::shared_ptr<const HelperImageBytes> helper_images() {
  std::lock_guard lock(images_lock);
  return images_slot();
}

Result<Command> helper_launch_command(const std::string& distro) {
  if (auto checked = check_distro_name(distro); !checked) return std::move(checked).take_error();
  const std::string name(helper_file_name);
  auto images = helper_images();
  if (!images || images->x86_64.empty())
    return fail("esta cópia da Kivo foi compilada sem o " + name);

  auto dir = kivo_dir(Location::wsl(distro, "/"));
  if (!dir) return std::move(dir).take_error();
  const std::string installed = dir->inside + "/bin/" + name;
  const std::string installed_openable = join_windows_path(dir->openable, "bin/" + name);

  auto current = read_whole(local_path_of(installed_openable));
  bool same = current && ((*current == images->x86_64) ||
                          (!images->aarch64.empty() && *current == images->aarch64));
  if (!same) {
    auto machine = run_wsl_script(distro, "uname -m", {});
    if (!machine) return std::move(machine).take_error();
    std::string arch = base::trim_text(*machine);
    const std::string_view* build = nullptr;
    if (arch == "aarch64") build = &images->aarch64;
    if (arch == "x86_64") build = &images->x86_64;
    if (!build) return fail("o " + name + " não existe para este processador (" + arch + ")");

    std::error_code ec;
    std::filesystem::create_directories(local_path_of(join_windows_path(dir->openable, "bin")), ec);
    if (ec) return fail(base::system_error_text(ec.value()));
    const std::string temp_name = name + ".new-" + std::to_string(::getpid());
    // Written new: a leftover of an earlier run goes first, and a link planted under the
    // temporary name is never followed.
    const int err =
        base::write_temp_file(local_path_of(join_windows_path(dir->openable, "bin/" + temp_name)),
                              *build, 0644, base::Flush::no);
    if (err != 0) return fail(base::system_error_text(err));
    auto moved = run_wsl_script(distro, "chmod 755 \"$1\" && mv -f \"$1\" \"$2\"",
                                {dir->inside + "/bin/" + temp_name, installed});
    if (!moved) return std::move(moved).take_error();
  }

  Command command;
  command.program = std::string(wsl_program);
  command.args = {"-d", distro, "--exec", installed, "--serve"};
  command.stdin_mode = StdinMode::pipe;
  command.stdout_mode = OutputMode::pipe;
  command.stderr_mode = OutputMode::pipe;
  return command;
}

}  // namespace kivo::core
