#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "base/report.hpp"
#include "desktop/events.hpp"
#include "history/history.hpp"

namespace tavrin::recognition {
// The terminal dictation loop: records and transcribes dictations until `stop` is set.
base::Result<void> run_listener(desktop::events::EventWriter& events, std::optional<std::string> device,
                                std::atomic<bool>& stop, std::shared_ptr<history::History> history);
}  // namespace tavrin::recognition
