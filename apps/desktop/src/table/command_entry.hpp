// What a topic file declares for each of its commands: the name, where it runs, what the call
// carries, its argument keys and kinds in the order they are read, the shell-held values it needs
// and its body. Free of Asio and Beast: the fuzz target compiles the entries without the bodies.
//
// A topic file ends with its entries, beside the bodies above them:
//
//   namespace {
//   Answer list_branches(CommandContext& ctx) { ... }
//   using K = ArgKind;
//   constexpr CommandEntry entries[] = {
//       {.name = "list_branches",
//        .runs = Runs::blocking,
//        .args = {{"projectId", K::string}},
//        .body = KIVO_BODY(list_branches)},
//       {.name = "task_move", .args = {{"taskId", K::string}, {"columnId", K::string}}},
//   };
//   }  // namespace
//   std::span<const CommandEntry> git_commands() { return entries; }
//
// An entry without a body answers "<name> is not available yet" once its arguments are read.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "args.hpp"

// The fuzz target compiles the topic files with KIVO_COMMAND_ENTRIES_ONLY: their bodies (and
// what the bodies include) are left out, and every entry's body is null.
#ifdef KIVO_COMMAND_ENTRIES_ONLY
#define KIVO_BODY(fn) nullptr
#else
#define KIVO_BODY(fn) fn
#endif

namespace kivo::desktop {

// What a command answers: a JSON value (Json(nullptr) for no value) or the error text.
using Answer = Result<Json>;

// A JSON value already written as its compact text (the bytes Json::dump() would give), for
// the few large answers that are printed straight from the records instead of built as a tree.
struct JsonAnswerText {
  std::string text;
  // What the body lets go of only once the answer is handed to the bridge (a large copy whose
  // freeing would delay the answer).
  std::shared_ptr<const void> let_go_after;
};
using TextAnswer = Result<JsonAnswerText>;

struct CommandContext;
using CommandBody = Answer (*)(CommandContext&);
using TextBody = TextAnswer (*)(CommandContext&);

// Where a command runs: at once on the thread that delivers the call (short locks, no waiting),
// as a task of the runtime's workers (locks and saves), or as a job of the blocking pool (git,
// other programs, the network, large files). Whatever runs, a worker never waits on the pool.
enum class Runs { now, worker, blocking };

// What a call carries: a JSON object of arguments, or a raw body with request headers.
enum class Input { json, raw };

// The shell-held values a body needs besides its arguments; checked before the arguments.
enum class Needs : unsigned { nothing = 0, app = 1, data_dir = 2, pending_update = 4 };
constexpr Needs operator|(Needs a, Needs b) {
  return static_cast<Needs>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool has(Needs set, Needs one) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(one)) != 0;
}

// The argument specs of one command, held in the entry itself.
class ArgList {
 public:
  static constexpr std::size_t capacity = 8;

  constexpr ArgList() = default;
  constexpr ArgList(std::initializer_list<ArgSpec> specs) : count_(specs.size()) {
    if (specs.size() > capacity) throw "a command takes at most ArgList::capacity arguments";
    std::copy(specs.begin(), specs.end(), items_.begin());
  }

  constexpr std::span<const ArgSpec> view() const { return {items_.data(), count_}; }
  constexpr const ArgSpec* begin() const { return items_.data(); }
  constexpr const ArgSpec* end() const { return items_.data() + count_; }
  constexpr std::size_t size() const { return count_; }
  constexpr bool empty() const { return count_ == 0; }

 private:
  std::array<ArgSpec, capacity> items_{};
  std::size_t count_ = 0;
};

struct CommandEntry {
  std::string_view name;
  Runs runs = Runs::worker;
  Input input = Input::json;
  ArgList args;  // none for a raw-body command
  Needs needs = Needs::app;
  CommandBody body = nullptr;    // none yet: "<name> is not available yet"
  TextBody text_body = nullptr;  // in place of body: the answer comes as written JSON text

  constexpr bool has_body() const { return body != nullptr || text_body != nullptr; }
};

}  // namespace kivo::desktop
