// Pages on their WebSockets: the hello with the page-instance id, page loads told from
// reconnects, channel calls routed by the page's id, the events kept for a new page until its
// socket comes, malformed hellos, and the window's page.
#include <algorithm>
#include <future>
#include <thread>

#include "../src/hub.hpp"
#include "bridge_client.hpp"
#include "kivo/base/durations.hpp"

namespace kivo::shell::test {
namespace {

using BridgePages = BridgeFixture;

std::string ws_target(const Server& server) { return "/ws?t=" + server.token(); }

// Waits until the server holds `count` page sockets.
bool wait_pages(const Server& server, std::size_t count) {
  for (int i = 0; i < 500 && server.page_count() != count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return server.page_count() == count;
}

TEST_F(BridgePages, ANewPageIdIsAPageLoadAndAReconnectOfTheSameIdIsNot) {
  start([](Call call) { call.respond.value(nullptr); });
  {
    PageClient first(port(), ws_target(*server_), PageOptions{.page = std::string("page-A")});
    ASSERT_EQ(first.refused, 0u);
    // The hook has run by the time the page hears it is registered.
    EXPECT_EQ(page_loads(), 1);
    first.close();
  }
  ASSERT_TRUE(wait_pages(*server_, 0));
  // The same page coming back (its socket dropped, the back end stayed) kills nothing.
  for (int round = 0; round < 3; ++round) {
    PageClient again(port(), ws_target(*server_), PageOptions{.page = std::string("page-A")});
    ASSERT_EQ(again.refused, 0u);
    again.close();
  }
  EXPECT_EQ(page_loads(), 1);
  // A reload makes a new id: a page load.
  PageClient reloaded(port(), ws_target(*server_), PageOptions{.page = std::string("page-B")});
  EXPECT_EQ(page_loads(), 2);
  // A second window or tab of its own is a page load too, once.
  PageClient other(port(), ws_target(*server_), PageOptions{.page = std::string("page-C")});
  PageClient other_again(port(), ws_target(*server_), PageOptions{.page = std::string("page-C")});
  EXPECT_EQ(page_loads(), 3);
}

TEST_F(BridgePages, ANewPageWhileAnotherIsOpenWaitsForItsUserToUseKivoThere) {
  start([](Call call) { call.respond.value(nullptr); });
  PageClient first(port(), ws_target(*server_), PageOptions{.page = std::string("tab-1")});
  ASSERT_EQ(page_loads(), 1);
  // A second tab: held, not a page load; what it asks for with a channel runs nothing.
  PageClient second(port(), ws_target(*server_), PageOptions{.page = std::nullopt});
  second.write_text(R"({"page":"tab-2"})");
  EXPECT_EQ(second.read().data, R"({"page":"tab-2","elsewhere":true})");
  EXPECT_EQ(page_loads(), 1);
  EXPECT_EQ(server_->page_count(), 1u);
  durations_for_test().bridge_page_wait = std::chrono::milliseconds(300);
  EXPECT_EQ(call("open_shell", R"({"onData":{"__channel":1}})", {{"X-Kivo-Page", "tab-2"}}).json(),
            "no page socket for channel 1");
  durations_for_test().bridge_page_wait = Durations{}.bridge_page_wait;
  EXPECT_EQ(invoked(), 0);
  // Its user chooses to use Kivo there: that is its page load.
  second.write_text(R"({"use_here":true})");
  EXPECT_EQ(second.read().data, R"({"page":"tab-2"})");
  EXPECT_EQ(page_loads(), 2);
  EXPECT_EQ(server_->page_count(), 2u);
  EXPECT_EQ(call("open_shell", R"({"onData":{"__channel":1}})", {{"X-Kivo-Page", "tab-2"}}).status,
            200u);
  // The first tab reconnecting is no new page: not held, no page load.
  PageClient again(port(), ws_target(*server_), PageOptions{.page = std::string("tab-1")});
  EXPECT_EQ(page_loads(), 2);
}

TEST_F(BridgePages, AHeldPageArrivesOnceNoOtherPageIsOpen) {
  start([](Call call) { call.respond.value(nullptr); });
  auto first = std::make_unique<PageClient>(port(), ws_target(*server_),
                                            PageOptions{.page = std::string("old")});
  // A reload: the new page's hello may come before the old page's socket is seen closed.
  PageClient reloaded(port(), ws_target(*server_), PageOptions{.page = std::nullopt});
  reloaded.write_text(R"({"page":"new"})");
  EXPECT_EQ(reloaded.read().data, R"({"page":"new","elsewhere":true})");
  EXPECT_EQ(page_loads(), 1);
  first->close();
  first.reset();
  EXPECT_EQ(reloaded.read().data, R"({"page":"new"})");
  EXPECT_EQ(page_loads(), 2);
  ASSERT_TRUE(wait_pages(*server_, 1));
}

TEST_F(BridgePages, TheWindowsNewPageIsItsPageLoadEvenWhileATabIsOpen) {
  start([](Call call) { call.respond.value(nullptr); }, {},
        [](ServerOptions& o) { o.window_user_agent = "KivoWindow/"; });
  PageClient tab(port(), ws_target(*server_), PageOptions{.page = std::string("tab")});
  ASSERT_EQ(page_loads(), 1);
  PageClient window(
      port(), ws_target(*server_),
      PageOptions{.page = std::string("window"), .user_agent = std::string("KivoWindow/0.8.6")});
  EXPECT_EQ(page_loads(), 2);
}

TEST_F(BridgePages, RequestsForThePageDocumentAreNeverAPageLoad) {
  const std::string stored = brotli("<p>");
  start([](Call call) { call.respond.value(nullptr); }, {Asset{"/index.html", stored, ""}});
  for (const std::optional<std::string>& site :
       {std::optional<std::string>(), std::optional<std::string>("none"),
        std::optional<std::string>("same-origin"), std::optional<std::string>("cross-site")}) {
    for (const std::string target : {"/", "/index.html"}) {
      Request get;
      get.method = "GET";
      get.target = target;
      if (site) get.headers = {{"Sec-Fetch-Site", *site}};
      EXPECT_EQ(send_request(port(), get).status, 200u);
    }
  }
  EXPECT_EQ(page_loads(), 0);
}

TEST_F(BridgePages, RoutesChannelCallsByThePagesOwnId) {
  std::mutex m;
  std::vector<Channel> channels;
  start([&](Call call) {
    auto channel = call.channel(call.args.at("onData"));
    if (!channel) {
      call.respond.error(channel.error());
      return;
    }
    EXPECT_TRUE(channel->send(Json(call.page)));
    {
      std::lock_guard lock(m);
      channels.push_back(*channel);
    }
    call.respond.value(nullptr);
  });
  PageClient a(port(), ws_target(*server_), PageOptions{.page = std::string("tab-a")});
  PageClient b(port(), ws_target(*server_), PageOptions{.page = std::string("tab-b")});
  EXPECT_EQ(call("open_shell", R"({"onData":{"__channel":7}})", {{"X-Kivo-Page", "tab-b"}}).status,
            200u);
  EXPECT_EQ(call("open_shell", R"({"onData":{"__channel":7}})", {{"X-Kivo-Page", "tab-a"}}).status,
            200u);
  EXPECT_EQ(b.read().data, R"({"channel":7,"index":0,"message":"tab-b"})");
  EXPECT_EQ(a.read().data, R"({"channel":7,"index":0,"message":"tab-a"})");
  // An id no socket says hello with finds nothing, once the call has waited for it.
  durations_for_test().bridge_page_wait = std::chrono::milliseconds(300);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(call("open_shell", R"({"onData":{"__channel":7}})", {{"X-Kivo-Page", "tab-c"}}).json(),
            "no page socket for channel 7");
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(300));
  durations_for_test().bridge_page_wait = Durations{}.bridge_page_wait;
}

TEST_F(BridgePages, ACallWithAChannelOfAPageWithoutASocketIsRefusedAndNeverRuns) {
  start([](Call call) { call.respond.value("ran"); });
  durations_for_test().bridge_page_wait = std::chrono::milliseconds(300);
  // A page that never says hello, and a call that names no page at all.
  EXPECT_EQ(call("open_shell", R"({"onData":{"__channel":7}})", {{"X-Kivo-Page", "gone"}}).json(),
            "no page socket for channel 7");
  EXPECT_EQ(call("open_shell", R"({"onData":{"__channel":8}})").json(),
            "no page socket for channel 8");
  durations_for_test().bridge_page_wait = Durations{}.bridge_page_wait;
  EXPECT_EQ(invoked(), 0);
  // Without a channel the call runs as ever.
  EXPECT_EQ(call("get_state", "{}", {{"X-Kivo-Page", "gone"}}).json(), "ran");
}

TEST_F(BridgePages, CallsSentBeforeThePagesHelloWaitForItAndRunAfterThePageLoad) {
  int loads_seen_by_call = -1;
  start(
      [&](Call call) {
        loads_seen_by_call = page_loads();
        auto channel = call.channel(call.args.at("onData"));
        if (!channel) {
          call.respond.error(channel.error());
          return;
        }
        EXPECT_TRUE(channel->send(Json("first")));
        channel->end();
        call.respond.value(nullptr);
      },
      {}, [](ServerOptions& o) { o.window_user_agent = "KivoWindow/"; });
  // The window's page: its socket is open, its hello not sent yet.
  PageClient page(port(), ws_target(*server_),
                  PageOptions{.page = std::nullopt, .user_agent = std::string("KivoWindow/0.8.6")});
  ASSERT_EQ(page.refused, 0u);
  const std::vector<std::pair<std::string, std::string>> as_page = {{"X-Kivo-Page", "late"}};
  auto opened = std::async(std::launch::async, [&] {
    return call("open_shell", R"({"onData":{"__channel":4}})", as_page);
  });
  auto listened = std::async(std::launch::async, [&] {
    return call("plugin:event|listen", R"({"event":"window-close-requested"})", as_page);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(invoked(), 0) << "the call waits for the page";
  EXPECT_FALSE(
      server_->emit_to_window("window-close-requested", nullptr, Server::WindowPages::listening));

  page.write_text(R"({"page":"late"})");
  EXPECT_EQ(page.read().data, R"({"page":"late"})");
  EXPECT_EQ(page.read().data, R"({"channel":4,"index":0,"message":"first"})");
  EXPECT_EQ(page.read().data, R"({"channel":4,"end":1})");
  EXPECT_EQ(opened.get().status, 200u);
  EXPECT_EQ(listened.get().status, 200u);
  EXPECT_EQ(loads_seen_by_call, 1) << "the page load ran before the call";
  // The listen that came early counts: the window's close request asks this page.
  EXPECT_TRUE(
      server_->emit_to_window("window-close-requested", nullptr, Server::WindowPages::listening));
}

TEST_F(BridgePages, AChannelFollowsItsPageToTheSocketItReconnectsWith) {
  Channel kept;
  std::mutex m;
  start([&](Call call) {
    auto channel = call.channel(call.args.at("onData"));
    ASSERT_TRUE(channel) << channel.error();
    {
      std::lock_guard lock(m);
      kept = *channel;
    }
    call.respond.value(nullptr);
  });
  auto first = std::make_unique<PageClient>(port(), ws_target(*server_),
                                            PageOptions{.page = std::string("steady")});
  ASSERT_EQ(call("open_shell", R"({"onData":{"__channel":2}})", {{"X-Kivo-Page", "steady"}}).status,
            200u);
  std::lock_guard lock(m);
  ASSERT_TRUE(kept.send_bytes("one"));
  EXPECT_EQ(first->read().data.substr(8), "one");
  first->close();
  first.reset();
  ASSERT_TRUE(wait_pages(*server_, 0));
  EXPECT_FALSE(kept.open());
  EXPECT_FALSE(kept.send(Json("lost")));  // nowhere to go: not sent, no index spent
  PageClient second(port(), ws_target(*server_), PageOptions{.page = std::string("steady")});
  EXPECT_TRUE(kept.open());
  ASSERT_TRUE(kept.send(Json("two")));
  EXPECT_EQ(second.read().data, R"({"channel":2,"index":1,"message":"two"})");
  kept.end();
  EXPECT_EQ(second.read().data, R"({"channel":2,"end":2})");
  EXPECT_EQ(page_loads(), 1);
}

TEST_F(BridgePages, StoppingWhileACallWaitsForItsPageRunsNothing) {
  start([](Call call) { call.respond.value(nullptr); });
  auto waiting = std::async(std::launch::async, [&] {
    return call("open_shell", R"({"onData":{"__channel":1}})", {{"X-Kivo-Page", "never"}});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto stopped = std::chrono::steady_clock::now();
  server_->stop();
  EXPECT_EQ(waiting.get().status, 0u) << "the connection closes unanswered";
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(2));
  EXPECT_EQ(invoked(), 0);
}

// The frame of the event "task-column" with the payload n.
std::string column_event(int n) {
  return R"({"event":"task-column","payload":)" + std::to_string(n) + "}";
}

// The text of the page's next frame, or "(nothing)" when none comes within 5 s.
std::string next_frame(PageClient& page) {
  const auto frame = page.read_within(std::chrono::seconds(5));
  return frame ? frame->data : "(nothing)";
}

TEST_F(BridgePages, EventsAfterANewPagesFirstCallWaitForItsSocketThenComeOnceInOrder) {
  start([](Call call) { call.respond.value(nullptr); });
  const std::string id = "fresh-page";
  // The page's snapshot is answered before its socket says which page it is.
  ASSERT_EQ(call("get_state", "{}", {{"X-Kivo-Page", id}}).status, 200u);
  server_->emit("task-column", 1);
  server_->emit("task-column", 2);
  PageClient page(port(), ws_target(*server_), PageOptions{.page = id});
  server_->emit("task-column", 3);
  for (const int n : {1, 2, 3}) EXPECT_EQ(next_frame(page), column_event(n));
  // A call of a page whose socket is there keeps nothing: each event comes once.
  ASSERT_EQ(call("get_state", "{}", {{"X-Kivo-Page", id}}).status, 200u);
  server_->emit("task-column", 4);
  server_->emit("task-column", 5);
  for (const int n : {4, 5}) EXPECT_EQ(next_frame(page), column_event(n));
}

TEST_F(BridgePages, EventsKeptForANewPageEndWhenItsSocketIsLateOrTheyAreTooMany) {
  start([](Call call) { call.respond.value(nullptr); }, {},
        [](ServerOptions& o) { o.max_queued_frames = 2; });
  // Late: its socket comes after the time a socket has to say which page it is.
  durations_for_test().bridge_hello = std::chrono::seconds(1);
  ASSERT_EQ(call("get_state", "{}", {{"X-Kivo-Page", "late-page"}}).status, 200u);
  server_->emit("task-column", 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  server_->emit("task-column", 2);
  PageClient late(port(), ws_target(*server_), PageOptions{.page = std::string("late-page")});
  durations_for_test().bridge_hello = Durations{}.bridge_hello;
  server_->emit("task-column", 3);
  EXPECT_EQ(next_frame(late), column_event(3));
  late.close();
  ASSERT_TRUE(wait_pages(*server_, 0));
  // Too many: more than a page's socket may hold waiting.
  ASSERT_EQ(call("get_state", "{}", {{"X-Kivo-Page", "flooded-page"}}).status, 200u);
  for (const int n : {4, 5, 6}) server_->emit("task-column", n);
  PageClient flooded(port(), ws_target(*server_), PageOptions{.page = std::string("flooded-page")});
  server_->emit("task-column", 7);
  EXPECT_EQ(next_frame(flooded), column_event(7));
  const auto lines = logs();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("flooded-page") != std::string::npos;
  }));
}

TEST_F(BridgePages, ANewerSocketOfTheSamePageReplacesTheOlderOne) {
  start([](Call call) { call.respond.value(nullptr); });
  PageClient old_socket(port(), ws_target(*server_), PageOptions{.page = std::string("dup")});
  PageClient new_socket(port(), ws_target(*server_), PageOptions{.page = std::string("dup")});
  EXPECT_TRUE(old_socket.wait_closed(std::chrono::seconds(5)));
  ASSERT_TRUE(wait_pages(*server_, 1));
  // The older socket's end did not take the newer one's entry with it.
  server_->emit("ping", 1);
  EXPECT_EQ(new_socket.read().data, R"({"event":"ping","payload":1})");
  EXPECT_EQ(page_loads(), 1);
}

TEST_F(BridgePages, AMalformedHelloClosesTheSocketAndLoadsNothing) {
  start([](Call call) { call.respond.value(nullptr); });
  const std::vector<std::string> hellos = {
      "",
      "page-1",
      "[\"page-1\"]",
      R"({"page":1})",
      R"({"page":""})",
      R"({"page":null})",
      R"({"id":"page-1"})",
      R"({"page":"has space"})",
      R"({"page":"semi;colon"})",
      R"({"page":"caf\u00e9"})",
      Json{{"page", std::string(65, 'a')}}.dump(),
      R"({"focus":true})",
  };
  for (const auto& hello : hellos) {
    PageClient page(port(), ws_target(*server_), PageOptions{.page = std::nullopt});
    ASSERT_EQ(page.refused, 0u);
    page.write_text(hello);
    EXPECT_TRUE(page.wait_closed(std::chrono::seconds(5))) << hello;
    EXPECT_EQ(page.close_reason().code, websocket::close_code::policy_error) << hello;
  }
  {
    PageClient page(port(), ws_target(*server_), PageOptions{.page = std::nullopt});
    page.write_binary(R"({"page":"page-1"})");  // the right text, as a binary frame
    EXPECT_TRUE(page.wait_closed(std::chrono::seconds(5)));
  }
  EXPECT_EQ(page_loads(), 0);
  EXPECT_TRUE(wait_pages(*server_, 0));
  // The longest id allowed is taken.
  PageClient longest(port(), ws_target(*server_),
                     PageOptions{.page = std::string(max_page_id_length, 'Z')});
  EXPECT_EQ(page_loads(), 1);
}

TEST_F(BridgePages, ASocketThatNeverSaysHelloIsClosed) {
  durations_for_test().bridge_hello = std::chrono::seconds(1);
  start([](Call call) { call.respond.value(nullptr); });
  PageClient silent(port(), ws_target(*server_), PageOptions{.page = std::nullopt});
  ASSERT_EQ(silent.refused, 0u);
  EXPECT_TRUE(silent.wait_closed(std::chrono::seconds(5)));
  EXPECT_EQ(silent.close_reason().code, websocket::close_code::policy_error);
  durations_for_test().bridge_hello = Durations{}.bridge_hello;
  EXPECT_EQ(page_loads(), 0);
}

TEST_F(BridgePages, TheWindowsOwnEventsReachOnlyThePageInTheWindow) {
  start([](Call call) { call.respond.value(nullptr); }, {},
        [](ServerOptions& o) { o.window_user_agent = "KivoWindow/"; });
  EXPECT_FALSE(server_->emit_to_window("window-close-requested", nullptr));
  PageClient browser(port(), ws_target(*server_),
                     PageOptions{.page = std::string("b"), .user_agent = std::string("Firefox")});
  EXPECT_FALSE(server_->emit_to_window("window-close-requested", nullptr));
  PageClient window(port(), ws_target(*server_),
                    PageOptions{.page = std::string("w"),
                                .user_agent = std::string("Mozilla/5.0 WebKit KivoWindow/0.8.6")});
  EXPECT_TRUE(server_->emit_to_window("window-close-requested", nullptr));
  server_->emit("task-status", 1);
  EXPECT_EQ(window.read().data, R"({"event":"window-close-requested","payload":null})");
  EXPECT_EQ(window.read().data, R"({"event":"task-status","payload":1})");
  EXPECT_EQ(browser.read().data, R"({"event":"task-status","payload":1})");
}

TEST(BridgePageIds, RemembersABoundedNumberOfIdsOldestForgottenFirst) {
  Hub hub;
  EXPECT_TRUE(hub.add_page("first", nullptr, Hub::Arrival::load).new_page);
  EXPECT_FALSE(hub.add_page("first", nullptr, Hub::Arrival::load).new_page);
  for (std::size_t i = 1; i < max_seen_pages; ++i) {
    EXPECT_TRUE(hub.add_page("p" + std::to_string(i), nullptr, Hub::Arrival::load).new_page);
  }
  EXPECT_FALSE(
      hub.add_page("first", nullptr, Hub::Arrival::load).new_page);  // still among the newest 4096
  EXPECT_TRUE(hub.add_page("one-more", nullptr, Hub::Arrival::load).new_page);
  EXPECT_EQ(hub.seen_pages.size(), max_seen_pages);
  EXPECT_TRUE(hub.add_page("first", nullptr, Hub::Arrival::load)
                  .new_page);  // forgotten: it counts as new again
  EXPECT_FALSE(hub.add_page("one-more", nullptr, Hub::Arrival::load).new_page);
}

// A page's socket carries the calls it does not wait for: they run as over HTTP, in order, with
// the page's id, and answer nothing on the socket; what a posted call may not be is ignored.
TEST_F(BridgePages, RunsTheCallsAPagePostsOnItsSocketWithoutAnswers) {
  struct Seen {
    std::string command;
    Json args;
    std::string page;
    std::optional<std::string> duplicate;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Seen> seen;
  start([&](Call call) {
    {
      std::lock_guard lock(mutex);
      seen.push_back({call.command, call.args, call.page,
                      call.duplicate ? std::optional(call.duplicate->key) : std::nullopt});
    }
    changed.notify_all();
    call.respond.value("an answer nobody reads");
  });
  PageClient first(port(), ws_target(*server_), PageOptions{.page = std::string("tab-1")});
  PageClient held(port(), ws_target(*server_), PageOptions{.page = std::nullopt});
  held.write_text(R"({"page":"tab-2"})");
  ASSERT_EQ(held.read().data, R"({"page":"tab-2","elsewhere":true})");
  const auto post = [](std::string_view command, std::string_view body) {
    return Json{{"post", command}, {"body", body}}.dump();
  };
  held.write_text(post("pty_shown", R"({"id":"held","bytes":1})"));
  const std::vector<std::string> posts = {
      post("pty_shown", R"({"id":"t-1","bytes":131072})"),
      post("plugin:window|close", "{}"),                    // a shell call
      post("open_shell", R"({"onData":{"__channel":3}})"),  // a channel needs an answer
      R"({"post":"pty_shown","body":{"id":"t-1"}})",        // the body is not JSON text
      R"({"post":7,"body":"{}"})",
      post("pty_shown", R"({"id":"a","id":"b","bytes":2})"),
      post("pty_shown", "[1,2]"),
      post("last", "{}"),
  };
  for (const auto& text : posts) first.write_text(text);
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5),
                               [&] { return !seen.empty() && seen.back().command == "last"; }));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].command, "pty_shown");
  EXPECT_EQ(seen[0].args, Json::parse(R"({"id":"t-1","bytes":131072})"));
  EXPECT_EQ(seen[0].page, "tab-1");
  EXPECT_EQ(seen[0].duplicate, std::nullopt);
  // A body is read as over HTTP: its duplicate key and its kind reach the command table.
  EXPECT_EQ(seen[1].duplicate, "id");
  EXPECT_EQ(seen[2].args, Json::parse("[1,2]"));
  lock.unlock();
  // The answers went nowhere: the next frame the page reads is an event sent after them.
  server_->emit("after", Json{{"n", 1}});
  EXPECT_EQ(first.read().data, R"({"event":"after","payload":{"n":1}})");
}

}  // namespace
}  // namespace kivo::shell::test
