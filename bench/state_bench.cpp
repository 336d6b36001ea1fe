// Benchmark of the state store: load and save of a board of 50 projects and 5,000 tasks, the save
// beside the floor of writing the same bytes with a plain write, flush, rename and folder flush
// in the same loop, and lookups on the board while it is being saved, beside the same lookups
// while it is not. The reading of state.json beside a plain parse of the same bytes, and the
// snapshot's text (as get_state prints it) sent over loopback beside sending the same bytes alone.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_table.hpp"
#if KIVO_BENCH_SIMDJSON
#include <simdjson.h>

#include "../libs/core/src/board/record_fields.hpp"
#endif

#include "kivo/core/board/json_text.hpp"
#include "kivo/core/board/shared_board.hpp"
#include "kivo/core/board/snapshot_lists.hpp"
#include "kivo/core/board/state_json.hpp"
#include "kivo/core/board/state_store.hpp"
#include "kivo/core/board/state_writer.hpp"

namespace {

using namespace kivo::core;
using kivo::Result;
namespace fs = std::filesystem;

AppState big_board() {
  AppState s;
  for (int p = 0; p < 50; ++p) {
    Project project;
    project.id = "0b6c3f0e-4d2a-4e7b-9c1d-" + std::to_string(100000000000 + p);
    project.name = "Projeto " + std::to_string(p);
    project.location =
        p % 2 ? Location::wsl("Ubuntu-22.04", "/home/ana/src/projeto-" + std::to_string(p))
              : Location::windows("C:\\Users\\ana\\src\\projeto-" + std::to_string(p));
    project.base_branch = "main";
    if (p % 5 == 0) project.repos = {{"api", "main"}, {"web", "develop"}};
    s.projects.push_back(std::move(project));
  }
  for (int t = 0; t < 5000; ++t) {
    const Project& project = s.projects[t % 50];
    Task task;
    task.id = "7f1e2d3c-5b4a-4c9d-8e7f-" + std::to_string(200000000000 + t);
    task.project_id = project.id;
    task.title = "Corrigir a validação do formulário nº " + std::to_string(t);
    task.prompt =
        "Leia o arquivo src/forms/validate.ts e corrija a validação do campo de e-mail; "
        "escreva testes para os casos de borda e rode a suíte inteira antes de terminar.";
    task.branch = "kivo/corrigir-a-validacao-" + std::to_string(t);
    task.worktree =
        project.location.path + project.location.separator() + ".kivo-" + std::to_string(t);
    task.agent = static_cast<Agent>(t % 7);
    task.port = static_cast<std::uint16_t>(3000 + t % 7000);
    task.created_at = 1700000000 + t;
    task.started = t % 3 == 0;
    task.own_session = true;
    if (t % 10 == 0) task.draft = Draft{std::nullopt, false, true};
    task.column = t % 10 == 0 ? "backlog" : "progress";
    task.column_since = 1700000000 + t;
    if (t % 8 == 0)
      task.pr = PrInfo{static_cast<std::uint32_t>(t), PrState::open, "https://example.invalid/pr",
                       1700001000};
    if (t % 25 == 0)
      task.after =
          After{"7f1e2d3c-5b4a-4c9d-8e7f-200000000000", "9fceb02d0ae598e95dc970b74767f19372d61af8"};
    s.tasks.push_back(std::move(task));
  }
  for (int l = 0; l < 100; ++l)
    s.links.push_back({"l" + std::to_string(l), s.tasks[l].id, s.tasks[l + 1].id});
  return s;
}

// A temporary folder for the run.
struct Folder {
  fs::path path;
  Folder() {
    std::string templ = "/tmp/kivo-state-bench-XXXXXX";
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
    path = templ;
  }
  ~Folder() { fs::remove_all(path); }
};

const AppState& board() {
  static const AppState s = big_board();
  return s;
}

AppState board_copy() { return board(); }

void set_counters(benchmark::State& st, std::size_t bytes) {
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * bytes));
  st.counters["file_kib"] = static_cast<double>(bytes) / 1024.0;
}

void BM_LoadState(benchmark::State& st) {
  Folder dir;
  StateFile file(dir.path / "state.json");
  if (!save_state(file, board()).ok()) st.SkipWithError("save failed");
  const std::size_t bytes = fs::file_size(file.path());
  for (auto _ : st) {
    AppState loaded = load_state(file);
    benchmark::DoNotOptimize(loaded);
    if (loaded.tasks.size() != 5000) st.SkipWithError("load gave another board");
  }
  set_counters(st, bytes);
}

// A save beside its floor, in one loop: the same bytes written with one write, a flush, a
// rename and a flush of the folder, as the save makes its rename durable.
void BM_SaveBesideFloor(benchmark::State& st) {
  using clock = std::chrono::steady_clock;
  Folder dir;
  fs::create_directories(dir.path / "floor");
  StateFile file(dir.path / "state.json");
  // Each save follows a change of one setting, as save_settings makes: the records that did
  // not change are written from the bytes kept from the save before.
  AppState state = board_copy();
  const std::string text = write_app_state(state);
  const fs::path tmp = dir.path / "floor" / "state.json.tmp";
  const fs::path target = dir.path / "floor" / "state.json";
  StateWriter writer;
  std::vector<double> ours, floor, bytes_alone, bytes_kept;
  for (auto _ : st) {
    state.settings.notifications = !state.settings.notifications;
    auto start = clock::now();
    if (!save_state(file, state).ok()) st.SkipWithError("save failed");
    ours.push_back(std::chrono::duration<double, std::milli>(clock::now() - start).count());
    start = clock::now();
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int folder = ::open(tmp.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || folder < 0 ||
        ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), target.c_str()) != 0 ||
        ::fsync(folder) != 0 || ::close(folder) != 0) {
      st.SkipWithError("plain write failed");
    }
    floor.push_back(std::chrono::duration<double, std::milli>(clock::now() - start).count());
    start = clock::now();
    benchmark::DoNotOptimize(write_app_state(state));
    bytes_alone.push_back(std::chrono::duration<double, std::milli>(clock::now() - start).count());
    start = clock::now();
    benchmark::DoNotOptimize(writer.write(state));
    bytes_kept.push_back(std::chrono::duration<double, std::milli>(clock::now() - start).count());
  }
  set_counters(st, text.size());
  const double o = kivo::bench::median(ours), f = kivo::bench::median(floor);
  st.counters["save_p50_ms"] = o;
  st.counters["floor_p50_ms"] = f;
  st.counters["ratio"] = f > 0 ? o / f : 0;
  st.counters["bytes_fresh_ms"] = kivo::bench::median(bytes_alone);
  st.counters["bytes_kept_ms"] = kivo::bench::median(bytes_kept);
  kivo::bench::table_row({"save_state of 5,000 tasks p50 (in process)", o, f, "ms",
                          kivo::bench::Goal::ratio_at_most, 1.3,
                          "floor: write + fsync + rename + folder fsync of the same bytes; "
                          "writing the state to bytes takes " +
                              std::to_string(kivo::bench::median(bytes_kept)).substr(0, 4) +
                              " ms with the kept bytes, " +
                              std::to_string(kivo::bench::median(bytes_alone)).substr(0, 4) +
                              " ms afresh"});
}

// A lookup on the board (the lock taken, one record read) while another thread saves the board
// again and again, beside its floor: the same lookup interleaved in the same loop while no save
// runs. The saves' own length is measured in the same run: a lookup that waited for a flush would
// take about as long as a save.
void BM_LookupDuringSaves(benchmark::State& st) {
  using clock = std::chrono::steady_clock;
  Folder dir;
  FileBoard board(StateFile(dir.path / "state.json"), board_copy());
  auto lookup = [&] {
    const auto start = clock::now();
    (void)board.change([](AppState& s) {
      benchmark::DoNotOptimize(s.tasks.front().title.size());
      return false;
    });
    return std::chrono::duration<double, std::micro>(clock::now() - start).count();
  };
  std::vector<double> during, idle, saves;
  for (auto _ : st) {
    std::atomic<bool> saving{true};
    std::atomic<int> saved{0};
    std::thread writer([&] {
      while (saving) {
        const auto start = clock::now();
        if (!board
                 .change([](AppState& s) {
                   s.links_paused = !s.links_paused;
                   return true;
                 })
                 .ok())
          break;
        saves.push_back(std::chrono::duration<double, std::micro>(clock::now() - start).count());
        ++saved;
      }
    });
    while (saved < 3) during.push_back(lookup());
    saving = false;
    writer.join();
    for (int i = 0; i < 50; ++i) idle.push_back(lookup());
  }
  auto p50 = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  const double ours = p50(during), floor = p50(idle), save = p50(saves);
  const double worst = during.empty() ? 0 : *std::max_element(during.begin(), during.end());
  st.counters["lookup_p50_us"] = ours;
  st.counters["floor_p50_us"] = floor;
  st.counters["ratio"] = floor > 0 ? ours / floor : 0;
  st.counters["lookup_max_us"] = worst;
  st.counters["save_p50_us"] = save;
  st.counters["max_over_save"] = save > 0 ? worst / save : 0;
  kivo::bench::table_row({"a lookup while the board is saved again and again, p50", ours, floor,
                          "us", kivo::bench::Goal::none, 0,
                          "floor: the same lookup with no save; the slowest lookup took " +
                              std::to_string(static_cast<int>(worst)) + " us, a save " +
                              std::to_string(static_cast<int>(save)) + " us"});
}

// The parts of a save and a load without the disk.
void BM_WriteAppState(benchmark::State& st) {
  std::size_t bytes = 0;
  for (auto _ : st) {
    std::string text = write_app_state(board());
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  set_counters(st, bytes);
}

void BM_ReadAppState(benchmark::State& st) {
  const std::string text = write_app_state(board());
  for (auto _ : st) {
    auto state = read_app_state(text);
    benchmark::DoNotOptimize(state);
  }
  set_counters(st, text.size());
}

using Clock = std::chrono::steady_clock;

template <class Fn>
double time_ms(Fn&& fn) {
  const auto start = Clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// A figure beside its floor: both medians in milliseconds and their ratio.
void report(benchmark::State& st, const std::vector<double>& ours,
            const std::vector<double>& floor) {
  const double o = median(ours), f = median(floor);
  st.counters["ours_ms"] = o;
  st.counters["floor_ms"] = f;
  st.counters["ratio"] = f > 0 ? o / f : 0;
}

#if KIVO_BENCH_SIMDJSON
// simdjson's on-demand walk over every value of the text, each string unescaped and each number
// read: the least that a reader of the records built on it has to do.
bool walk(simdjson::ondemand::value value) {
  simdjson::ondemand::json_type type;
  if (value.type().get(type)) return false;
  switch (type) {
    case simdjson::ondemand::json_type::object: {
      simdjson::ondemand::object object;
      if (value.get_object().get(object)) return false;
      for (auto field : object) {
        std::string_view key;
        if (field.unescaped_key().get(key)) return false;
        if (!walk(field.value())) return false;
      }
      return true;
    }
    case simdjson::ondemand::json_type::array: {
      simdjson::ondemand::array array;
      if (value.get_array().get(array)) return false;
      for (auto item : array) {
        simdjson::ondemand::value v;
        if (item.get(v) || !walk(v)) return false;
      }
      return true;
    }
    case simdjson::ondemand::json_type::string: {
      std::string_view s;
      return !value.get_string().get(s);
    }
    case simdjson::ondemand::json_type::number: {
      simdjson::ondemand::number n;
      return !value.get_number().get(n);
    }
    case simdjson::ondemand::json_type::boolean: {
      bool b;
      return !value.get_bool().get(b);
    }
    case simdjson::ondemand::json_type::null: return value.is_null();
  }
  return false;
}

// A reader of the records on simdjson's on-demand API, as strict as ours where it costs time (a
// field given twice, integer ranges, every value of an unknown key walked), measured beside ours
// to choose between them.
class SimdjsonReader {
 public:
  bool read(const simdjson::padded_string& text, AppState& out) {
    simdjson::ondemand::document doc;
    if (parser_.iterate(text).get(doc)) return false;
    simdjson::ondemand::value root;
    if (doc.get_value().get(root) || !value(root, out)) return false;
    // Nothing after the value: the document has no location left.
    return doc.current_location().error() == simdjson::OUT_OF_BOUNDS;
  }

 private:
  using Value = simdjson::ondemand::value;

  template <class T>
  bool value(Value v, T& out) {
    namespace fields = kivo::core::fields;
    if constexpr (std::is_same_v<T, std::string>) {
      std::string_view s;
      if (v.get_string().get(s)) return false;
      out.assign(s);
      return true;
    } else if constexpr (std::is_same_v<T, bool>) {
      return !v.get_bool().get(out);
    } else if constexpr (std::is_unsigned_v<T>) {
      std::uint64_t n;
      if (v.get_uint64().get(n) || n > std::numeric_limits<T>::max()) return false;
      out = static_cast<T>(n);
      return true;
    } else if constexpr (fields::is_enum<T>) {
      std::string_view name;
      simdjson::ondemand::json_type type;
      if (v.type().get(type)) return false;
      if (type == simdjson::ondemand::json_type::string) {
        if (v.get_string().get(name)) return false;
      } else {
        simdjson::ondemand::object object;
        if (v.get_object().get(object)) return false;
        int count = 0;
        for (auto field : object) {
          bool null = false;
          if (++count > 1 || field.unescaped_key().get(name) || field.value().is_null().get(null) ||
              !null)
            return false;
        }
        if (count != 1) return false;
      }
      const auto e = fields::Enum<T>::from(name);
      if (!e) return false;
      out = *e;
      return true;
    } else if constexpr (fields::is_optional<T>) {
      bool null = false;
      if (v.is_null().get(null)) return false;
      if (null) {
        out.reset();
        return true;
      }
      typename T::value_type item{};
      if (!value(v, item)) return false;
      out = std::move(item);
      return true;
    } else if constexpr (fields::is_vector<T>) {
      simdjson::ondemand::array array;
      if (v.get_array().get(array)) return false;
      out.clear();
      for (auto element : array) {
        Value item;
        if (element.get(item) || !value(item, out.emplace_back())) return false;
      }
      return true;
    } else {
      unsigned tag = 0;
      simdjson::ondemand::json_type type;
      if (v.type().get(type)) return false;
      std::uint32_t seen = 0;
      if (type == simdjson::ondemand::json_type::object) {
        simdjson::ondemand::object object;
        if (v.get_object().get(object)) return false;
        bool first = true;
        for (auto field : object) {
          std::string_view key;
          if (field.unescaped_key().get(key)) return false;
          if constexpr (std::is_same_v<T, Location>) {
            if (key == "kind") {
              if (!first || !location_kind(field.value(), out, tag)) return false;
              first = false;
              continue;
            }
            if (first) return false;
          }
          first = false;
          const int index = field_index<T>(key, tag);
          if (index < 0) {
            if (!walk(field.value())) return false;
            continue;
          }
          if (seen & (1u << index)) return false;
          seen |= 1u << index;
          if (!field_at(static_cast<std::size_t>(index), field.value(), out)) return false;
        }
      } else {
        simdjson::ondemand::array array;
        if (v.get_array().get(array)) return false;
        std::size_t k = 0;
        bool first = true;
        for (auto element : array) {
          Value item;
          if (element.get(item)) return false;
          if constexpr (std::is_same_v<T, Location>) {
            if (first) {
              first = false;
              if (!location_kind(item, out, tag)) return false;
              continue;
            }
          }
          while (k < fields::count<T> && !holds_at<T>(k, tag)) ++k;
          if (k >= fields::count<T>) return false;
          seen |= 1u << k;
          if (!field_at(k++, item, out)) return false;
        }
      }
      bool ok = true;
      std::size_t i = 0;
      fields::each<T>([&](const auto& f) {
        using M = std::remove_reference_t<decltype(out.*f.member)>;
        const bool given = (seen >> i++) & 1u;
        if (!given && !fields::is_optional<M> && f.presence == fields::Presence::required &&
            fields::holds(f, tag))
          ok = false;
      });
      return ok;
    }
  }

  bool location_kind(Value v, Location& out, unsigned& tag) {
    std::string_view name;
    if (v.get_string().get(name)) return false;
    const auto kind = kivo::core::fields::Enum<LocationKind>::from(name);
    if (!kind) return false;
    out.kind = *kind;
    tag = static_cast<unsigned>(*kind);
    return true;
  }
  template <class R>
  static bool holds_at(std::size_t index, unsigned tag) {
    bool held = false;
    std::size_t i = 0;
    kivo::core::fields::each<R>([&](const auto& f) {
      if (i++ == index) held = kivo::core::fields::holds(f, tag);
    });
    return held;
  }
  template <class R>
  static int field_index(std::string_view key, unsigned tag) {
    for (std::size_t i = 0; i < kivo::core::fields::count<R>; ++i) {
      if (kivo::core::fields::keys<R>[i] == key && holds_at<R>(i, tag)) return static_cast<int>(i);
    }
    return -1;
  }
  template <class R>
  bool field_at(std::size_t index, Value v, R& out) {
    bool ok = false;
    std::size_t i = 0;
    kivo::core::fields::each<R>([&](const auto& f) {
      if (i++ == index) ok = value(v, out.*f.member);
    });
    return ok;
  }

  simdjson::ondemand::parser parser_;
};
#endif

// Reading state.json (read_app_state, as the load does after reading the file) beside the floor,
// a plain parse of the same bytes (nlohmann's parser building its own tree, no records, no
// strict rules), interleaved in one loop. Beside them: the reader through a strict tree first,
// as the load read before, and, when built with it, simdjson's on-demand walk over every value.
void BM_ReadStateBesideAPlainParse(benchmark::State& st) {
  const std::string text = write_app_state(board());
  std::vector<double> ours, floor, tree, simd, simd_records;
#if KIVO_BENCH_SIMDJSON
  simdjson::ondemand::parser parser;
  const simdjson::padded_string padded(text);
  SimdjsonReader simd_reader;
  AppState simd_state;
#endif
  // What each reader made is freed outside the timed part.
  std::optional<Result<AppState>> read;
  for (auto _ : st) {
    read.reset();
    ours.push_back(time_ms([&] { read.emplace(read_app_state(text)); }));
    if (!*read || (*read)->tasks.size() != 5000) st.SkipWithError("read gave another board");
    floor.push_back(time_ms([&] {
      auto value = nlohmann::json::parse(text);
      benchmark::DoNotOptimize(value);
    }));
    tree.push_back(time_ms([&] {
      auto value = parse_strict_json(text);
      auto state = read_app_state_value(*value);
      benchmark::DoNotOptimize(state);
    }));
#if KIVO_BENCH_SIMDJSON
    simd.push_back(time_ms([&] {
      auto doc = parser.iterate(padded);
      simdjson::ondemand::value root;
      if (doc.get_value().get(root) || !walk(root)) st.SkipWithError("simdjson walk failed");
    }));
    simd_state = AppState{};
    simd_records.push_back(time_ms([&] {
      // The padded copy a reader of a plain text needs, then the records.
      const simdjson::padded_string copy(text);
      if (!simd_reader.read(copy, simd_state)) st.SkipWithError("simdjson reader failed");
    }));
    if (simd_state != board()) st.SkipWithError("simdjson reader gave another board");
#endif
  }
  report(st, ours, floor);
  kivo::bench::table_row({"reading state.json of 5,000 tasks p50", median(ours), median(floor),
                          "ms", kivo::bench::Goal::none, 0,
                          "floor: a plain JSON parse of the same bytes into a tree"});
  st.counters["tree_reader_ms"] = median(tree);
  if (!simd.empty()) st.counters["simdjson_walk_ms"] = median(simd);
  if (!simd_records.empty()) st.counters["simdjson_reader_ms"] = median(simd_records);
  set_counters(st, text.size());
}

// A loopback TCP connection whose far end reads a given number of bytes and answers one byte:
// the transfer of an answer of that size to a reader on the same machine.
class Loopback {
 public:
  Loopback() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("loopback listener");
    send_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(send_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("loopback connect");
    recv_fd_ = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    const int one = 1;
    ::setsockopt(send_fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(recv_fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    reader_ = std::thread([this] { read_loop(); });
  }
  ~Loopback() {
    ::shutdown(send_fd_, SHUT_RDWR);
    reader_.join();
    ::close(send_fd_);
    ::close(recv_fd_);
  }

  // Sends the bytes, preceded by their length, and waits for the far end's answer.
  void send(std::string_view bytes) {
    const std::uint64_t size = bytes.size();
    write_all(std::string_view(reinterpret_cast<const char*>(&size), sizeof size));
    write_all(bytes);
    char ack = 0;
    if (::read(send_fd_, &ack, 1) != 1) throw std::runtime_error("loopback answer");
  }

 private:
  void write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(send_fd_, bytes.data(), bytes.size());
      if (n <= 0) throw std::runtime_error("loopback write");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  bool read_exactly(char* at, std::size_t n) {
    while (n > 0) {
      const ssize_t got = ::read(recv_fd_, at, n);
      if (got <= 0) return false;
      at += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }
  void read_loop() {
    std::vector<char> buffer(1 << 16);
    while (true) {
      std::uint64_t size = 0;
      if (!read_exactly(reinterpret_cast<char*>(&size), sizeof size)) return;
      while (size > 0) {
        const std::size_t chunk = std::min<std::uint64_t>(size, buffer.size());
        if (!read_exactly(buffer.data(), chunk)) return;
        size -= chunk;
      }
      if (::write(recv_fd_, "k", 1) != 1) return;
    }
  }

  int send_fd_ = -1;
  int recv_fd_ = -1;
  std::thread reader_;
};

// The records of the snapshot as get_state prints them from the published board, its lists
// through `lists` (kept texts), or written afresh without. The copy the lists replaced goes to
// `replaced`: get_state lets it go only once its answer is on its way.
std::string snapshot_text(const std::shared_ptr<const AppState>& board, SnapshotLists* lists,
                          std::shared_ptr<const AppState>* replaced = nullptr) {
  const AppState& s = *board;
  JsonText w(1024 + s.tasks.size() * 800 + s.projects.size() * 600);
  w.begin_object();
  if (lists != nullptr) {
    SnapshotLists::Texts texts = lists->of(board);
    if (replaced != nullptr) *replaced = std::move(texts.replaced);
    w.key("projects");
    w.raw(*texts.projects);
    w.key("tasks");
    w.raw(*texts.tasks);
  } else {
    w.key("projects");
    w.begin_array();
    for (const auto& p : s.projects) {
      w.item();
      w.record(p);
    }
    w.end_array();
    w.key("tasks");
    w.begin_array();
    for (const auto& t : s.tasks) {
      w.item();
      w.record(t);
    }
    w.end_array();
  }
  w.key("settings");
  w.record(s.settings);
  w.key("links");
  w.begin_array();
  for (const auto& l : s.links) {
    w.item();
    w.record(l);
  }
  w.end_array();
  w.end_object();
  return std::move(w).take();
}

// The snapshot's text written and sent over loopback beside the floor, the same bytes sent
// alone, interleaved in one loop: written afresh (the first get_state), for the same published
// copy (its lists' texts kept), and for a new copy each time (the board was locked: the lists
// written again through their unchanged records); beside them, the snapshot built as a JSON tree
// and dumped, as get_state answered before.
void BM_SnapshotTextBesideItsTransfer(benchmark::State& st) {
  const AppState source = board();
  const std::shared_ptr<const AppState> published = std::make_shared<const AppState>(source);
  const std::string bytes = snapshot_text(published, nullptr);
  SnapshotLists kept, rewritten;
  if (snapshot_text(published, &kept) != bytes) throw std::runtime_error("kept lists differ");
  Loopback wire;
  std::vector<double> afresh, same, fresh_copy, floor, tree;
  for (auto _ : st) {
    afresh.push_back(time_ms([&] { wire.send(snapshot_text(published, nullptr)); }));
    floor.push_back(time_ms([&] { wire.send(bytes); }));
    same.push_back(time_ms([&] { wire.send(snapshot_text(published, &kept)); }));
    const auto copy = std::make_shared<const AppState>(source);
    std::shared_ptr<const AppState> replaced;
    fresh_copy.push_back(time_ms([&] { wire.send(snapshot_text(copy, &rewritten, &replaced)); }));
    tree.push_back(time_ms([&] {
      Json out = Json::object();
      out["projects"] = Json::array();
      for (const auto& p : published->projects) out["projects"].push_back(to_json(p));
      out["tasks"] = Json::array();
      for (const auto& t : published->tasks) out["tasks"].push_back(to_json(t));
      out["settings"] = to_json(published->settings);
      out["links"] = Json::array();
      for (const auto& l : published->links) out["links"].push_back(to_json(l));
      wire.send(out.dump());
    }));
  }
  report(st, same, floor);
  using kivo::bench::Goal;
  kivo::bench::table_row({"get_state's text of 5,000 tasks written and sent p50 (in process)",
                          median(same), median(floor), "ms", Goal::ratio_at_most, 3,
                          "floor: the same bytes sent over loopback"});
  kivo::bench::table_row({"  the same, the board published again (lists through their records)",
                          median(fresh_copy), median(floor), "ms", Goal::ratio_at_most, 3, ""});
  kivo::bench::table_row(
      {"get_state's text written afresh and sent p50 (in process; the first after a start)",
       median(afresh), median(floor), "ms", Goal::none, 0, ""});
  st.counters["tree_dump_ms"] = median(tree);
  set_counters(st, bytes.size());
}

BENCHMARK(BM_LoadState)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveBesideFloor)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_LookupDuringSaves)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_WriteAppState)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAppState)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStateBesideAPlainParse)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_SnapshotTextBesideItsTransfer)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

BENCHMARK_MAIN();
