#pragma once
// The shell's "websocket" module: a WebSocket client (Boost.Beast) offered to the page, not bound
// by the page's origin. Commands:
//   ws_connect {url, channel} -> connection id; fails with the client's text naming the step
//   ws_send {id, message}     -> null once sent; message {type:"Text", data} or
//                                {type:"Close", data:{code, reason}} (closes the connection)
// Incoming messages go to the channel in arrival order: {type:"Text", data}, {type:"Binary",
// data:[bytes]}, and once at the end {type:"Close", data:{code, reason} | null}.
//
// Threading: all sockets live on the module's own I/O thread; invoke() (dispatch thread) only
// checks arguments and posts there, so it never blocks. Answers and channel messages go through
// the Emitter and the Responder, both safe from the I/O thread.

#include <memory>

#include "shell/shell.hpp"

namespace velmora::websocket {

class WebSocketModule final : public shell::Module {
 public:
  // `emitter` must outlive the module.
  explicit WebSocketModule(shell::Emitter& emitter);
  // Drops every connection and joins the I/O thread.
  ~WebSocketModule() override;

  std::string_view name() const override { return "websocket"; }
  std::vector<std::string> commands() const override { return {"ws_connect", "ws_send"}; }
  void invoke(std::string_view command, const nlohmann::ordered_json& args,
              shell::Responder& done) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::websocket
