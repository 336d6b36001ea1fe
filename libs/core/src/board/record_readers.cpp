// The strict readers of the board records from JSON values: plain values, enumerations and every
// record, each record read by walking its field list.
#include <limits>

#include <fmt/format.h>

#include "kivo/core/board/new_task.hpp"
#include "kivo/core/board/state_json.hpp"
#include "record_fields.hpp"
#include "state_text_reader.hpp"
#include "strict_parse.hpp"

namespace kivo::core {
namespace {

using Object = Json::object_t;

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::string: return fmt::format("string {}", v.dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

Error with_field(std::string_view field, Error e) {
  return fail(fmt::format("{}: {}", field, e.text));
}

template <class T>
Result<T> read_unsigned(const Json& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<T>::max()) {
      return fail(fmt::format("invalid value: integer `{}`, expected {}", n, name));
    }
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n == 0) return T{0};  // written "-0"
    return fail(fmt::format("invalid value: integer `{}`, expected {}", n, name));
  }
  return invalid_type(v, name);
}

// An enumeration: its exact name as a string, or {"<name>": null}.
template <class E>
Result<E> read_enum(const Json& v) {
  constexpr std::string_view expected = fields::Enum<E>::expected;
  const std::string* name = nullptr;
  if (v.is_string()) {
    name = &v.get_ref<const std::string&>();
  } else if (v.is_object() && v.size() == 1) {
    const auto& [key, value] = *v.get_ref<const Object&>().begin();
    if (!value.is_null()) return invalid_type(value, "unit variant");
    name = &key;
  } else {
    return invalid_type(v, expected);
  }
  if (auto e = fields::Enum<E>::from(*name)) return *e;
  return fail(fmt::format("unknown variant `{}`, expected {}", *name, expected));
}

template <class R>
Result<R> read_record(const Json& v);

// One stored value of any kind a field can hold.
template <class T>
Result<T> read_value(const Json& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return read_string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(v);
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return read_u16(v);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return read_u32(v);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return read_u64(v);
  } else if constexpr (fields::is_enum<T>) {
    return read_enum<T>(v);
  } else if constexpr (fields::is_vector<T>) {
    using Item = typename T::value_type;
    if (!v.is_array()) return invalid_type(v, fields::Record<Item>::sequence);
    T out;
    const auto& arr = v.get_ref<const Json::array_t&>();
    out.reserve(arr.size());
    for (std::size_t i = 0; i < arr.size(); ++i) {
      auto r = read_value<Item>(arr[i]);
      if (!r) return fail(fmt::format("[{}]: {}", i, std::move(r).error()));
      out.push_back(std::move(r).value());
    }
    return out;
  } else {
    static_assert(fields::is_record<T>,
                  "a stored value is plain, an enumeration, a list or a record");
    return read_record<T>(v);
  }
}

// Reads one field into `out`: a missing required field is refused, a missing defaulted one keeps
// `out` as it is, and an optional member reads missing or null as none.
template <class R, class M>
Status read_field(const fields::Field<R, M>& f, const Json* value, M& out) {
  if constexpr (fields::is_optional<M>) {
    if (!value || value->is_null()) {
      out.reset();
      return {};
    }
    auto r = read_value<typename M::value_type>(*value);
    if (!r) return with_field(f.key, std::move(r).take_error());
    out = std::move(r).value();
    return {};
  } else {
    if (!value) {
      if (f.presence == fields::Presence::required) {
        return fail(fmt::format("missing field `{}`", f.key));
      }
      return {};
    }
    auto r = read_value<M>(*value);
    if (!r) return with_field(f.key, std::move(r).take_error());
    out = std::move(r).value();
    return {};
  }
}

// Reads the fields of a record that the tag holds (every field for an untagged record) from its
// object form (each key looked up once, a field given twice refused, other keys ignored) or its
// array form (the held fields by position after `skip` leading elements, extra ones refused).
template <class R>
Status read_fields(const Json& v, R& out, unsigned tag, std::size_t skip) {
  constexpr std::size_t n = fields::count<R>;
  std::array<std::size_t, n> held{};  // the indexes of the held fields, in order
  std::size_t n_held = 0;
  std::size_t i = 0;
  fields::each<R>([&](const auto& f) {
    if (fields::holds(f, tag)) held[n_held++] = i;
    ++i;
  });
  std::array<const Json*, n> values{};
  if (v.is_object()) {
    // Stored keys come in declaration order, so the search starts after the last match.
    std::size_t next = 0;
    for (const auto& [key, value] : v.get_ref<const Object&>()) {
      for (std::size_t step = 0; step < n_held; ++step) {
        const std::size_t at = (next + step) % n_held;
        if (key != fields::keys<R>[held[at]]) continue;
        if (values[held[at]]) return fail(fmt::format("duplicate field `{}`", key));
        values[held[at]] = &value;
        next = at + 1;
        break;
      }
    }
  } else if (v.is_array()) {
    const auto& arr = v.get_ref<const Json::array_t&>();
    if (arr.size() > n_held + skip) {
      return fail(fmt::format("invalid length {}, expected {} with at most {} elements", arr.size(),
                              fields::Record<R>::name, n_held + skip));
    }
    for (std::size_t k = skip; k < arr.size(); ++k) values[held[k - skip]] = &arr[k];
  } else {
    return invalid_type(v, fields::Record<R>::name);
  }
  Status status;
  i = 0;
  fields::each<R>([&](const auto& f) {
    const std::size_t index = i++;
    if (!status || !fields::holds(f, tag)) return;
    status = read_field(f, values[index], out.*f.member);
  });
  return status;
}

// A location's kind: first in the array form, anywhere (exactly once) in the object form, and
// only ever a plain string.
Result<LocationKind> read_location_kind(const Json& v) {
  using Kind = fields::Enum<LocationKind>;
  constexpr std::string_view key = fields::Record<Location>::tag_key;
  const Json* kind_value = nullptr;
  if (v.is_object()) {
    for (const auto& [k, value] : v.get_ref<const Object&>()) {
      if (k != key) continue;
      if (kind_value) return fail(fmt::format("duplicate field `{}`", key));
      kind_value = &value;
    }
    if (!kind_value) return fail(fmt::format("missing field `{}`", key));
  } else if (v.is_array()) {
    if (v.empty()) {
      return fail(fmt::format("invalid length 0, expected {}", fields::Record<Location>::name));
    }
    kind_value = &v[0];
  } else {
    return invalid_type(v, fields::Record<Location>::name);
  }
  if (!kind_value->is_string()) return with_field(key, invalid_type(*kind_value, Kind::expected));
  const auto& name = kind_value->get_ref<const std::string&>();
  const auto kind = Kind::from(name);
  if (!kind) return fail(fmt::format("unknown variant `{}`, expected {}", name, Kind::expected));
  return *kind;
}

template <class R>
Result<R> read_record(const Json& v) {
  R out{};
  if constexpr (std::is_same_v<R, Location>) {
    auto kind = read_location_kind(v);
    if (!kind) return std::move(kind).take_error();
    out.kind = *kind;
    if (Status s = read_fields(v, out, static_cast<unsigned>(*kind), 1); !s) {
      return std::move(s).take_error();
    }
  } else {
    if (Status s = read_fields(v, out, 0, 0); !s) return std::move(s).take_error();
  }
  return out;
}

}  // namespace

Error invalid_type(const Json& v, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

Result<std::string> read_string(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}
Result<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  return v.get<bool>();
}
Result<std::uint16_t> read_u16(const Json& v) { return read_unsigned<std::uint16_t>(v, "u16"); }
Result<std::uint32_t> read_u32(const Json& v) { return read_unsigned<std::uint32_t>(v, "u32"); }
Result<std::uint64_t> read_u64(const Json& v) { return read_unsigned<std::uint64_t>(v, "u64"); }

Result<Agent> read_agent(const Json& v) { return read_enum<Agent>(v); }
Result<PrState> read_pr_state(const Json& v) { return read_enum<PrState>(v); }
Result<ColumnRule> read_column_rule(const Json& v) { return read_enum<ColumnRule>(v); }

Result<Location> read_location(const Json& v) { return read_record<Location>(v); }
Result<SubRepo> read_sub_repo(const Json& v) { return read_record<SubRepo>(v); }
Result<Column> read_column(const Json& v) { return read_record<Column>(v); }
Result<std::vector<Column>> read_columns(const Json& v) {
  return read_value<std::vector<Column>>(v);
}
Result<Board> read_board(const Json& v) { return read_record<Board>(v); }
Result<Project> read_project(const Json& v) { return read_record<Project>(v); }
Result<Draft> read_draft(const Json& v) { return read_record<Draft>(v); }
Result<After> read_after(const Json& v) { return read_record<After>(v); }
Result<PrInfo> read_pr_info(const Json& v) { return read_record<PrInfo>(v); }
Result<Task> read_task(const Json& v) { return read_record<Task>(v); }
Result<Settings> read_settings(const Json& v) { return read_record<Settings>(v); }
Result<Link> read_link(const Json& v) { return read_record<Link>(v); }
Result<AppState> read_app_state_value(const Json& v) { return read_record<AppState>(v); }

// The input of a new task is read like a record, though it is never stored.
namespace fields {
template <>
struct Record<NewTask> {
  static constexpr std::string_view name = "struct NewTask";
  static constexpr auto list = std::tuple{
      field("project_id", &NewTask::project_id),
      field("prompt", &NewTask::prompt),
      field("agent", &NewTask::agent),
      field("branch", &NewTask::branch, defaulted),
      field("existing_branch", &NewTask::existing_branch, defaulted),
      field("install_deps", &NewTask::install_deps, defaulted),
      field("draft", &NewTask::draft, defaulted),
      field("in_project", &NewTask::in_project, defaulted),
      field("after", &NewTask::after, defaulted),
  };
};
}  // namespace fields

Result<NewTask> read_new_task(const Json& v) {
  if (!v.is_object()) return invalid_type(v, fields::Record<NewTask>::name);
  return read_record<NewTask>(v);
}

Result<AppState> read_app_state(std::string_view text) {
  // Read in one pass when it can be; a refusal (and the rare form the one-pass reader leaves
  // alone) goes through the tree, whose readers give every refusal its words.
  if (auto state = read_app_state_text(text)) return std::move(*state);
  // Duplicate keys stay in the tree, so that only a record's own fields given twice are refused.
  auto parsed = parse_json_keeping_duplicates(text);
  if (!parsed) return std::move(parsed).take_error();
  return read_app_state_value(*parsed);
}

}  // namespace kivo::core
