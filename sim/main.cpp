// velmora-sim: the virtual Velmora device. See --help.

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "device/device.hpp"
#include "device/options.hpp"
#include "transport/http_server.hpp"
#include "transport/pty_link.hpp"
#include "transport/ws_server.hpp"
#include "version.hpp"

namespace {

using velmora::sim::Options;

// Returns an empty text for other errors and ports, so callers can append it to any message. Both
// default ports, 80 and 81, are below 1024, so an ordinary user can meet this without giving a
// port.
std::string privileged_hint(const boost::system::system_error& e, int port) {
  if (e.code() == boost::system::errc::permission_denied && port > 0 && port < 1024) {
    return " (ports below 1024 need root or the cap_net_bind_service capability; choose another "
           "port with the option)";
  }
  return {};
}

// The control page that goes with this program: page/index.html beside it in a build tree, else
// the installed share/velmora-sim/index.html. Found from the program's own file, not the working
// directory, so the page is served wherever the program is started from.
std::string default_page() {
  std::error_code ec;
  // With the error code, a failed read does not throw but gives an empty path, and the candidates
  // become relative to the working directory.
  const auto dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  const std::filesystem::path candidates[] = {dir / "page/index.html",
                                              dir / "../share/velmora-sim/index.html"};
  for (const auto& page : candidates) {
    // lexically_normal() folds "bin/../share" into "share", so the path reads well in messages.
    if (std::filesystem::is_regular_file(page, ec)) return page.lexically_normal().string();
  }
  // With no page found, the program still starts: the HTTP server opens the file at each request
  // and answers 404 until it exists.
  return candidates[0].string();
}

}  // namespace

// Exits with 2 for wrong options, 1 when a server or the USB side cannot be opened, and 0
// otherwise. The order of the locals matters: they are destroyed in reverse, so the servers and
// the link go before the device they were given, and the device before io.
int main(int argc, char** argv) {
  // The views point into argv, which lasts as long as the process. argv[0], the program's name, is
  // left out.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto parsed = velmora::sim::parse_options(args);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    std::cerr << "velmora-sim: " << *error << "\n" << velmora::sim::help_text();
    return 2;
  }
  Options options = std::get<Options>(parsed);
  if (options.help) {
    std::cout << velmora::sim::help_text();
    return 0;
  }
  if (options.version) {
    std::cout << velmora::version_line("velmora-sim");
    return 0;
  }
  if (options.page.empty()) options.page = default_page();
  // Writing to a peer that has gone would otherwise kill the process; now the write returns an
  // error.
  std::signal(SIGPIPE, SIG_IGN);

  boost::asio::io_context io;
  velmora::sim::Device device(io, options);

  // optional lets each server be built inside its own try block, with its own message, and still
  // live to the end of main.
  std::optional<velmora::sim::WsServer> ws;
  std::optional<velmora::sim::HttpServer> http;
  try {
    ws.emplace(io, device, options.bind, options.ws_port);
  } catch (const boost::system::system_error& e) {
    std::cerr << "velmora-sim: WebSocket server on " << options.bind << ":" << options.ws_port
              << ": " << e.code().message() << privileged_hint(e, options.ws_port) << "\n";
    return 1;
  }
  try {
    http.emplace(io, options.bind, options.http_port, options.page);
  } catch (const boost::system::system_error& e) {
    std::cerr << "velmora-sim: HTTP server on " << options.bind << ":" << options.http_port << ": "
              << e.code().message() << privileged_hint(e, options.http_port) << "\n";
    return 1;
  }
  std::unique_ptr<velmora::sim::PtyLink> pty;
  if (!options.pty.empty()) {
    try {
      pty = std::make_unique<velmora::sim::PtyLink>(io, device, options.pty, options.baud);
    } catch (const std::exception& e) {
      std::cerr << "velmora-sim: " << e.what() << "\n";
      return 1;
    }
  }

  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  // Runs inside io.run(), on the same thread as the other handlers, so it needs no lock. ec is set
  // when the wait itself was cancelled, and then there is nothing to stop.
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (ec) return;
    device.stop();
    ws->stop();
    http->stop();
    if (pty) pty->stop();
    io.stop();
  });

  // Starting comes after everything has been opened, so a port in use ends the program before a
  // client is served.
  device.start();
  ws->start();
  http->start();
  if (pty) pty->start();
  std::cout << "velmora-sim: firmware " << options.fw << "\n"
            << "velmora-sim: WebSocket ws://" << options.bind << ":" << ws->port() << "/\n"
            << "velmora-sim: page http://" << options.bind << ":" << http->port() << "/\n";
  if (pty) std::cout << "velmora-sim: USB " << options.pty << " -> " << pty->slave_name() << "\n";
  // endl flushes, so a script reading the output through a pipe sees "ready" at once.
  std::cout << "velmora-sim: ready" << std::endl;

  // Blocks here until the signal handler calls io.stop() or no work is left.
  io.run();
  // After a signal this is the second stop() on the link, so PtyLink::stop() has to allow being
  // called twice.
  if (pty) pty->stop();
  return 0;
}
