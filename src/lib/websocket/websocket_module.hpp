#pragma once
// The shell's "websocket" module: a WebSocket client (Boost.Beast) offered to the page, not bound
// by the page's origin. Commands:
//   ws_connect {url, channel} -> connection id; fails with the client's text naming the step
//   ws_send {id, message}     -> null; message {type:"Text", data} (answered once sent) or
//                                {type:"Close", data:{code, reason}}, which closes the connection:
//                                answered as soon as it is queued, whatever the peer does; the
//                                closing handshake ends in the background within 3 s, then the
//                                socket is dropped
// Incoming text messages go to the channel in arrival order as {type:"Text", data}, and once at
// the end {type:"Close", data:{code, reason}}: the peer's own close, or code 1006 with what
// happened (no answer from the device, no answer to the close, connection lost: ...), or 1009
// for a message over 64 KiB (the peer is sent a Close frame too). Binary messages are dropped.
//
// Hostile or vanished peers: once open, a ping goes out after 2.5 s without data and a peer
// still silent after 5 s is given up. Reading pauses while the page has not yet handled a window
// of events and channel messages (Emitter::has_room, shell::kDeliveryWindow), so TCP holds the
// peer back, and resumes when it has. While paused a ping goes out every second and data the
// peer leaves unacknowledged for 5 s fails the socket: a device that dies during a flood ends the
// connection as an idle one does.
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
