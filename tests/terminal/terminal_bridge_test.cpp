// Terminals over the real bridge, as the page drives them: output as binary frames of the
// page's channel, typing with pty_write, the output window held by pty_shown, pty_kill and
// pty-exit, page loads and reconnects, and the exit event ending every terminal.
#include <fstream>
#include <iterator>

#include "assets/embedded_assets.hpp"

#include <gtest/gtest.h>

#include "page_client.hpp"
#include "terminal_bridge.hpp"

namespace kivo::terminal_test {
namespace {

constexpr std::uint64_t mib = 1u << 20;

// Whether a process runs (a zombie not yet reaped by its parent does not).
bool process_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// The page's own files, as kivo serves them.
std::vector<kivo::shell::Asset> page_assets() {
  std::vector<kivo::shell::Asset> assets;
  for (const auto& a : desktop::embedded_assets())
    assets.push_back({std::string(a.path), a.content, std::string(a.content_type)});
  return assets;
}

// A GET without the token, with these request headers; the answer's status.
unsigned bare_get(std::uint16_t port, const std::string& target,
                  const std::vector<std::pair<std::string, std::string>>& headers) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [name, value] : headers) req.set(name, value);
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  return res.result_int();
}

struct BridgeTerminal : ::testing::Test {
  TerminalBridge bridge{page_assets()};
  PageClient page{bridge.port(), bridge.token()};

  CommandConnection::Reply open(const std::string& id, std::uint32_t channel,
                                std::vector<std::string> args, const char* program = "/bin/sh") {
    page.watch(channel, id);
    return page.call(open_command, Json{{"termId", id},
                                        {"cols", 80},
                                        {"rows", 24},
                                        {"onData", {{"__channel", channel}}},
                                        {"program", program},
                                        {"args", args}});
  }
};

TEST_F(BridgeTerminal, OutputComesAsBinaryFramesOfTheChannelAndTypingIsEchoed) {
  ASSERT_EQ(open("t1", 7, {}, "cat").status, 200u);
  auto written = page.call("pty_write", Json{{"id", "t1"}, {"data", "hi kivo\r"}});
  EXPECT_EQ(written.status, 200u);
  EXPECT_EQ(written.body, Json(nullptr));
  EXPECT_TRUE(page.wait_for_text(7, "hi kivo\r\nhi kivo\r\n")) << page.channel(7).bytes;
  EXPECT_TRUE(page.channel(7).indices_in_order);
  EXPECT_EQ(page.call("pty_write", Json{{"id", "t2"}, {"data", "x"}}).body,
            Json("terminal t2 is not open"));
}

TEST_F(BridgeTerminal, AFloodStopsAtTheWindowUntilThePageAcknowledgesIt) {
  page.acknowledge_in_steps(0);
  ASSERT_EQ(
      open("flood", 3, {"-c", "head -c 3145728 /dev/zero | tr '\\0' x; echo; echo done"}).status,
      200u);
  ASSERT_TRUE(page.wait_until([&] { return page.channel_locked(3).received > mib; }));
  // Nothing more comes while nothing is acknowledged.
  std::uint64_t held = 0;
  for (int quiet = 0; quiet < 20; ++quiet) {
    std::this_thread::sleep_for(10ms);
    const auto now = page.channel(3).received;
    if (now != held) quiet = 0;
    held = now;
  }
  EXPECT_GT(held, mib);
  EXPECT_LE(held, mib + 32768);

  // As the page: acknowledge what was drawn, in steps.
  page.call("pty_shown", Json{{"id", "flood"}, {"bytes", held}});
  page.acknowledge_in_steps(page_ack_step);
  ASSERT_TRUE(page.wait_for_text(3, "done\r\n", 30s));
  const auto c = page.channel(3);
  EXPECT_GE(c.received, 3 * mib);
  EXPECT_TRUE(c.indices_in_order);
  EXPECT_TRUE(page.wait_for_event("pty-exit", Json{{"id", "flood"}, {"code", 0}}));
}

TEST_F(BridgeTerminal, PtyKillEndsATerminalAndItsEndComesAsPtyExit) {
  ASSERT_EQ(open("t1", 1, {"-c", "echo up; exec sleep 30"}).status, 200u);
  ASSERT_TRUE(page.wait_for_text(1, "up"));
  EXPECT_EQ(page.call("pty_kill", Json{{"id", "t1"}}).body, Json(nullptr));
  EXPECT_TRUE(page.wait_for_event("pty-exit", Json{{"id", "t1"}, {"code", 137}}));
}

TEST_F(BridgeTerminal, PtyKillBeforeTheOpenAnswersNullAndTheOpenIsRefusedOnce) {
  EXPECT_EQ(page.call("pty_kill", Json{{"id", "t1"}}).body, Json(nullptr));
  auto refused = open("t1", 1, {"-c", "echo never"});
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(refused.body, Json("terminal t1 was closed before it started"));
  EXPECT_EQ(open("t1", 2, {"-c", "echo now"}).status, 200u);
  EXPECT_TRUE(page.wait_for_text(2, "now"));
}

TEST_F(BridgeTerminal, ResizingReachesTheProgram) {
  ASSERT_EQ(open("t1", 1, {"-c", "read x; echo \"size=$(stty size)\""}).status, 200u);
  EXPECT_EQ(page.call("pty_resize", Json{{"id", "t1"}, {"cols", 1}, {"rows", 50}}).body,
            Json(nullptr));
  page.call("pty_write", Json{{"id", "t1"}, {"data", "\r"}});
  EXPECT_TRUE(page.wait_for_text(1, "size=50 2\r\n")) << page.channel(1).bytes;
}

TEST_F(BridgeTerminal, OnlyANewPageIdKillsTheTerminalsNotADocumentRequestOrAReconnect) {
  ASSERT_EQ(open("t1", 1, {}, "cat").status, 200u);
  ASSERT_EQ(open("t2", 2, {}, "cat").status, 200u);
  std::vector<std::shared_ptr<kivo::pty::TerminalSession>> sessions;
  {
    std::lock_guard lock(bridge.app().sessions->mutex);
    for (const char* id : {"t1", "t2"})
      sessions.push_back(kivo::pty::find_session(*bridge.app().sessions, id));
  }
  ASSERT_TRUE(sessions[0] && sessions[1]);
  // Both terminals still run and answer typing on the channels of `client`.
  const auto both_alive = [&](PageClient& client, const std::string& typed) {
    for (std::uint32_t channel : {1u, 2u}) {
      const std::string id = "t" + std::to_string(channel);
      EXPECT_FALSE(sessions[channel - 1]->flow().closed()) << id;
      EXPECT_EQ(client.call("pty_write", Json{{"id", id}, {"data", typed + "\r"}}).body,
                Json(nullptr));
      EXPECT_TRUE(client.wait_for_text(channel, typed + "\r\n" + typed + "\r\n"))
          << id << ": " << client.channel(channel).bytes;
    }
  };

  // Requests for the page document, as a browser's load or reload of it sends them, and as any
  // local process can send them without the token.
  const std::vector<std::vector<std::pair<std::string, std::string>>> header_sets = {
      {},
      {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"}},
      {{"Sec-Fetch-Site", "same-origin"},
       {"Sec-Fetch-Mode", "navigate"},
       {"Sec-Fetch-Dest", "document"}},
  };
  for (const std::string target : {"/", "/index.html"}) {
    for (const auto& headers : header_sets)
      EXPECT_EQ(bare_get(bridge.port(), target, headers), 200u);
  }
  both_alive(page, "get");

  // The same page reconnecting (its socket dropped, the page stayed): the new socket takes its
  // channels and nothing is killed.
  PageClient again(bridge.port(), bridge.token(), page.page());
  again.watch(1, "t1");
  again.watch(2, "t2");
  both_alive(again, "again");
  EXPECT_TRUE(page.wait_for_close()) << "the replaced socket stays open";
  for (PageClient* client : {&page, &again}) {
    for (const auto& e : client->events()) EXPECT_NE(e.value("event", ""), "pty-exit") << e.dump();
  }

  // A page load: every flow is closed before the new page hears its hello answered, and each
  // terminal's end comes as pty-exit.
  PageClient reloaded(bridge.port(), bridge.token());
  EXPECT_TRUE(sessions[0]->flow().closed());
  EXPECT_TRUE(sessions[1]->flow().closed());
  for (const char* id : {"t1", "t2"})
    EXPECT_TRUE(reloaded.wait_for_event("pty-exit", Json{{"id", id}, {"code", 137}})) << id;
  EXPECT_TRUE(bridge.app().sessions->wait_until_idle(2s));
  EXPECT_EQ(reloaded.call("pty_write", Json{{"id", "t1"}, {"data", "x"}}).body,
            Json("terminal t1 is not open"));
}

TEST_F(BridgeTerminal, OutputPrintedWhileThePagesSocketIsDownNeverHoldsItAfterAReconnect) {
  auto first = std::make_unique<PageClient>(bridge.port(), bridge.token());
  const std::string page_id = first->page();
  first->watch(1, "t1");
  ASSERT_EQ(first
                ->call(open_command, Json{{"termId", "t1"},
                                          {"cols", 80},
                                          {"rows", 24},
                                          {"onData", {{"__channel", 1}}},
                                          {"program", "/bin/sh"},
                                          {"args",
                                           {"-c",
                                            "read go; head -c 1500000 /dev/zero | tr '\\0' x; "
                                            "echo; echo printed; exec cat"}}})
                .status,
            200u);
  // The socket goes down, the page stays: its calls still come.
  CommandConnection calls(bridge.port(), bridge.token(), page_id);
  first.reset();
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(calls.call("pty_write", Json{{"id", "t1"}, {"data", "go\r"}}).status, 200u);
  // 1.5 MB printed with no socket to take it.
  std::this_thread::sleep_for(1500ms);

  PageClient again(bridge.port(), bridge.token(), page_id);
  again.watch(1, "t1");
  ASSERT_EQ(again.call("pty_write", Json{{"id", "t1"}, {"data", "after\r"}}).body, Json(nullptr));
  EXPECT_TRUE(again.wait_for_text(1, "after\r\nafter\r\n")) << again.channel(1).received;
}

TEST_F(BridgeTerminal, TheExitEventEndsTwentyShellsWithTheirJobsBeforeItReturns) {
  constexpr std::uint32_t shells = 20;
  std::vector<pid_t> programs;
  for (std::uint32_t i = 0; i < shells; ++i) {
    const std::string id = "t" + std::to_string(i);
    ASSERT_EQ(open(id, i, {"-c", "sleep 1000 & echo job=$!; wait"}).status, 200u);
    std::lock_guard lock(bridge.app().sessions->mutex);
    programs.push_back(kivo::pty::find_session(*bridge.app().sessions, id)->pid());
  }
  for (std::uint32_t i = 0; i < shells; ++i) {
    ASSERT_TRUE(page.wait_for_text(i, "\r\n")) << page.channel(i).bytes;
    const auto text = page.channel(i).bytes;
    const auto at = text.find("job=");
    ASSERT_NE(at, std::string::npos) << text;
    programs.push_back(std::stoi(text.substr(at + 4)));
  }
  bridge.exit_event();
  // Every program was reaped and its end sent before the exit event returned, which waits
  // for them no longer than the exit allows.
  EXPECT_TRUE(bridge.app().sessions->wait_until_idle(0ms));
  for (pid_t pid : programs) EXPECT_FALSE(process_running(pid)) << pid;
  EXPECT_TRUE(page.wait_for_events("pty-exit", shells));
}

}  // namespace
}  // namespace kivo::terminal_test
