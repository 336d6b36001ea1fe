// The argument reader: each declared key looked up in the call's object and read by its kind.
#include "args.hpp"

#include <cassert>

#include <fmt/format.h>

namespace kivo::desktop {

namespace {

Result<Args::Value> read_channel(const Json& v) {
  if (!v.is_object()) return core::invalid_type(v, "a channel");
  auto it = v.find("__channel");
  if (it == v.end()) return fail("missing field `__channel`");
  auto id = core::read_u32(*it);  // channel ids are 32-bit on the wire
  if (!id) return std::move(id).take_error();
  return Args::Value(ChannelRef{*id});
}

template <class T>
Result<Args::Value> lift(Result<T> read) {
  if (!read) return std::move(read).take_error();
  return Args::Value(std::move(read).value());
}

}  // namespace

const Args::Value& Args::get(std::string_view key) const {
  for (const auto& [k, v] : values_)
    if (k == key) return v;
  assert(false && "argument not declared by the command");
  static const Value none;
  return none;
}

bool Args::has(std::string_view key) const {
  for (const auto& [k, v] : values_)
    if (k == key) return !std::holds_alternative<std::monostate>(v);
  return false;
}

const std::string& Args::string(std::string_view key) const {
  return std::get<std::string>(get(key));
}
std::optional<std::string> Args::optional_string(std::string_view key) const {
  const auto& v = get(key);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return std::get<std::string>(v);
}
bool Args::boolean(std::string_view key) const { return std::get<bool>(get(key)); }
std::optional<bool> Args::optional_boolean(std::string_view key) const {
  const auto& v = get(key);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return std::get<bool>(v);
}
std::uint16_t Args::u16(std::string_view key) const { return std::get<std::uint16_t>(get(key)); }
std::uint64_t Args::u64(std::string_view key) const { return std::get<std::uint64_t>(get(key)); }
core::Agent Args::agent(std::string_view key) const { return std::get<core::Agent>(get(key)); }
ChannelRef Args::channel(std::string_view key) const { return std::get<ChannelRef>(get(key)); }

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string duplicate_key_text(std::string_view command, const DuplicateKey& duplicate) {
  return invalid_args_text(command, duplicate.argument,
                           fmt::format("duplicate field `{}`", duplicate.key));
}

Result<Args::Value> read_arg_value(const ArgSpec& spec, const Json& v) {
  switch (spec.kind) {
    case ArgKind::string: return lift(core::read_string(v));
    case ArgKind::optional_string:
      if (v.is_null()) return Args::Value{};
      return lift(core::read_string(v));
    case ArgKind::boolean: return lift(core::read_bool(v));
    case ArgKind::optional_boolean:
      if (v.is_null()) return Args::Value{};
      return lift(core::read_bool(v));
    case ArgKind::u16: return lift(core::read_u16(v));
    case ArgKind::u64: return lift(core::read_u64(v));
    case ArgKind::agent: return lift(core::read_agent(v));
    case ArgKind::channel: return read_channel(v);
    case ArgKind::object: {
      assert(spec.reader != nullptr);
      auto read = spec.reader(v);
      if (!read) return std::move(read).take_error();
      return Args::Value(std::move(read).value());
    }
  }
  return fail("unknown argument kind");
}

Result<Args> read_args(std::string_view command, std::span<const ArgSpec> specs,
                       const Json& arguments) {
  Args args;
  for (const ArgSpec& spec : specs) {
    const Json* value = nullptr;
    if (arguments.is_object()) {
      auto it = arguments.find(std::string(spec.key));
      if (it != arguments.end()) value = &*it;
    }
    if (value == nullptr) {
      if (spec.kind == ArgKind::optional_string || spec.kind == ArgKind::optional_boolean) {
        args.put(spec.key, Args::Value{});
        continue;
      }
      return fail(invalid_args_text(command, spec.key, missing_key_reason(command, spec.key)));
    }
    auto read = read_arg_value(spec, *value);
    if (!read) return fail(invalid_args_text(command, spec.key, read.error()));
    args.put(spec.key, std::move(read).value());
  }
  return args;
}

}  // namespace kivo::desktop
