#include "kivra/runtime/trace/event_log.hpp"

namespace kivra::runtime::event_log {

void push(std::vector<std::string>& log, std::string line) {
  // Dropping half at once keeps the cost per line constant instead of shifting on every push.
  if (log.size() >= max_lines) log.erase(log.begin(), log.begin() + max_lines / 2);
  log.push_back(std::move(line));
}

}  // namespace kivra::runtime::event_log
