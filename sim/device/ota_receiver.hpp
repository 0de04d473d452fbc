#pragma once
// The device's side of the firmware transfer: "BEGIN", "DATA", "END", "ABORT", "LATER". Holds
// the image being received in memory and checks every chunk (offset, CRC-32, Base64) and the
// whole image (MD5, image header, version marker). Pure apart from memory; one thread at a time.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::sim {

// Lower-case hex MD5 of the bytes (RFC 1321).
std::string md5_hex(std::span<const std::uint8_t> bytes);
// CRC-32 of IEEE 802.3.
std::uint32_t crc32_of(std::span<const std::uint8_t> bytes);

class OtaReceiver {
 public:
  struct Reply {
    bool ok = true;
    std::string text;
  };

  // `chunk_size`: the chunk length the device asks for in its "BEGIN" answer.
  explicit OtaReceiver(std::size_t chunk_size) : chunk_size_(chunk_size) {}

  Reply begin(std::string_view args);  // "size md5hex"
  Reply data(std::string_view args);   // "offset crc8hex base64"
  Reply end();
  Reply abort();
  Reply later();

  // The device stopped waiting for data: the transfer is cancelled, later steps get "state".
  void expire();
  // Steers the sender back to `offset` (at most what was received); answers "offset N".
  Reply resync(std::size_t offset);

  bool receiving() const { return state_ == State::kReceiving; }
  bool done() const { return state_ == State::kDone; }
  // "rx", "done" or "idle": the status field.
  std::string status() const;
  // The version a restart would run: set by a successful "END", cleared by "BEGIN" or "ABORT".
  const std::string& staged_version() const { return staged_; }
  std::size_t expected_offset() const { return expected_; }

 private:
  enum class State { kIdle, kReceiving, kDone };
  void reset();

  std::size_t chunk_size_;
  State state_ = State::kIdle;
  std::size_t size_ = 0;
  std::size_t expected_ = 0;
  std::string md5_;
  std::vector<std::uint8_t> image_;
  std::string staged_;
};

}  // namespace velmora::sim
