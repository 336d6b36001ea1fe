// Channels and events over real WebSockets: frame layout, order, end markers, several pages,
// focus reports and a page that does not keep up.
#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "kivo/base/durations.hpp"

#include "bridge_client.hpp"

namespace kivo::shell::test {
namespace {

std::uint32_t le32(const std::string& data, std::size_t at) {
  std::uint32_t v = 0;
  for (int b = 3; b >= 0; --b) v = (v << 8) | static_cast<unsigned char>(data[at + b]);
  return v;
}

using BridgeChannels = BridgeFixture;

TEST_F(BridgeChannels, DeliversAChannelsFramesInOrderWithTheEndMarker) {
  std::thread sender;
  start([&](Call call) {
    auto channel = call.channel(call.args.at("onData"));
    if (!channel) {
      call.respond.error(channel.error());
      return;
    }
    call.respond.value(nullptr);
    // Sent from another thread after the answer, as a terminal reader does.
    sender = std::thread([channel = std::move(channel).value()]() mutable {
      for (int i = 0; i < 200; ++i) {
        if (i % 2 == 0) {
          EXPECT_TRUE(
              channel.send_bytes(std::string("out-") + std::to_string(i) + std::string(1, '\0')));
        } else {
          EXPECT_TRUE(channel.send(Json{{"n", i}}));
        }
      }
      channel.end();
      EXPECT_FALSE(channel.send(Json(1)));
      EXPECT_FALSE(channel.open());
      channel.end();  // once only
    });
  });
  PageClient page(port(), "/ws?t=" + server_->token());
  ASSERT_EQ(page.refused, 0u);
  const auto reply =
      call("open_shell", R"({"onData":{"__channel":4000000000}})", {{"X-Kivo-Page", page.page}});
  ASSERT_EQ(reply.status, 200u) << reply.body;
  for (std::uint32_t i = 0; i < 200; ++i) {
    const auto m = page.read();
    if (i % 2 == 0) {
      ASSERT_TRUE(m.binary) << i;
      ASSERT_EQ(m.data.size(), 8 + 4 + std::to_string(i).size() + 1);
      EXPECT_EQ(le32(m.data, 0), 4000000000u);
      EXPECT_EQ(le32(m.data, 4), i);
      EXPECT_EQ(m.data.substr(8), std::string("out-") + std::to_string(i) + std::string(1, '\0'));
    } else {
      ASSERT_FALSE(m.binary) << i;
      EXPECT_EQ(m.data,
                Json({{"channel", 4000000000u}, {"index", i}, {"message", {{"n", i}}}}).dump());
    }
  }
  const auto end = page.read();
  EXPECT_EQ(end.data, R"({"channel":4000000000,"end":200})");
  sender.join();
}

TEST_F(BridgeChannels, RefusesChannelsThatNameNoPage) {
  start([&](Call call) {
    auto channel = call.channel(call.args.at("onData"));
    call.respond.answer(channel ? Result<Json>(Json(channel->id()))
                                : Result<Json>(fail(channel.error())));
  });
  PageClient page(port(), "/ws?t=" + server_->token());
  EXPECT_EQ(call("x", R"({"onData":{"__channel":1}})").json(), "no page socket for channel 1");
  EXPECT_EQ(call("x", R"({"onData":{"__channel":1}})", {{"X-Kivo-Page", "999"}}).json(),
            "no page socket for channel 1");
  EXPECT_EQ(
      call("x", R"({"onData":{"__channel":4294967296}})", {{"X-Kivo-Page", page.page}}).json(),
      "channel id out of range");
  EXPECT_EQ(call("x", R"({"onData":{"__channel":-1}})", {{"X-Kivo-Page", page.page}}).json(),
            "channel id out of range");
  EXPECT_EQ(call("x", R"({"onData":{"id":1}})", {{"X-Kivo-Page", page.page}}).json(),
            "expected a channel");
  EXPECT_EQ(call("x", R"({"onData":{"__channel":3}})", {{"X-Kivo-Page", page.page}}).json(), 3);
}

TEST_F(BridgeChannels, SendsEventsToEveryPage) {
  start([](Call call) { call.respond.value(nullptr); });
  PageClient first(port(), "/ws?t=" + server_->token());
  PageClient second(port(), "/ws?t=" + server_->token());
  ASSERT_NE(first.page, second.page);
  for (int i = 0; i < 50 && server_->page_count() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(server_->page_count(), 2u);
  Json payload = Json::object();
  payload["taskId"] = "t1";
  payload["status"] = "working";
  server_->emit("task-status", payload);
  server_->emit("pty-exit", "t1");
  const std::string expected1 =
      R"({"event":"task-status","payload":{"taskId":"t1","status":"working"}})";
  const std::string expected2 = R"({"event":"pty-exit","payload":"t1"})";
  for (auto* page : {&first, &second}) {
    EXPECT_EQ(page->read().data, expected1);
    EXPECT_EQ(page->read().data, expected2);
  }
  // A page that left no longer counts, and the other still gets events.
  first.close();
  for (int i = 0; i < 200 && server_->page_count() > 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(server_->page_count(), 1u);
  server_->emit("links-changed", nullptr);
  EXPECT_EQ(second.read().data, R"({"event":"links-changed","payload":null})");
}

TEST_F(BridgeChannels, KeepsTheFocusThePageReports) {
  start([](Call call) { call.respond.value(nullptr); });
  auto page = std::make_unique<PageClient>(port(), "/ws?t=" + server_->token());
  auto wait_for = [&](bool want) {
    for (int i = 0; i < 500 && server_->page_focused() != want; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return server_->page_focused() == want;
  };
  EXPECT_FALSE(server_->page_focused());
  page->write_text(R"({"focus":true})");
  EXPECT_TRUE(wait_for(true));
  page->write_text(R"({"focus":"yes"})");  // ignored
  page->write_text(R"({"focus":false})");
  EXPECT_TRUE(wait_for(false));
  page->write_text(R"({"focus":true})");
  EXPECT_TRUE(wait_for(true));
  page.reset();  // gone without a close frame
  EXPECT_TRUE(wait_for(false));
}

TEST_F(BridgeChannels, IgnoresAPageMessageNestedDeeperThanACallsBodyMayBe) {
  start([](Call call) { call.respond.value(nullptr); });
  PageClient page(port(), "/ws?t=" + server_->token());
  auto focus_with_depth = [](int levels) {
    std::string deep;
    for (int i = 0; i < levels - 1; ++i) deep += "[";
    for (int i = 0; i < levels - 1; ++i) deep += "]";
    return R"({"focus":true,"deep":)" + deep + "}";
  };
  page.write_text(focus_with_depth(257));
  page.write_text(focus_with_depth(200000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(server_->page_focused());
  // The same message within the depth of a call's body counts, on the same socket.
  page.write_text(focus_with_depth(256));
  for (int i = 0; i < 500 && !server_->page_focused(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(server_->page_focused());
}

TEST_F(BridgeChannels, ClosesTheSocketOfAPageThatDoesNotKeepUp) {
  Channel kept;
  std::mutex m;
  start(
      [&](Call call) {
        auto channel = call.channel(call.args.at("onData"));
        std::lock_guard lock(m);
        kept = *channel;
        call.respond.value(nullptr);
      },
      {}, [](ServerOptions& o) { o.max_queued_bytes = 4u * 1024 * 1024; });
  PageClient page(port(), "/ws?t=" + server_->token());
  ASSERT_EQ(
      call("open_shell", R"({"onData":{"__channel":1}})", {{"X-Kivo-Page", page.page}}).status,
      200u);
  Channel channel;
  {
    std::lock_guard lock(m);
    channel = kept;
  }
  const std::string chunk(1024 * 1024, 'z');
  // The page reads nothing: the kernel's buffers fill, then the queue passes its bound.
  for (int i = 0; i < 400 && channel.send_bytes(chunk); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int i = 0; i < 500 && channel.open(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(channel.open());
  EXPECT_FALSE(channel.send_bytes("more"));
  EXPECT_EQ(server_->page_count(), 0u);
}

TEST_F(BridgeChannels, ServesItsChannelsInTurnSoASmallFrameNeverWaitsBehindABacklog) {
  std::mutex m;
  std::map<std::uint32_t, Channel> kept;
  start([&](Call call) {
    auto channel = call.channel(call.args.at("onData"));
    std::lock_guard lock(m);
    kept[channel->id()] = *channel;
    call.respond.value(nullptr);
  });
  PageClient page(port(), "/ws?t=" + server_->token());
  for (const char* body : {R"({"onData":{"__channel":1}})", R"({"onData":{"__channel":2}})"})
    ASSERT_EQ(call("open_shell", body, {{"X-Kivo-Page", page.page}}).status, 200u);
  std::lock_guard lock(m);
  // The page reads nothing for now: channel 1 queues 25 MiB, more than the kernel's buffers
  // hold, then channel 2 one small frame.
  const std::string chunk(64 * 1024, 'a');
  constexpr int backlog = 400;
  for (int i = 0; i < backlog; ++i) ASSERT_TRUE(kept[1].send_bytes(chunk));
  ASSERT_TRUE(kept[2].send_bytes("echo"));
  int before = 0;
  for (;;) {
    const auto m = page.read();
    ASSERT_TRUE(m.binary);
    if (le32(m.data, 0) == 2) break;
    ++before;
  }
  EXPECT_LT(before, backlog * 3 / 4) << "the small frame waited behind the backlog";
  // The rest of channel 1 still comes, whole and in order.
  for (int i = before; i < backlog; ++i) {
    const auto m = page.read();
    ASSERT_EQ(le32(m.data, 0), 1u);
    ASSERT_EQ(le32(m.data, 4), static_cast<std::uint32_t>(i));
  }
}

TEST_F(BridgeChannels, FramesASocketNeverSentAreReportedLostToTheirSender) {
  Channel kept;
  std::mutex m;
  start([&](Call call) {
    auto channel = call.channel(call.args.at("onData"));
    std::lock_guard lock(m);
    kept = *channel;
    call.respond.value(nullptr);
  });
  auto page = std::make_unique<PageClient>(port(), "/ws?t=" + server_->token());
  ASSERT_EQ(
      call("open_shell", R"({"onData":{"__channel":1}})", {{"X-Kivo-Page", page->page}}).status,
      200u);
  Channel channel;
  {
    std::lock_guard lock(m);
    channel = kept;
  }
  std::atomic<int> lost{0};
  const std::string chunk(64 * 1024, 'b');
  constexpr int sent = 400;
  for (int i = 0; i < sent; ++i) ASSERT_TRUE(channel.send_bytes(chunk, [&] { ++lost; }));
  // The page goes without reading: what the socket still held never went out.
  page.reset();
  for (int i = 0; i < 500 && channel.open(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(channel.open());
  EXPECT_GT(lost.load(), 0);
  EXPECT_LE(lost.load(), sent);
  // With no socket, a frame goes nowhere at once: false, and it is not reported later.
  EXPECT_FALSE(channel.send_bytes("more", [&] { lost += 1000; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LE(lost.load(), sent);
}

TEST_F(BridgeChannels, DropsAPageThatStopsAnsweringPings) {
  durations_for_test().bridge_idle = std::chrono::seconds(1);
  start([](Call call) { call.respond.value(nullptr); });
  PageClient silent(port(), "/ws?t=" + server_->token());  // reads nothing: answers no ping
  ASSERT_EQ(silent.refused, 0u);
  for (int i = 0; i < 50 && server_->page_count() < 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(server_->page_count(), 1u);
  for (int i = 0; i < 500 && server_->page_count() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(server_->page_count(), 0u);
  // A page that reads answers the pings and stays past the idle time.
  PageClient live(port(), "/ws?t=" + server_->token());
  EXPECT_FALSE(live.wait_closed(std::chrono::seconds(3)));
  EXPECT_EQ(server_->page_count(), 1u);
  durations_for_test() = Durations{};
}

TEST_F(BridgeChannels, ChannelsAndEventsGoNowhereAfterStop) {
  Channel kept;
  std::mutex m;
  start([&](Call call) {
    std::lock_guard lock(m);
    kept = *call.channel(call.args.at("onData"));
    call.respond.value(nullptr);
  });
  PageClient page(port(), "/ws?t=" + server_->token());
  call("x", R"({"onData":{"__channel":9}})", {{"X-Kivo-Page", page.page}});
  server_->stop();
  EXPECT_TRUE(page.wait_closed(std::chrono::seconds(5)));  // the page sees its socket close
  EXPECT_EQ(server_->page_count(), 0u);
  std::lock_guard lock(m);
  EXPECT_FALSE(kept.send(Json(1)));
  kept.end();
  server_->emit("task-pr", nullptr);
  server_.reset();
  EXPECT_FALSE(kept.send_bytes("x"));
}

}  // namespace
}  // namespace kivo::shell::test
