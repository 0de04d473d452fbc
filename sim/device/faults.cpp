/*
 * Turns the fault options into decisions by counting events from 1 and comparing each count with
 * the configured positions. The counters are never reset, so they span all links.
 */
#include "device/faults.hpp"

#include "device/protocol.hpp"

namespace velmora::sim {

FaultPlan::AnswerAction FaultPlan::on_request(std::string_view keyword, std::string_view args) {
  std::string keys[2] = {std::string(keyword), {}};
  if (keyword == "OTA") keys[1] = "OTA." + std::string(split_word(args).first);
  AnswerAction action;
  for (const auto& key : keys) {
    if (key.empty()) continue;
    // "OTA DATA" advances both "OTA" and "OTA.DATA", so either key can hit it. If several delays
    // match, the last one listed wins.
    const unsigned n = ++counts_[key];
    for (const auto& f : options_.answer_faults) {
      if (f.key != key || f.nth != n) continue;
      if (f.delay_ms) {
        action.delay_ms = *f.delay_ms;
      } else {
        action.drop = true;
      }
    }
  }
  return action;
}

FaultPlan::DataAction FaultPlan::on_data() {
  const unsigned n = ++data_count_;
  DataAction action;
  for (const auto& [first, count] : options_.crc_errors) {
    // Testing n >= first beforehand keeps the subtraction from wrapping; 3,2 hits requests 3 and
    // 4.
    if (n >= first && n - first < count) action.crc = true;
  }
  for (const auto& [nth, offset] : options_.resyncs) {
    if (n == nth) action.resync = offset;
  }
  return action;
}

bool FaultPlan::take_bad_json() {
  if (!options_.bad_json_once || bad_json_sent_) return false;
  bad_json_sent_ = true;
  return true;
}

bool FaultPlan::take_close() {
  if (!options_.close_after_ms || closes_ >= options_.close_count) return false;
  ++closes_;
  return true;
}

}  // namespace velmora::sim
