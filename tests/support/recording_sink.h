// Keeps every event the back end emits, from any thread, for a test to read.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "host/shell_api.h"

namespace qn::test {

class RecordingSink : public EventSink {
 public:
  void emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lk(mu_);
    events_.emplace_back(event, payload);
  }
  std::vector<std::pair<std::string, nlohmann::json>> events() {
    std::lock_guard lk(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

}  // namespace qn::test
