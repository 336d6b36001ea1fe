// Tests of reading a folder's remote "origin" as an Azure DevOps repository, with real git.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kivo/core/azure/remote.hpp"
#include "kivo_test/scoped_env.hpp"
#include "kivo_test/temp_dir.hpp"

using namespace kivo::core;

namespace {

void sh(const std::string& line) { ASSERT_EQ(std::system(line.c_str()), 0) << line; }

}  // namespace

TEST(AzureOrigin, ReadsTheOriginAddressOfTheFolder) {
  kivo::test::TempDir dir("azure");
  kivo::test::ScopedEnv home("HOME", dir.path().string());
  kivo::test::ScopedEnv nosystem("GIT_CONFIG_NOSYSTEM", "1");
  kivo::test::ScopedEnv global("GIT_CONFIG_GLOBAL", (dir / "gitconfig").string());
  const std::string repo = (dir / "repo").string();
  sh("git init -q '" + repo + "'");

  // No origin, then another service: nothing. A missing folder: nothing.
  EXPECT_EQ(parse_azure_remote(FolderTarget::local(repo)), std::nullopt);
  sh("git -C '" + repo + "' remote add origin git@github.com:owner/repo.git");
  EXPECT_EQ(parse_azure_remote(FolderTarget::local(repo)), std::nullopt);
  EXPECT_EQ(parse_azure_remote(FolderTarget::local((dir / "missing").string())), std::nullopt);

  sh("git -C '" + repo + "' remote set-url origin git@ssh.dev.azure.com:v3/org/My%20Proj/repo");
  const auto remote = parse_azure_remote(FolderTarget::local(repo));
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->web_url, "https://dev.azure.com/org/My%20Proj/_git/repo");
  EXPECT_EQ(remote->org_url, "https://dev.azure.com/org");
  EXPECT_EQ(remote->project, "My Proj");
  EXPECT_EQ(remote->repo, "repo");
}
