#pragma once
// What the desktop shows under an overlay's window, for the backdrop blurs it draws: an overlay's
// own frame holds only what it draws, so the picture beneath comes from the screen, grabbed with
// the overlay's window left out. The overlay's window grabs when it is shown or moves, and then
// at a modest pace while shown, handing the renderer a picture only when it changed. Main thread
// only; the view reads `available` to decide whether to draw blurred.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kivra::overlay {

// Global pixels of the window's area on the screen.
struct BackdropArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const BackdropArea&, const BackdropArea&) = default;
};

// BGRA rows, 4 × width bytes each, opaque.
struct BackdropPicture {
  std::vector<std::uint8_t> bgra;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Where the picture comes from: the X11 screen, or a script in headless runs.
class BackdropSource {
 public:
  virtual ~BackdropSource() = default;
  // The screen in `area` with `window` left out; none when it cannot be read that way.
  virtual std::optional<BackdropPicture> grab(const BackdropArea& area, std::uint32_t window) = 0;
};

// The X11 screen through the capture layer's grab, which composes the picture from the windows'
// pixmaps when a window is left out, so an overlay never reads itself.
std::shared_ptr<BackdropSource> x11_backdrop_source();
// Always `picture`, whatever the area (tooling and tests); none makes every grab fail.
std::shared_ptr<BackdropSource> scripted_backdrop_source(std::optional<BackdropPicture> picture);

class Backdrop {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::nanoseconds;
  static constexpr Duration kEvery = std::chrono::milliseconds(500);

  explicit Backdrop(std::shared_ptr<BackdropSource> source, Duration every = kEvery);

  // What one refresh found.
  struct Refresh {
    bool grabbed = false;    // the source was asked
    bool changed = false;    // the picture differs from the last one handed out (or went away)
    bool available_changed = false;
  };
  // Grabs when `force` is set, the area moved or changed size, or `every` passed since the last
  // grab; otherwise does nothing.
  Refresh refresh(Instant now, const BackdropArea& area, std::uint32_t window, bool force);
  // When the next paced grab is due; none before the first.
  std::optional<Instant> due() const;
  // The window went away: the next refresh grabs whatever the pace.
  void hidden();

  // The last good picture; none while the source fails.
  const BackdropPicture* picture() const { return picture_ ? &*picture_ : nullptr; }
  // Whether the last grab gave a picture: the view then draws its blur over it.
  bool available() const { return picture_.has_value(); }
  std::uint64_t grabs() const { return grabs_; }

 private:
  std::shared_ptr<BackdropSource> source_;
  Duration every_;
  std::optional<BackdropPicture> picture_;
  std::optional<BackdropArea> area_;
  std::optional<Instant> last_;
  std::uint64_t digest_ = 0;
  std::uint64_t grabs_ = 0;
};

}  // namespace kivra::overlay
