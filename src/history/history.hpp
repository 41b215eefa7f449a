#pragma once

#include <memory>

#include "base/report.hpp"

namespace tavrin::history {

// The dictation history ("history.json" and "history-audio" in the app data folder).
class History {
 public:
  static base::Result<std::shared_ptr<History>> open();
};

}  // namespace tavrin::history
