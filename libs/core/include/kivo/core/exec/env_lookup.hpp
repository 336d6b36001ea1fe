// A fresh program search path, program lookup, and the expansion of "%NAME%" references, from
// Kivo's own environment and the registry's "Environment" values (behind an interface).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kivo::core {

// The two registry environment places, in the order every lookup tries them.
enum class RegistryPlace { user, machine };

// Read-only access to the registry's environment values. The system one reads nothing on this
// platform (the process environment stands); tests give their own values.
class RegistryEnv {
 public:
  virtual ~RegistryEnv() = default;
  // The value's text, or none when missing, unreadable or of another type.
  virtual std::optional<std::string> value(RegistryPlace place, std::string_view name) const = 0;
};

// The registry of this machine.
const RegistryEnv& system_registry_env();

// Kivo's own environment variable when it is set and valid UTF-8.
std::optional<std::string> own_env(const std::string& name);

// The separator of a search path on this platform (":"; ";" on Windows).
inline constexpr char path_list_separator = ':';

std::optional<std::string> registry_env_value(RegistryPlace place, std::string_view name,
                                              const RegistryEnv& registry = system_registry_env());

// The text with each "%NAME%" replaced by Kivo's own variable, else the user's then the
// machine's registry value (its own mentions removed), else left as it stands.
std::string expand_env_refs(std::string_view text,
                            const RegistryEnv& registry = system_registry_env());

// Kivo's own search path, then the registry's user and machine "Path" entries not already in it
// (compared without case and trailing "\"), joined with the separator.
std::string build_fresh_path(std::string_view own_path, const RegistryEnv& registry,
                             char separator);
// build_fresh_path of Kivo's own PATH, asked anew on every call.
std::string fresh_path(const RegistryEnv& registry = system_registry_env());

// The full path of the first file found for the name: each folder of the path list in order,
// and in each the bare name (an executable) and then the suffixes ".exe", ".cmd", ".bat".
std::optional<std::string> find_on_path_in(std::string_view name, std::string_view path_list,
                                           char separator);
std::optional<std::string> find_on_path(std::string_view name,
                                        const RegistryEnv& registry = system_registry_env());

// COPILOT_HOME from Kivo's own environment (when not blank), else from the registry, expanded.
std::optional<std::string> copilot_home_env(const RegistryEnv& registry = system_registry_env());

}  // namespace kivo::core
