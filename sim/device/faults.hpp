#pragma once
// Counts requests and decides which of them a fault option hits. Pure; one thread at a time.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "device/options.hpp"

namespace velmora::sim {

class FaultPlan {
 public:
  explicit FaultPlan(const Options& options) : options_(options) {}

  struct AnswerAction {
    bool drop = false;
    std::optional<unsigned> delay_ms;
  };
  // Counts one request under its keyword and, for "OTA", under "OTA.<step>" too; says what
  // happens to its answer.
  AnswerAction on_request(std::string_view keyword, std::string_view args);

  struct DataAction {
    bool crc = false;
    std::optional<std::size_t> resync;
  };
  // Counts one "OTA DATA" and says whether it is to be refused.
  DataAction on_data();

  // True the first time only, when --bad-json-once is on.
  bool take_bad_json();
  // True for the first --close-after COUNT links, when --close-after is on.
  bool take_close();

 private:
  const Options& options_;
  std::map<std::string, unsigned, std::less<>> counts_;
  unsigned data_count_ = 0;
  unsigned closes_ = 0;
  bool bad_json_sent_ = false;
};

}  // namespace velmora::sim
