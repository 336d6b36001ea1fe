// The output window: a program that prints without end is held back after 1 MiB plus one chunk
// until the page acknowledges, and a kill releases a reader parked in the window.
#include <future>

#include <gtest/gtest.h>

#include "pty_recorder.hpp"

namespace kivo::pty {
namespace {

using namespace test;

constexpr std::size_t mib = 1u << 20;
const char* const flood = "head -c 3145728 /dev/zero | tr '\\0' x; echo; echo flood-done";

// Waits until the output stops growing for a while; answers the bytes received.
std::size_t settled_bytes(Recorder& r) {
  std::size_t seen = r.bytes();
  for (int quiet = 0; quiet < 20;) {
    std::this_thread::sleep_for(10ms);
    const std::size_t now = r.bytes();
    quiet = now == seen ? quiet + 1 : 0;
    seen = now;
  }
  return seen;
}

FlowControl& flow_of(Sessions& s, std::string_view id) {
  std::lock_guard lock(s.registry->mutex);
  return find_session(*s.registry, id)->flow();
}

TEST(FlowControl, AFloodWithoutAcknowledgementsStopsAtTheWindowAndGoesOnWhenShown) {
  Sessions s;
  auto t = s.spawn("flood", sh(flood));
  ASSERT_TRUE(t.status.ok());
  ASSERT_TRUE(t.out.wait_for_bytes(mib + 1));
  const std::size_t held = settled_bytes(t.out);
  EXPECT_GT(held, mib) << "a chunk is delivered before the reader waits";
  EXPECT_LE(held, mib + read_chunk_bytes);
  EXPECT_LE(t.out.largest_chunk(), read_chunk_bytes);
  EXPECT_EQ(flow_of(s, "flood").unacked(), held);
  EXPECT_FALSE(t.out.exited());

  // The page draws in steps; every acknowledgement lets the reader go on.
  std::size_t shown = 0;
  while (!t.out.wait_for("flood-done", 20ms)) {
    const std::size_t received = t.out.bytes();
    ASSERT_LE(received - shown, mib + read_chunk_bytes) << "never more in flight than the window";
    acknowledge_output(*s.registry, "flood", received - shown);
    shown = received;
  }
  EXPECT_GE(t.out.bytes(), 3 * mib);
  EXPECT_TRUE(t.out.wait_exit());
}

// The terminal hands output over in pieces of about 4 KiB; what it holds already goes out in
// one chunk of up to 32 KiB, gathered in order and without losing the pieces around the end.
TEST(FlowControl, HeldBackOutputGoesOnInLargerChunksWholeAndInOrder) {
  Sessions s;
  auto t = s.spawn("count", sh("seq 1 300000; echo count-done"));
  ASSERT_TRUE(t.status.ok());
  ASSERT_TRUE(t.out.wait_for_bytes(mib + 1));
  std::size_t shown = settled_bytes(t.out);
  acknowledge_output(*s.registry, "count", shown);
  while (!t.out.wait_for("count-done", 20ms)) {
    const std::size_t received = t.out.bytes();
    acknowledge_output(*s.registry, "count", received - shown);
    shown = received;
  }
  ASSERT_TRUE(t.out.wait_exit());

  std::string expected;
  for (int i = 1; i <= 300000; ++i) expected += std::to_string(i) + "\r\n";
  expected += "count-done\r\n";
  EXPECT_TRUE(eventually([&] { return t.out.bytes() >= expected.size(); }, 5s));
  EXPECT_TRUE(t.out.output() == expected) << "every line once, in order";
  EXPECT_GT(t.out.largest_chunk(), 4096u) << "pieces the terminal held are gathered";
  EXPECT_LE(t.out.largest_chunk(), read_chunk_bytes);
}

TEST(FlowControl, AKillReleasesAReaderParkedInTheWindow) {
  Sessions s;
  auto t = s.spawn("flood", sh("yes kivo"));
  ASSERT_TRUE(t.status.ok());
  ASSERT_TRUE(t.out.wait_for_bytes(mib + 1));
  settled_bytes(t.out);
  s.kill("flood");
  ASSERT_TRUE(t.out.wait_exit());
  EXPECT_EQ(t.out.code(), std::optional<std::uint32_t>(128 + SIGKILL));
  EXPECT_TRUE(s.registry->wait_until_idle(5s)) << "the reader ended without an acknowledgement";
}

TEST(FlowControl, ExactlyTheWindowDoesNotWaitAndAcknowledgingTooMuchLeavesZero) {
  FlowControl flow;
  auto counted = std::async(std::launch::async, [&] { flow.count_and_wait(flow_window_bytes); });
  ASSERT_EQ(counted.wait_for(5s), std::future_status::ready);
  auto waits = std::async(std::launch::async, [&] { flow.count_and_wait(1); });
  EXPECT_EQ(waits.wait_for(50ms), std::future_status::timeout);
  flow.acknowledge(1);
  ASSERT_EQ(waits.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(flow.unacked(), flow_window_bytes);
  flow.acknowledge(flow_window_bytes * 3);
  EXPECT_EQ(flow.unacked(), 0u);

  // Once closed, the reader never waits.
  flow.close();
  auto closed = std::async(std::launch::async, [&] { flow.count_and_wait(5 * flow_window_bytes); });
  EXPECT_EQ(closed.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace kivo::pty
