/*
 * Takes a firmware image in order, chunk by chunk, into one buffer and judges the whole when the
 * sender says it is complete. begin() sizes the buffer and opens the transfer, data() writes at
 * expected_ and moves it on, and end() checks length, MD5 and image header before staged_ gets the
 * version. A refused chunk changes nothing, so the sender can repeat it. A failed verification in
 * end() drops the image, and a new begin() is needed.
 */
#include "device/ota_receiver.hpp"

#include <zlib.h>

#include <algorithm>
#include <boost/uuid/detail/md5.hpp>
#include <cstring>

#include "device/base64.hpp"
#include "device/firmware_image.hpp"
#include "device/protocol.hpp"

namespace velmora::sim {
namespace {

OtaReceiver::Reply fail(std::string text) { return {.ok = false, .text = std::move(text)}; }

bool is_hex(std::string_view s, std::size_t len) {
  return s.size() == len && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// begin() stores the sender's MD5 through this because end() compares it as text with md5_hex(),
// which writes lower case.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

}  // namespace

std::string md5_hex(std::span<const std::uint8_t> bytes) {
  boost::uuids::detail::md5 h;
  // Boost's MD5 reads whole 64-byte blocks straight from the caller's bytes as 32-bit words,
  // which is undefined behaviour at an unaligned address: it gets them through an aligned block.
  alignas(std::uint32_t) std::uint8_t block[4096];
  // 4096 is a multiple of 64, so a block that is not the last leaves no partial MD5 block behind
  // and the next one is again read from its aligned start. Empty input skips the loop and gives
  // the MD5 of nothing.
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t n = std::min(sizeof block, bytes.size() - done);
    std::memcpy(block, bytes.data() + done, n);
    h.process_bytes(block, n);
    done += n;
  }
  boost::uuids::detail::md5::digest_type digest;
  h.get_digest(digest);
  std::uint8_t raw[16];
  if constexpr (sizeof(digest[0]) == 1) {
    std::copy(std::begin(digest), std::end(digest), raw);
  } else {
    // Boost before 1.86 hands the digest out as four words, each most significant byte first.
    for (std::size_t w = 0; w < 4; ++w) {
      // The shift runs 24, 16, 8, 0: the word 0x01234567 becomes the bytes 01 23 45 67.
      for (std::size_t b = 0; b < 4; ++b)
        raw[4 * w + b] = static_cast<std::uint8_t>(digest[w] >> (24 - 8 * b));
    }
  }
  return to_hex(raw);
}

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
  // This call yields zlib's start value, which is also the result for an empty span. Later calls
  // continue from the previous crc, so splitting the input does not change the sum.
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes lengths as uInt; chunks are small, but stay correct for any span.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = static_cast<uInt>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    crc = crc32(crc, bytes.data() + done, n);
    done += n;
  }
  return static_cast<std::uint32_t>(crc);
}

// Leaves staged_ alone; callers that must forget the version clear it themselves. clear() keeps
// the vector's capacity, so shrink_to_fit() asks for the memory back.
void OtaReceiver::reset() {
  state_ = State::kIdle;
  size_ = expected_ = 0;
  md5_.clear();
  image_.clear();
  image_.shrink_to_fit();
}

// "idle" does not mean that nothing is staged: after later() the state is idle while staged_ still
// holds a version.
std::string OtaReceiver::status() const {
  switch (state_) {
    case State::kReceiving:
      return "rx";
    case State::kDone:
      return "done";
    case State::kIdle:
      break;
  }
  return "idle";
}

OtaReceiver::Reply OtaReceiver::begin(std::string_view args) {
  const auto [size_text, md5] = split_word(args);
  const auto size = parse_unsigned(size_text);
  // All checks come before reset(), so a refused "BEGIN" leaves a running transfer and a staged
  // version as they were.
  if (!size || !is_hex(md5, 32)) return fail("arg");
  if (*size == 0 || *size > kMaxImageSize) return fail("image size");
  reset();
  staged_.clear();
  state_ = State::kReceiving;
  size_ = static_cast<std::size_t>(*size);
  md5_ = lower(md5);
  // The buffer has its full size from the start, so data() copies in place and never grows it.
  image_.assign(size_, 0xFF);
  return {.text = std::to_string(chunk_size_)};
}

OtaReceiver::Reply OtaReceiver::data(std::string_view args) {
  if (state_ != State::kReceiving) return fail("state");
  const auto [offset_text, rest] = split_word(args);
  const auto [crc_text, b64] = split_word(rest);
  const auto offset = parse_unsigned(offset_text);
  if (!offset || !is_hex(crc_text, 8)) return fail("arg");
  // A repeated or skipped chunk is refused, and the answer tells the sender where to go on: with
  // 4096 bytes stored, offset 2048 gets "offset 4096".
  if (*offset != expected_) return fail("offset " + std::to_string(expected_));
  const auto bytes = decode_base64(b64);
  if (!bytes || bytes->empty()) return fail("base64");
  // is_hex() has made sure of exactly eight hex digits, so stoul can neither throw nor overflow.
  const auto crc = std::stoul(std::string(crc_text), nullptr, 16);
  if (crc32_of(*bytes) != crc) return fail("crc");
  // Keeps the copy below inside image_. A chunk may be shorter than chunk_size_: an image of 5000
  // bytes in chunks of 2048 ends with one of 904.
  if (bytes->size() > chunk_size_ || expected_ + bytes->size() > size_) return fail("size");
  std::copy(bytes->begin(), bytes->end(), image_.begin() + static_cast<std::ptrdiff_t>(expected_));
  expected_ += bytes->size();
  return {.text = std::to_string(expected_)};
}

OtaReceiver::Reply OtaReceiver::end() {
  if (state_ != State::kReceiving) return fail("state");
  if (expected_ != size_) {
    // The text is built before reset(), which sets both numbers to 0.
    auto reason = "verify size " + std::to_string(expected_) + " of " + std::to_string(size_);
    reset();
    return fail(std::move(reason));
  }
  if (md5_hex(image_) != md5_) {
    reset();
    return fail("verify md5");
  }
  const auto check = check_image(image_);
  // The image is released whatever the check found. reset() also sets the state to idle, so kDone
  // has to be set after it. begin() emptied staged_, so a failure here leaves no version staged.
  reset();
  if (check.problem == "marker") return fail("notvl");
  if (!check.problem.empty()) return fail("image " + check.problem);
  state_ = State::kDone;
  staged_ = check.version;
  return {.text = staged_};
}

OtaReceiver::Reply OtaReceiver::abort() {
  reset();
  staged_.clear();
  return {};
}

OtaReceiver::Reply OtaReceiver::later() {
  if (state_ != State::kDone) return fail("state");
  // The staged version stays: it starts at the next power-on.
  state_ = State::kIdle;
  return {};
}

// Outside a transfer this does nothing, so a finished image stays staged and done.
void OtaReceiver::expire() {
  if (state_ == State::kReceiving) reset();
}

OtaReceiver::Reply OtaReceiver::resync(std::size_t offset) {
  if (state_ != State::kReceiving) return fail("state");
  // Moving forward would leave a gap of bytes that were never received, hence the minimum. With
  // 6144 received, offset 2048 makes the next chunks overwrite the image from 2048 on. The reply
  // is the same refusal that data() gives for a wrong offset.
  expected_ = std::min(offset, expected_);
  return fail("offset " + std::to_string(expected_));
}

}  // namespace velmora::sim
