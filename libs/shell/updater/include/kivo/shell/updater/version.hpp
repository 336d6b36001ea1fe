// Semantic versions (major.minor.patch, optional pre-release and build parts) and their order.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::shell {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
};

// The version written in `text`, or none when it is not a semantic version. The build part
// after "+" is accepted and ignored.
std::optional<SemVer> parse_semver(std::string_view text);

// Semantic-version precedence: a release ranks above its pre-releases, numeric identifiers
// below alphanumeric ones.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace kivo::shell
