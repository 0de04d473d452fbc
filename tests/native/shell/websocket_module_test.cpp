#include "websocket/websocket_module.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <future>
#include <thread>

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

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> messages_;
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

}  // namespace
}  // namespace velmora::websocket
