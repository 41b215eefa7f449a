#include "kivra/platform/traffic_lights.hpp"

#include <map>

namespace kivra::platform::traffic_lights {

namespace {
// The main thread's, where windows live.
std::map<const void*, Position>& registry() {
  thread_local std::map<const void*, Position> positions;
  return positions;
}

// The window manager's frame holds the buttons; the content has none to move.
void apply(const void* /*window*/, const Position& /*position*/) {}
}  // namespace

void place(const void* window, double x, double y) {
  const Position position{x, y};
  registry()[window] = position;
  apply(window, position);
}

std::optional<Position> registered(const void* window) {
  const auto found = registry().find(window);
  if (found == registry().end()) return std::nullopt;
  return found->second;
}

std::optional<Spot> Spot::make(const void* window, std::uint64_t native_window) {
  if (native_window == 0) return std::nullopt;
  return Spot(window);
}

Spot& Spot::operator=(Spot&& other) noexcept {
  if (this != &other) {
    if (window_ != nullptr && window_ != other.window_) registry().erase(window_);
    window_ = std::exchange(other.window_, nullptr);
  }
  return *this;
}

Spot::~Spot() {
  if (window_ != nullptr) registry().erase(window_);
}

}  // namespace kivra::platform::traffic_lights
