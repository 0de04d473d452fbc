#include "websocket/websocket_module.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "shell/core.hpp"

namespace velmora::websocket {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Collects channel messages as the page would.
class Channels : public shell::Emitter {
 public:
  void emit(std::string_view, json) override {}
  void send(std::uint64_t channel, json message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back({{"channel", channel}, {"message", std::move(message)}});
    changed_.notify_all();
  }
  std::vector<json> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return messages_.size() >= count; });
    return messages_;
  }
  // Everything up to and including the first Close (deadline 20 s).
  std::vector<json> wait_for_close() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] {
      return !messages_.empty() && messages_.back()["message"]["type"] == "Close";
    });
    return messages_;
  }

  // The page takes nothing more: a reader that asks for room is turned away, for good.
  bool has_room(std::size_t, std::function<void()>) override {
    std::lock_guard lock(mutex_);
    if (!withheld_) return true;
    ++turned_away_;
    changed_.notify_all();
    return false;
  }
  void withhold_room() {
    std::lock_guard lock(mutex_);
    withheld_ = true;
  }
  bool wait_turned_away() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return turned_away_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> messages_;
  bool withheld_ = false;
  int turned_away_ = 0;
};

json call(WebSocketModule& module, const std::string& command, const json& args) {
  std::promise<json> answer;
  shell::Responder done([&](bool ok, json value) {
    answer.set_value({{ok ? "ok" : "err", value}});
  });
  try {
    module.invoke(command, args, done);
  } catch (const shell::CommandError& e) {
    done.reject(e.what());
  }
  auto future = answer.get_future();
  if (future.wait_for(20s) != std::future_status::ready) return "no answer";
  return future.get();
}

// Greets, echoes, and closes with 1001 "going away" when told "bye".
class Server {
 public:
  Server() : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] {
      try {
        serve();
      } catch (const std::exception&) {
        // The test has failed already; only the thread must end.
      }
    });
  }
  ~Server() {
    // Wakes a blocking accept when the test ended before connecting.
    beast::error_code ignored;
    tcp::socket wake(ioc_);
    wake.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  std::string url() const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/";
  }

 private:
  void serve() {
    {
      tcp::socket socket(ioc_);
      acceptor_.accept(socket);
      beast::websocket::stream<tcp::socket> ws(std::move(socket));
      ws.accept();
      ws.text(true);
      ws.write(asio::buffer(std::string("hello")));
      for (;;) {
        beast::flat_buffer buffer;
        beast::error_code ec;
        ws.read(buffer, ec);
        if (ec) return;
        const auto text = beast::buffers_to_string(buffer.data());
        if (text == "bye") {
          ws.close({beast::websocket::close_code::going_away, "going away"}, ec);
          // Read until the client's answer to our close ends the connection.
          while (!ec) ws.read(buffer, ec);
          return;
        }
        ws.write(asio::buffer(text));
      }
    }
  }
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

json text(const std::string& data) { return {{"type", "Text"}, {"data", data}}; }

TEST(WebSocketModule, MessagesInOrderAndThePeersCloseLast) {
  Channels page;
  WebSocketModule module(page);
  Server server;
  const auto connected = call(module, "ws_connect", {{"url", server.url()}, {"channel", 7}});
  ASSERT_TRUE(connected.contains("ok")) << connected;
  const auto id = connected["ok"];
  for (const auto* line : {"a", "b", "bye"})
    EXPECT_EQ(call(module, "ws_send", {{"id", id}, {"message", text(line)}}),
              json({{"ok", nullptr}}));
  const auto got = page.wait_for(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], json({{"channel", 7}, {"message", text("hello")}}));
  EXPECT_EQ(got[1], json({{"channel", 7}, {"message", text("a")}}));
  EXPECT_EQ(got[2], json({{"channel", 7}, {"message", text("b")}}));
  EXPECT_EQ(got[3],
            json({{"channel", 7},
                  {"message",
                   {{"type", "Close"}, {"data", {{"code", 1001}, {"reason", "going away"}}}}}}));
  // Released: the id names nothing any more.
  EXPECT_EQ(call(module, "ws_send", {{"id", id}, {"message", text("late")}}),
            json({{"err", "no open WebSocket connection with id " + id.dump()}}));
}

TEST(WebSocketModule, RejectsBadMessagesAndUnreachableHosts) {
  Channels page;
  WebSocketModule module(page);
  const std::string prefix = "invalid args `message` for command `ws_send`: ";
  const std::pair<json, std::string> cases[] = {
      {{{"type", "Binary"}, {"data", json::array()}},
       prefix + "unsupported message type \"Binary\""},
      {{{"type", "Text"}}, prefix + "a Text message needs string `data`"},
      {{{"data", "x"}}, prefix + "missing message `type`"},
      {{{"type", "Close"}, {"data", {{"code", 1005}, {"reason", ""}}}},
       prefix + "a Close message needs `data.code`, a close code a client may send"},
      {{{"type", "Close"}, {"data", {{"code", 1000}, {"reason", std::string(124, 'x')}}}},
       prefix + "`data.reason` is longer than 123 bytes"},
  };
  for (const auto& [message, error] : cases)
    EXPECT_EQ(call(module, "ws_send", {{"id", 1}, {"message", message}}), json({{"err", error}}))
        << message;

  asio::io_context ioc;
  tcp::acceptor closed(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = closed.local_endpoint().port();
  closed.close();
  EXPECT_EQ(call(module, "ws_connect",
                 {{"url", "ws://127.0.0.1:" + std::to_string(port) + "/"}, {"channel", 1}}),
            json({{"err", "connect: Connection refused"}}));
}

// `call` without waiting: for sends whose answer comes only when the connection ends.
std::future<json> ask(WebSocketModule& module, const std::string& command, const json& args) {
  auto answer = std::make_shared<std::promise<json>>();
  auto future = answer->get_future();
  shell::Responder done([answer](bool ok, json value) {
    answer->set_value({{ok ? "ok" : "err", value}});
  });
  module.invoke(command, args, done);
  return future;
}

// Accepts one client and runs a script on it: the hostile or vanished devices. Declare it before
// the module, so that the client goes first.
class Peer {
 public:
  using Stream = beast::websocket::stream<tcp::socket>;
  // `script` runs on the peer's thread; `released` becomes ready when the test ends.
  using Script = std::function<void(Stream& ws, std::shared_future<void> released)>;

  explicit Peer(Script script)
      : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        released_(release_.get_future().share()) {
    thread_ = std::thread([this, script = std::move(script)] {
      try {
        tcp::socket socket(ioc_);
        acceptor_.accept(socket);
        if (ending_) return;
        socket_ = socket.native_handle();
        Stream ws(std::move(socket));
        ws.accept();
        script(ws, released_);
      } catch (const std::exception&) {
        // The client went away; the test judges what it saw.
      }
    });
  }
  ~Peer() {
    ending_ = true;
    release_.set_value();
    // Ends a script blocked on the socket; the socket itself stays the thread's.
    if (const int fd = socket_; fd >= 0) ::shutdown(fd, SHUT_RDWR);
    beast::error_code ignored;
    tcp::socket wake(ioc_);
    wake.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  std::string url() const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/";
  }

 private:
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::promise<void> release_;
  std::shared_future<void> released_;
  std::atomic<bool> ending_{false};
  std::atomic<int> socket_{-1};
  std::thread thread_;
};

// Reads until the connection ends and notes the client's close code.
void read_to_end(Peer::Stream& ws, std::atomic<int>& close_code) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  while (!ec) {
    ws.read(buffer, ec);
    buffer.consume(buffer.size());
  }
  if (ec == beast::websocket::error::closed) close_code = ws.reason().code;
}

// A device that loses power: the connection stays, but nothing is read or answered, pings
// included.
void vanish(Peer::Stream&, std::shared_future<void> released) { released.wait(); }

json close_message(int code, const std::string& reason) {
  return {{"type", "Close"}, {"data", {{"code", code}, {"reason", reason}}}};
}

TEST(WebSocketModule, ADeviceThatStopsAnsweringEndsWithAClose) {
  Channels page;
  Peer peer(vanish);
  WebSocketModule module(page);
  const auto connected = call(module, "ws_connect", {{"url", peer.url()}, {"channel", 3}});
  ASSERT_TRUE(connected.contains("ok")) << connected;
  const auto got = page.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0],
            json({{"channel", 3}, {"message", close_message(1006, "no answer from the device")}}));
}

TEST(WebSocketModule, AQuietDeviceThatAnswersPingsStaysConnected) {
  Channels page;
  WebSocketModule module(page);
  Server server;
  const auto connected = call(module, "ws_connect", {{"url", server.url()}, {"channel", 7}});
  ASSERT_TRUE(connected.contains("ok")) << connected;
  // Longer than the idle time-out: only the keep-alive pings pass meanwhile.
  std::this_thread::sleep_for(8s);
  EXPECT_EQ(call(module, "ws_send", {{"id", connected["ok"]}, {"message", text("still here")}}),
            json({{"ok", nullptr}}));
  EXPECT_EQ(call(module, "ws_send", {{"id", connected["ok"]}, {"message", text("bye")}}),
            json({{"ok", nullptr}}));
  const auto got = page.wait_for(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], json({{"channel", 7}, {"message", text("still here")}}));
  EXPECT_EQ(got[2], json({{"channel", 7}, {"message", close_message(1001, "going away")}}));
}

TEST(WebSocketModule, CloseToALiveDeviceEndsWithItsAnswer) {
  Channels page;
  WebSocketModule module(page);
  Server server;
  const auto connected = call(module, "ws_connect", {{"url", server.url()}, {"channel", 2}});
  ASSERT_TRUE(connected.contains("ok")) << connected;
  const auto id = connected["ok"];
  EXPECT_EQ(call(module, "ws_send",
                 {{"id", id}, {"message", close_message(1000, "Disconnected by client")}}),
            json({{"ok", nullptr}}));
  // Refused either way: while the handshake runs, or, when the device has already answered it,
  // because the connection is gone.
  const auto late = call(module, "ws_send", {{"id", id}, {"message", text("late")}});
  EXPECT_TRUE(late == json({{"err", "connection is closing"}}) ||
              late == json({{"err", "no open WebSocket connection with id " + id.dump()}}))
      << late;
  const auto got = page.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["message"], text("hello"));
  EXPECT_EQ(got[1]["message"]["type"], "Close");
  EXPECT_EQ(got[1]["message"]["data"]["code"], 1000) << got[1];
}

// Disconnect from a vanished device: answered at once, whatever is still queued for it; the
// closing handshake that cannot finish ends by itself with one final Close.
TEST(WebSocketModule, CloseToAVanishedDeviceAnswersAtOnceAndEndsInTheBackground) {
  // Texts queued before the close: none, and more than the socket's buffers take in.
  for (const int texts : {0, 24}) {
    SCOPED_TRACE(texts);
    Channels page;
    Peer peer(vanish);
    WebSocketModule module(page);
    const auto connected = call(module, "ws_connect", {{"url", peer.url()}, {"channel", 5}});
    ASSERT_TRUE(connected.contains("ok")) << connected;
    const auto id = connected["ok"];
    std::vector<std::future<json>> sends;
    for (int i = 0; i < texts; ++i)
      sends.push_back(
          ask(module, "ws_send", {{"id", id}, {"message", text(std::string(1 << 20, 'x'))}}));
    auto closed = ask(module, "ws_send",
                      {{"id", id}, {"message", close_message(1000, "Disconnected by client")}});
    ASSERT_EQ(closed.wait_for(5s), std::future_status::ready) << "the close waited for the peer";
    EXPECT_EQ(closed.get(), json({{"ok", nullptr}}));
    const auto got = page.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["message"]["type"], "Close");
    EXPECT_EQ(got[0]["message"]["data"]["code"], 1006) << got[0];
    for (auto& send : sends) ASSERT_EQ(send.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(call(module, "ws_send", {{"id", id}, {"message", text("late")}}),
              json({{"err", "no open WebSocket connection with id " + id.dump()}}));
  }
}

TEST(WebSocketModule, MessagesOver64KiBEndTheConnectionAndBinaryOnesAreDropped) {
  enum class Seen { kText, kNothing, kTooBig };
  struct Case {
    std::size_t size;
    bool binary;
    Seen seen;
    // Only the frame's header is sent, then the peer listens: it must get a Close frame 1009.
    // (After a whole oversized message Beast drops the socket with the rest unread, so the peer
    // may see a reset before our Close frame.)
    bool header_only = false;
  };
  const Case cases[] = {
      {64 * 1024, false, Seen::kText},
      {64 * 1024 + 1, false, Seen::kTooBig},
      {10 * 1000 * 1000, false, Seen::kTooBig},
      {10 * 1000 * 1000, false, Seen::kTooBig, true},
      {16, true, Seen::kNothing},
      {64 * 1024, true, Seen::kNothing},
      {10 * 1000 * 1000, true, Seen::kTooBig},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.binary ? " binary" : " text") +
                 (c.header_only ? " header" : ""));
    Channels page;
    const std::string big(c.size, 'm');
    std::atomic<int> peer_saw{0};
    Peer peer([&](Peer::Stream& ws, std::shared_future<void>) {
      if (c.header_only) {
        // FIN and text opcode, then the 64-bit length form, unmasked as a server sends it.
        std::string header = {'\x81', '\x7f'};
        for (int shift = 56; shift >= 0; shift -= 8)
          header.push_back(static_cast<char>((c.size >> shift) & 0xff));
        asio::write(ws.next_layer(), asio::buffer(header));
      } else {
        ws.binary(c.binary);
        ws.write(asio::buffer(big));
        ws.text(true);
        ws.write(asio::buffer(std::string("after")));
      }
      read_to_end(ws, peer_saw);
    });
    WebSocketModule module(page);
    const auto connected = call(module, "ws_connect", {{"url", peer.url()}, {"channel", 9}});
    ASSERT_TRUE(connected.contains("ok")) << connected;
    if (c.seen == Seen::kText) {
      const auto got = page.wait_for(2);
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[0]["message"], text(big));
      EXPECT_EQ(got[1]["message"], text("after"));
    } else if (c.seen == Seen::kNothing) {
      // Nothing for the binary message; the text after it arrives and the link stays.
      const auto got = page.wait_for(1);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0]["message"], text("after"));
    } else {
      const auto got = page.wait_for(1);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0]["message"], close_message(1009, "message too big (over 64 KiB)"));
      if (c.header_only) {
        for (int i = 0; i < 200 && peer_saw == 0; ++i) std::this_thread::sleep_for(50ms);
        EXPECT_EQ(peer_saw, 1009);
      }
    }
  }
}

// A peer that floods while the page is not taking its messages: reading stops near the
// outbox's limit, and everything arrives in order once the page drains.
TEST(WebSocketModule, AFloodWaitsForTheOutboxAndLosesNothing) {
  constexpr int kCount = 1600;
  constexpr std::size_t kSize = 16 * 1024;  // 25 MiB in all
  const auto message = [](int i) {
    std::string m = std::to_string(i) + ":";
    m.resize(kSize, 'f');
    return m;
  };
  shell::Core core;
  Peer peer([&](Peer::Stream& ws, std::shared_future<void>) {
    ws.text(true);
    for (int i = 0; i < kCount; ++i) ws.write(asio::buffer(message(i)));
    ws.close({beast::websocket::close_code::going_away, "flood over"});
    std::atomic<int> ignored;
    read_to_end(ws, ignored);
  });
  WebSocketModule module(core);
  const auto connected = call(module, "ws_connect", {{"url", peer.url()}, {"channel", 4}});
  ASSERT_TRUE(connected.contains("ok")) << connected;

  std::vector<json> got;
  const auto take = [&] {
    std::size_t bytes = 0;
    for (auto& item : core.outbox().drain()) {
      core.outbox().acknowledge(shell::weight(item));  // the page has handled it
      if (auto* m = std::get_if<shell::ChannelMessage>(&item)) {
        if (m->message["type"] == "Text") bytes += m->message["data"].get<std::string>().size();
        got.push_back(std::move(m->message));
      }
    }
    return bytes;
  };
  // Longer than the idle time-out too: a reader paused for the page is not a dead device.
  std::this_thread::sleep_for(7s);
  const auto backlog = take();
  EXPECT_GT(backlog, 0u);
  EXPECT_LE(backlog, shell::kDeliveryWindow + kSize) << "read on while the page was not draining";

  const auto end = std::chrono::steady_clock::now() + 60s;
  while ((got.empty() || got.back()["type"] != "Close") && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(5ms);
    take();
  }
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kCount) + 1);
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(got[i], text(message(i))) << i;
  EXPECT_EQ(got.back(), close_message(1001, "flood over"));
}

// A device that dies during a flood, while reading is paused for the page: its socket goes with
// our pings unread (a reset). The connection still ends with one Close, as an idle one does.
TEST(WebSocketModule, ADeviceThatDiesWhileReadingIsPausedEndsWithAClose) {
  Channels page;
  page.withhold_room();
  std::promise<void> die;
  auto dead = die.get_future().share();
  Peer peer([&](Peer::Stream& ws, std::shared_future<void> released) {
    ws.text(true);
    // More than the socket buffers hold is never needed: the client pauses at its first message.
    for (int i = 0; i < 8; ++i) ws.write(asio::buffer(std::string(16 * 1024, 'f')));
    if (std::future_status::ready != dead.wait_for(20s)) return;
    // Gone without a word, as a process killed with data unread: the system resets.
    auto& socket = ws.next_layer();
    const linger reset{1, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    socket.close();
    released.wait();
  });
  WebSocketModule module(page);
  const auto connected = call(module, "ws_connect", {{"url", peer.url()}, {"channel", 6}});
  ASSERT_TRUE(connected.contains("ok")) << connected;
  ASSERT_TRUE(page.wait_turned_away());
  die.set_value();
  const auto died = std::chrono::steady_clock::now();
  const auto got = page.wait_for_close();
  ASSERT_FALSE(got.empty());
  const auto& last = got.back()["message"];
  ASSERT_EQ(last["type"], "Close") << last;
  EXPECT_EQ(last["data"]["code"], 1006) << last;
  EXPECT_TRUE(last["data"]["reason"].get<std::string>().starts_with("connection lost: ")) << last;
  std::cout << "a device that died during a pause was noticed after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - died)
                   .count()
            << " ms\n";
}

// The page of a WebSocket test: takes every batch as it comes, as the bridge does, and
// acknowledges it, so a flood pauses and resumes reading again and again.
class DrainingPage {
 public:
  explicit DrainingPage(shell::Core& core) : core_(core) {
    core_.outbox().set_waker([this] {
      std::lock_guard lock(mutex_);
      woken_ = true;
      changed_.notify_all();
    });
    thread_ = std::thread([this] { run(); });
  }
  ~DrainingPage() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
      changed_.notify_all();
    }
    thread_.join();
    core_.outbox().set_waker(nullptr);
  }
  // The messages of `channel` up to and including its Close (deadline 20 s).
  std::vector<json> wait_for_close(std::uint64_t channel) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return closed_.contains(channel); });
    return messages_[channel];
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!ending_) {
      changed_.wait(lock, [&] { return woken_ || ending_; });
      woken_ = false;
      lock.unlock();
      auto items = core_.outbox().drain();
      lock.lock();
      for (auto& item : items) {
        core_.outbox().acknowledge(shell::weight(item));
        if (auto* m = std::get_if<shell::ChannelMessage>(&item)) {
          if (m->message["type"] == "Close") closed_.insert(m->channel);
          messages_[m->channel].push_back(std::move(m->message));
        }
      }
      changed_.notify_all();
    }
  }

  shell::Core& core_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false;
  bool ending_ = false;
  std::map<std::uint64_t, std::vector<json>> messages_;
  std::set<std::uint64_t> closed_;
  std::thread thread_;
};

// Disconnect in the middle of a flood, again and again: every connection ends with exactly one
// final Close, whatever the flood and the pausing for the page were doing at that moment.
TEST(WebSocketModule, CloseDuringAFloodAlwaysEndsWithOneClose) {
  constexpr int kRounds = 200;
  shell::Core core;
  DrainingPage page(core);
  WebSocketModule module(core);
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE(round);
    Peer peer([](Peer::Stream& ws, std::shared_future<void>) {
      ws.text(true);
      for (int i = 0; i < 40; ++i) ws.write(asio::buffer(std::string(32 * 1024, 'l')));
      std::atomic<int> ignored;
      read_to_end(ws, ignored);
    });
    const auto channel = static_cast<std::uint64_t>(round);
    const auto connected = call(module, "ws_connect", {{"url", peer.url()}, {"channel", channel}});
    ASSERT_TRUE(connected.contains("ok")) << connected;
    EXPECT_EQ(
        call(module, "ws_send", {{"id", connected["ok"]}, {"message", close_message(1000, "bye")}}),
        json({{"ok", nullptr}}));
    const auto got = page.wait_for_close(channel);
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got.back()["type"], "Close") << got.back();
    for (std::size_t i = 0; i + 1 < got.size(); ++i) ASSERT_EQ(got[i]["type"], "Text") << i;
  }
}

}  // namespace
}  // namespace velmora::websocket
