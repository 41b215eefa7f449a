#pragma once
// The pointer's place on the X server's root window, read over a connection of the reader's own,
// for a thread that polls it many times a second.

#include <cstdint>
#include <memory>
#include <optional>

namespace platform::x11 {

struct PointerPoint {
  double x = 0;
  double y = 0;
  // The modifiers held, in the flags the event tap gives: Shift 0x20000, Control 0x40000,
  // Alt (Mod1) 0x80000, Super (Mod4) 0x100000.
  std::uint32_t modifier_flags = 0;
};

class PointerReader {
 public:
  // Opens the connection now; without a display every read answers none.
  PointerReader();
  ~PointerReader();
  PointerReader(const PointerReader&) = delete;
  PointerReader& operator=(const PointerReader&) = delete;

  // One round trip; none without a display or when the query fails.
  std::optional<PointerPoint> read();

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace platform::x11
