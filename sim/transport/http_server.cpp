/*
 * Serves the control page and a WiFi form that stores nothing. The listener hands each socket to a
 * new HttpSession, which reads a request, answers it and reads again while the connection is kept
 * alive. The server keeps no list of sessions: the pending handler holds the shared_ptr, and a
 * session ends when it leaves no handler behind.
 */
#include "transport/http_server.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <memory>
#include <sstream>

namespace velmora::sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::string_view kWifiPage = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Velmora WiFi</title>
<meta name="viewport" content="width=device-width, initial-scale=1"></head>
<body style="font-family: sans-serif; max-width: 28em; margin: 2em auto">
<h1>Velmora WiFi</h1>
<p>Virtual device: these settings are accepted and not stored.</p>
<form method="post" action="/wifi">
<p><label>Network <input name="ssid" autocomplete="off"></label></p>
<p><label>Password <input name="pass" type="password" autocomplete="off"></label></p>
<p><button type="submit">Save</button> <a href="/">Back to the control page</a></p>
</form></body></html>
)";

constexpr std::string_view kSavedPage = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Velmora WiFi</title></head>
<body style="font-family: sans-serif"><p>Saved (virtual device: nothing changes).</p>
<p><a href="/">Back to the control page</a></p></body></html>
)";

// One connection, handling one request at a time. It must already be owned by a shared_ptr when
// run() is called, because shared_from_this() throws otherwise.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::string page)
      : stream_(std::move(socket)), page_(std::move(page)) {}

  void run() {
    // Beast needs an empty message to read into. buffer_ is kept, since it may already hold the
    // start of the next request.
    request_ = {};
    // Set once per round, the limit covers both the wait for the request and the writing of its
    // answer, so an idle connection closes after 30 seconds.
    stream_.expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buffer_, request_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       // On an error or timeout no new handler is set up, so the session is
                       // destroyed and its socket closes.
                       if (!ec) self->respond();
                     });
  }

 private:
  void respond() {
    // async_write uses the response after respond() has returned, so the handler below shares
    // ownership of it.
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(request_.version());
    res->keep_alive(request_.keep_alive());
    res->set(http::field::server, "velmora-sim");
    res->set(http::field::content_type, "text/html; charset=utf-8");
    const auto target = request_.target();
    // Without a "?" find gives npos and substr takes it all; "/wifi?x=1" becomes "/wifi".
    const auto path = target.substr(0, target.find('?'));
    const auto method = request_.method();
    // The method is judged before the path, so a POST to an unknown path gets 405, not 404.
    if (method != http::verb::get && method != http::verb::head &&
        !(method == http::verb::post && path == "/wifi")) {
      res->result(http::status::method_not_allowed);
      res->body() = "method not allowed\n";
    } else if (path == "/") {
      // Read anew for each request, so a rebuilt page shows without a restart.
      std::ifstream in(page_, std::ios::binary);
      if (in) {
        std::ostringstream body;
        body << in.rdbuf();
        res->body() = body.str();
      } else {
        res->result(http::status::not_found);
        res->set(http::field::content_type, "text/plain; charset=utf-8");
        res->body() = "control page not found (build it first)\n";
      }
    } else if (path == "/wifi") {
      // The posted fields are not looked at; a POST just gets the fixed confirmation.
      res->body() = std::string(method == http::verb::post ? kSavedPage : kWifiPage);
    } else {
      res->result(http::status::not_found);
      res->set(http::field::content_type, "text/plain; charset=utf-8");
      res->body() = "not found\n";
    }
    // This sets Content-Length from the body, so it must come before the body is cleared: a HEAD
    // answer then states the length a GET would have.
    res->prepare_payload();
    if (method == http::verb::head) res->body().clear();
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
                        if (ec || !res->keep_alive()) {
                          beast::error_code ignored;
                          // Closing the sending side tells the peer that the answer is complete;
                          // the session ends when this handler is released.
                          self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                          return;
                        }
                        self->run();
                      });
  }

  beast::tcp_stream stream_;
  std::string page_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
};

}  // namespace

HttpServer::HttpServer(asio::io_context& io, const std::string& bind, int port, std::string page)
    : listener_(io, bind, port), page_(std::move(page)) {}

void HttpServer::start() {
  listener_.start([this](tcp::socket socket) {
    // Each session gets its own copy of page_ and does not refer to the server. The lambda does,
    // through this, so the server must outlive the listener's callbacks.
    std::make_shared<HttpSession>(std::move(socket), page_)->run();
  });
}

// Sessions already running are not tracked and are not ended here.
void HttpServer::stop() { listener_.stop(); }

}  // namespace velmora::sim
