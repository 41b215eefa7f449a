#pragma once
// Process-wide settings the runtimes share: the overlay scroll-bar host ids, and the desktop's
// scroll-bar settings with the per-thread scope a view build reads them in.

#include <cstdint>
#include <optional>
#include <utility>

namespace kivra::runtime::system_settings {

// Each runtime is a host of overlay scroll bars under an id of its own, counted for the process.
struct ScrollBarHost {
  static std::uint64_t next_id();
};

// When scroll bars show: by the desktop's default, while scrolling, or always.
enum class ShowScrollBars : std::uint8_t { Automatic = 0, WhenScrolling = 1, Always = 2 };

// The desktop's scroll-bar settings; the defaults stand before the first reading.
struct ScrollBarPrefs {
  bool overlay = true;  // scrollers overlay the content
  bool jumps = false;   // a click in the track jumps to the spot
  ShowScrollBars show = ShowScrollBars::WhenScrolling;

  // One word of the three: bit 0 overlay, bit 8 jumps, bits 16 to 23 show.
  std::uint32_t pack() const {
    return std::uint32_t{overlay} | std::uint32_t{jumps} << 8 | std::uint32_t{static_cast<std::uint8_t>(show)} << 16;
  }
  friend bool operator==(const ScrollBarPrefs&, const ScrollBarPrefs&) = default;
};

// The settings a view build on this thread sees, with the id of the runtime that builds: entered
// around every build, left when it ends, even by a fault. Scopes nest.
class ScrollBarScope {
 public:
  ScrollBarScope(std::optional<ScrollBarPrefs> prefs, std::uint64_t runtime_id);
  ~ScrollBarScope();
  ScrollBarScope(const ScrollBarScope&) = delete;
  ScrollBarScope& operator=(const ScrollBarScope&) = delete;

 private:
  std::optional<std::pair<ScrollBarPrefs, std::uint64_t>> saved_;
};

// The thread's open scope; none outside every scope.
std::optional<std::pair<ScrollBarPrefs, std::uint64_t>> scroll_bars_in_build();

// The process's last reading of the desktop's settings; none before the first.
std::optional<ScrollBarPrefs> cached_scroll_bars();
void store_scroll_bars(ScrollBarPrefs prefs);
// For tests: empties the cache.
void forget_scroll_bars();

}  // namespace kivra::runtime::system_settings
