// The argument reader of the command table: argument kinds, the typed values read from a call's
// JSON object, and the refusal texts. Free of Asio and Beast so the fuzz target can link it.
#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kivo/base/result.hpp"
#include "kivo/core/board/records.hpp"
#include "kivo/core/board/state_json.hpp"

namespace kivo::desktop {

using Json = core::Json;

// How one argument is read from the call's object.
enum class ArgKind {
  string,            // a string; absent refused
  optional_string,   // a string or null; absent is none
  boolean,           // true or false; absent refused
  optional_boolean,  // true, false or null; absent is none
  u16,               // a whole number 0-65535
  u64,               // a whole non-negative 64-bit number
  agent,             // one of the agent names
  channel,           // {"__channel": <id>}: a stream the page opened for this call
  object,            // a JSON value read by a record reader
};

// A channel argument: the id the page gave it; the call turns it into a stream.
struct ChannelRef {
  std::uint64_t id = 0;
  bool operator==(const ChannelRef&) const = default;
};

// Reads an object argument into its record (stored type-erased, read back with Args::object<T>).
using ObjectReader = Result<std::any> (*)(const Json&);

// Adapts a core record reader (Result<T>(const Json&)) to an ObjectReader.
template <class T, Result<T> (*Read)(const Json&)>
Result<std::any> record_reader(const Json& value) {
  auto read = Read(value);
  if (!read) return std::move(read).take_error();
  return std::any(std::move(read).value());
}

struct ArgSpec {
  std::string_view key;  // camelCase key in the call's object
  ArgKind kind = ArgKind::string;
  ObjectReader reader = nullptr;  // only for ArgKind::object
  std::string_view page_type;     // only for ArgKind::object: the page's type of the value
};

// An object argument read by a core record reader; `page_type` names the value's type in the
// page's generated command module ("Settings", "Column[]").
template <class T, Result<T> (*Read)(const Json&)>
constexpr ArgSpec object_arg(std::string_view key, std::string_view page_type) {
  return {key, ArgKind::object, &record_reader<T, Read>, page_type};
}

// The arguments of one call, read and typed; looked up by key. Asking for a key the command does
// not declare, or with the wrong kind, is a programming error (asserted).
class Args {
 public:
  using Value = std::variant<std::monostate, std::string, bool, std::uint16_t, std::uint64_t,
                             core::Agent, ChannelRef, std::any>;

  const std::string& string(std::string_view key) const;
  std::optional<std::string> optional_string(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> optional_boolean(std::string_view key) const;
  std::uint16_t u16(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  core::Agent agent(std::string_view key) const;
  ChannelRef channel(std::string_view key) const;
  template <class T>
  const T& object(std::string_view key) const {
    return std::any_cast<const T&>(std::get<std::any>(get(key)));
  }

  bool has(std::string_view key) const;
  std::size_t size() const { return values_.size(); }

  void put(std::string_view key, Value value) { values_.emplace_back(key, std::move(value)); }

 private:
  const Value& get(std::string_view key) const;
  std::vector<std::pair<std::string_view, Value>> values_;
};

// "invalid args `<key>` for command `<command>`: <reason>"
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason);
// "command <command> missing required key <key>"
std::string missing_key_reason(std::string_view command, std::string_view key);

// A key the call's body gave twice in one object: the top-level key it lies under (the key
// itself for a top-level duplicate) and the key. The JSON reader keeps only one of the values,
// so such a call is refused before its arguments are read.
struct DuplicateKey {
  std::string argument;
  std::string key;
};
// "invalid args `<argument>` for command `<command>`: duplicate field `<key>`"
std::string duplicate_key_text(std::string_view command, const DuplicateKey& duplicate);

// Reads the declared arguments in order from the call's object; keys it does not declare are
// ignored. The first that cannot be read refuses the call with its invalid-args text. A value
// that is not an object holds no keys.
Result<Args> read_args(std::string_view command, std::span<const ArgSpec> specs,
                       const Json& arguments);

// Reads one value of a kind (the reason of a refusal is the JSON reader's message).
Result<Args::Value> read_arg_value(const ArgSpec& spec, const Json& value);

}  // namespace kivo::desktop
