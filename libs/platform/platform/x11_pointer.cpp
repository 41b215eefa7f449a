#include "platform/x11_pointer.hpp"

#include "platform/x11_connection.hpp"

namespace platform::x11 {

struct PointerReader::Connection {
  DisplayPtr display;
};

PointerReader::PointerReader() {
  if (auto display = open_display()) connection_ = std::make_unique<Connection>(Connection{std::move(*display)});
}

PointerReader::~PointerReader() = default;

std::optional<PointerPoint> PointerReader::read() {
  if (!connection_) return std::nullopt;
  ::Display* d = connection_->display.get();
  Window root, child;
  int root_x, root_y, window_x, window_y;
  unsigned mask = 0;
  if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &root_x, &root_y, &window_x, &window_y, &mask)) {
    return std::nullopt;
  }
  return PointerPoint{static_cast<double>(root_x), static_cast<double>(root_y), modifier_flags_of(mask)};
}

}  // namespace platform::x11
