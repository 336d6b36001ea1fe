// The rows of the table that `make bench` prints: each figure beside its floor, measured in the
// same run, with the goal it is held to. A benchmark prints its rows as it goes and, when
// KIVO_BENCH_TABLE names a file, appends them to it for bench/run.sh to gather.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace kivo::bench {

// What a figure is held to: nothing, its ratio to the floor (at most, or for a rate where more
// is better, at least), or its own value.
enum class Goal { none, ratio_at_most, ratio_at_least, value_at_most };

struct Row {
  std::string figure;
  double ours = 0;
  double floor = 0;  // 0: the figure has no floor
  std::string unit;
  Goal goal = Goal::none;
  double limit = 0;
  std::string note;  // what the figure depends on, shown beside it
};

inline std::string goal_text(const Row& r) {
  char buf[64];
  switch (r.goal) {
    case Goal::none: return "";
    case Goal::ratio_at_most: std::snprintf(buf, sizeof buf, "<= %gx floor", r.limit); break;
    case Goal::ratio_at_least: std::snprintf(buf, sizeof buf, ">= %gx floor", r.limit); break;
    case Goal::value_at_most:
      std::snprintf(buf, sizeof buf, "<= %g %s", r.limit, r.unit.c_str());
      break;
  }
  return buf;
}

// Prints the row and appends it, tab-separated, to the file KIVO_BENCH_TABLE names.
inline void table_row(const Row& r) {
  const double ratio = r.floor > 0 ? r.ours / r.floor : 0;
  if (r.floor > 0) {
    std::printf("%-58s %10.2f %-4s floor %10.2f %-4s x%6.2f  %s\n", r.figure.c_str(), r.ours,
                r.unit.c_str(), r.floor, r.unit.c_str(), ratio, goal_text(r).c_str());
  } else {
    std::printf("%-58s %10.2f %-4s %26s  %s\n", r.figure.c_str(), r.ours, r.unit.c_str(), "",
                goal_text(r).c_str());
  }
  std::fflush(stdout);
  const char* table = std::getenv("KIVO_BENCH_TABLE");
  if (table == nullptr || *table == '\0') return;
  std::ofstream out(table, std::ios::app);
  const char* goal = r.goal == Goal::ratio_at_most    ? "ratio"
                     : r.goal == Goal::ratio_at_least ? "ratio_min"
                     : r.goal == Goal::value_at_most  ? "value"
                                                      : "none";
  out << r.figure << '\t' << r.ours << '\t' << r.floor << '\t' << r.unit << '\t' << goal << '\t'
      << r.limit << '\t' << r.note << '\n';
}

// The median and other percentiles of a set of timings.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}
inline double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

// Times `ours` and `floor` one after the other in each of `rounds` rounds, and prints the row of
// their medians in microseconds.
template <class Ours, class Floor>
void compare_medians(const char* figure, const char* note, int rounds, Ours ours, Floor floor) {
  using Clock = std::chrono::steady_clock;
  auto us_since = [](Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  };
  std::vector<double> a, b;
  for (int i = 0; i < rounds; ++i) {
    auto t = Clock::now();
    ours();
    a.push_back(us_since(t));
    t = Clock::now();
    floor();
    b.push_back(us_since(t));
  }
  table_row({figure, median(a), median(b), "us", Goal::none, 0, note});
}

}  // namespace kivo::bench
