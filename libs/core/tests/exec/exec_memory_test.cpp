// The memory gauge: which processes count, the fallback figure, a real child tree, and pages
// shared between the counted processes.
#include "kivo/core/exec/memory.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kivo/core/exec/process.hpp"
#include "kivo_test/temp_dir.hpp"

namespace kivo::core {
namespace {

bool has(const std::vector<int>& pids, int pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

TEST(CountedProcesses, OwnProcessAndWebViewDescendantsWithinSixteenSteps) {
  std::vector<ProcessEntry> snap = {
      {1, "init", std::nullopt, 0},
      {10, "kivo", 1, 0},
      {11, "WebKitWebProcess", 10, 0},    // child
      {12, "WebKitNetworkPr", 11, 0},     // grandchild through a web-view parent
      {13, "msedgewebview2.exe", 10, 0},  // the other web view's name, any case
      {14, "MSEdgeWebView2", 20, 0},      // under a shell of Kivo's
      {20, "bash", 10, 0},                // not a web view: not counted itself
      {30, "webkitOrphan", 1, 0},         // not Kivo's
      {31, "webkitLost", 999, 0},         // parent not in the snapshot
  };
  // A chain: kivo <- a1 <- ... <- a15 <- webkit at step 16, and one more at step 17.
  int parent = 10;
  for (int i = 0; i < 15; ++i) {
    snap.push_back({100 + i, "sh", parent, 0});
    parent = 100 + i;
  }
  snap.push_back({200, "webkit16", parent, 0});
  snap.push_back({201, "sh", parent, 0});
  snap.push_back({202, "webkit17", 201, 0});
  // A loop of parent links ends after 16 steps.
  snap.push_back({300, "webkitA", 301, 0});
  snap.push_back({301, "webkitB", 300, 0});

  auto counted = counted_processes(snap, 10);
  for (int pid : {10, 11, 12, 13, 14, 200}) EXPECT_TRUE(has(counted, pid)) << pid;
  for (int pid : {1, 20, 30, 31, 100, 202, 300, 301}) EXPECT_FALSE(has(counted, pid)) << pid;
}

TEST(GaugeBytes, ProcessesWithoutCountersAddTheirSnapshotFigure) {
  // Pids that do not exist: their counters cannot be read.
  std::vector<ProcessEntry> snap = {{2000000001, "kivo", std::nullopt, 1048575}};
  EXPECT_EQ(gauge_bytes(snap, 2000000001), 1048575u);
  EXPECT_EQ(gauge_bytes(snap, 2000000001) >> 20, 0u);
  snap.push_back({2000000002, "webkitWeb", 2000000001, 1});
  EXPECT_EQ(gauge_bytes(snap, 2000000001), 1048576u);
}

TEST(MemoryGauge, CountsWebViewChildrenOfThisProcessFromProc) {
  test::TempDir dir("memory");
  // A web-view stand-in: a copy of sleep whose name starts with "webkit".
  auto webkit = dir / "webkitfake";
  std::filesystem::copy_file("/bin/sleep", webkit);
  std::filesystem::permissions(webkit, std::filesystem::perms::owner_all);
  Command web{webkit.string(), {"5"}};
  web.stdout_mode = web.stderr_mode = OutputMode::discard;
  Command other{"sleep", {"5"}};
  other.stdout_mode = other.stderr_mode = OutputMode::discard;
  auto a = start_process(web);
  auto b = start_process(other);
  ASSERT_TRUE(a.ok() && b.ok());
  // The child's name is its executable's once it has started.
  std::vector<int> counted;
  for (int i = 0; i < 200; ++i) {
    counted = counted_processes(process_snapshot(), ::getpid());
    if (has(counted, a->pid())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(has(counted, ::getpid()));
  EXPECT_TRUE(has(counted, a->pid()));
  EXPECT_FALSE(has(counted, b->pid()));
  auto own = proportional_memory_bytes(::getpid());
  ASSERT_TRUE(own.has_value());
  EXPECT_GT(*own, 0u);
  EXPECT_GE(gauge_bytes(process_snapshot(), ::getpid()), *own / 2);
  // The same figure in whole mebibytes (the process's own allocations move it a little).
  auto mb = static_cast<long long>(memory_mb());
  auto bytes = static_cast<long long>(gauge_bytes(process_snapshot(), ::getpid()));
  EXPECT_LE(std::llabs(mb - (bytes >> 20)), 16);
  a->kill();
  b->kill();
  (void)a->wait();
  (void)b->wait();
}

// A file mapped by Kivo and by its web view counts, and counts once: its pages are resident in
// both, and each process carries its share of them.
TEST(MemoryGauge, PagesSharedWithTheWebViewCountOnce) {
  test::TempDir dir("memory-shared");
  constexpr std::size_t size = 64u << 20;
  const auto file = dir / "shared.bin";
  {
    std::ofstream out(file, std::ios::binary);
    std::string chunk(1u << 20, 'k');
    for (std::size_t i = 0; i < size >> 20; ++i) out << chunk;
  }
  const int self = ::getpid();
  const std::int64_t before = static_cast<std::int64_t>(gauge_bytes(process_snapshot(), self));

  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  volatile std::uint64_t sum = 0;
  const long page = ::sysconf(_SC_PAGESIZE);
  for (std::size_t at = 0; at < size; at += static_cast<std::size_t>(page))
    sum = sum + static_cast<const unsigned char*>(mapped)[at];
  const std::int64_t mine = static_cast<std::int64_t>(gauge_bytes(process_snapshot(), self));
  EXPECT_GE(mine - before, std::int64_t{48} << 20);

  // A web-view stand-in (a copy of Python named "webkit…") maps and reads the same file.
  const auto webkit = dir / "webkitshare";
  std::filesystem::copy_file("/usr/bin/python3", webkit);
  std::filesystem::permissions(webkit, std::filesystem::perms::owner_all);
  const auto ready = dir / "ready";
  Command web{webkit.string(),
              {"-c",
               "import mmap, sys, time\n"
               "f = open(sys.argv[1], 'rb')\n"
               "m = mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ)\n"
               "s = sum(m[i] for i in range(0, len(m), 4096))\n"
               "open(sys.argv[2], 'w').write(str(s))\n"
               "time.sleep(30)\n",
               file.string(), ready.string()}};
  web.stdout_mode = web.stderr_mode = OutputMode::discard;
  auto child = start_process(web);
  ASSERT_TRUE(child.ok()) << child.error();
  for (int i = 0; i < 1000 && !std::filesystem::exists(ready); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(ready));
  const auto snapshot = process_snapshot();
  ASSERT_TRUE(has(counted_processes(snapshot, self), child->pid()));
  const std::int64_t both = static_cast<std::int64_t>(gauge_bytes(snapshot, self));
  // The child adds its interpreter, not the file a second time.
  EXPECT_LT(both - mine, std::int64_t{32} << 20) << "before " << before << " mine " << mine;
  EXPECT_GE(both - before, std::int64_t{48} << 20);
  child->kill();
  (void)child->wait();
  ::munmap(mapped, size);
}

}  // namespace
}  // namespace kivo::core
