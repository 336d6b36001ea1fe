// BaseStatus: how far a project's started tasks lag its base branch, and which waits were
// settled (ready drafts, told agents, stopped waits).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kivo/core/board/state_json.hpp"

namespace kivo::core {

struct BaseStatus {
  std::map<std::string, std::uint32_t> behind;  // task id -> base commits its branch lacks
  std::vector<std::string> ready;               // waiting drafts whose awaited task was merged
  std::vector<std::string> told;                // started tasks told to merge the base
  std::vector<std::string> stopped;             // waits on a task that no longer exists

  bool operator==(const BaseStatus&) const = default;
};

// {"behind": {...}, "ready": [...], "told": [...], "stopped": [...]}
inline Json to_json(const BaseStatus& status) {
  Json out = Json::object();
  out["behind"] = Json::object();
  for (const auto& [id, n] : status.behind) out["behind"][id] = n;
  out["ready"] = status.ready;
  out["told"] = status.told;
  out["stopped"] = status.stopped;
  return out;
}

}  // namespace kivo::core
