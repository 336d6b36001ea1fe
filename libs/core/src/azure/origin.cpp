// The Azure DevOps repository of a folder's remote "origin".
#include "kivo/core/azure/remote.hpp"
#include "kivo/core/exec/runner.hpp"

namespace kivo::core {

std::optional<AzureRemote> parse_azure_remote(const FolderTarget& folder) {
  auto url = run_in_folder(folder, "git", {"remote", "get-url", "origin"});
  if (!url) return std::nullopt;
  return parse_azure_remote_address(*url);
}

}  // namespace kivo::core
