// The git helper's two builds carried by Kivo, and the start of a distribution's helper: the
// right build installed byte for byte in the distribution's .kivo/bin, then its wsl.exe command.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kivo/base/result.hpp"
#include "kivo/core/exec/process.hpp"

namespace kivo::core {

struct HelperImages {
  std::string x86_64;
  std::string aarch64;
};

// The builds in use: views of this executable's own data, or of the images handed over (kept
// here, with the views).
struct HelperImageBytes {
  std::string_view x86_64;
  std::string_view aarch64;
  HelperImages kept;
};

// Set once by the application's setup; read before every start.
void set_helper_images(HelperImages images);
// The builds linked into this executable, used where they are, without a copy.
void use_embedded_helper_images();
std::shared_ptr<const HelperImageBytes> helper_images();

// The file name of the helper and of its installed copy.
inline constexpr std::string_view helper_file_name = "kivo-git-helper";

// Installs the distribution's helper when its copy differs from both builds, and answers
// wsl.exe -d <distro> --exec <.kivo/bin/kivo-git-helper> --serve with all three streams piped.
Result<Command> helper_launch_command(const std::string& distro);

}  // namespace kivo::core
