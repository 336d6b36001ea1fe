// The helper's operations: running git for a job, the checks of names and folders, and the nine
// operations that answer a request.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "serve.hpp"

namespace kivo::helper {

// Where one job's git runs: the job (to find its entry) and the working folder.
struct JobContext {
  ServeState* state = nullptr;
  std::uint64_t id = 0;
  std::string folder;
};

struct OpFail {
  HelperFailKind kind = HelperFailKind::git;
  std::string message;
};
template <class T>
using OpResult = std::variant<T, OpFail>;
using Outcome = OpResult<Fields>;

// Runs git with the arguments in the context's folder; its output cut at `cap` bytes.
OpResult<std::string> run_git_capped(const JobContext& job, const std::vector<std::string>& args,
                                     std::size_t cap);
// The folder is a full path of an existing directory.
std::optional<OpFail> check_folder(const std::string& folder);
std::optional<OpFail> check_repository(const JobContext& job);
std::optional<OpFail> check_ref_name(const std::string& name);
OpResult<std::string> verify_commit(const JobContext& job, const std::string& name);
OpResult<std::string> merge_base_with_head(const JobContext& job, const std::string& base);

// The folder check, then the operation of the request.
Outcome run_operation(ServeState& state, std::uint64_t id, const HelperRequest& request);

}  // namespace kivo::helper
