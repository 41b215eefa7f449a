#pragma once
// The keycaps overlay's model: for recordings and demonstrations, the keys the user presses and
// the places the pointer pressed become small caps with labels and times, typing merged into one
// cap, repeats counted, and the caps aged out. The keycaps scene draws what `frame` gives.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivra::edit::keys {
struct KeyEvent;
}

namespace kivra::input::keycaps {

// "--keys-theme is auto, light or dark".
enum class Theme : std::uint8_t { automatic, light, dark };

struct Cap {
  std::string label;
  std::uint64_t id = 0;
  double time = 0.0;        // of its last update, seconds
  std::uint32_t count = 1;  // the times the same key was pressed in a row
  bool typed = false;       // the cap collects typed text
};

struct PressMarker {
  std::uint64_t id = 0;
  float x = 0.0F;
  float y = 0.0F;
  double time = 0.0;
};

// What the scene shows at one frame: at most the newest three caps, and the press markers with
// their style (one of six, by id).
struct Shown {
  std::vector<Cap> caps;
  std::vector<std::pair<PressMarker, std::uint8_t>> markers;
  bool changed = false;  // differs from what the previous frame showed
};

class Overlay {
 public:
  // Without a theme no key caps are shown; without `clicks` no press markers. `options` is the
  // scene's position byte; 255, "no corner chosen", is kept as 0, the top left.
  Overlay(std::optional<Theme> theme, std::uint8_t options, bool clicks, float scale, float cap_size, float gap);

  // A key press. While `secure` (the focused input edits a password that is not revealed) typed
  // text shows one "•" per character: recordings keep what the overlay draws.
  void key(const edit::keys::KeyEvent& key, double now, bool secure = false);
  // A shortcut chord: its modifier bits (ctrl 1, alt 2, shift 4, super 8) and its key's name in
  // the shortcut notation ("k", "bracketleft", "f5").
  void chord(std::uint8_t modifiers, std::string_view key_name, double now);
  void press(double now, float x, float y);
  // Ages caps and markers at `now` and says what to draw.
  Shown frame(double now);

  const std::optional<std::vector<Cap>>& caps() const { return caps_; }
  const std::optional<std::vector<PressMarker>>& markers() const { return markers_; }
  std::optional<Theme> theme() const { return theme_; }
  std::uint8_t options() const { return options_; }
  float scale() const { return scale_; }
  float cap_size() const { return cap_size_; }
  float gap() const { return gap_; }

 private:
  void add(std::string label, bool typed, double now);

  float scale_ = 1.0F;
  float cap_size_ = 0.0F;
  float gap_ = 0.0F;
  std::optional<std::vector<Cap>> caps_;
  std::optional<std::vector<PressMarker>> markers_;
  std::uint64_t next_id_ = 0;
  std::optional<Theme> theme_;
  std::uint8_t options_ = 0;
  std::vector<std::uint64_t> shown_caps_;  // (id, count, label length) of the last frame, in order
  std::vector<std::uint64_t> shown_markers_;
};

}  // namespace kivra::input::keycaps
