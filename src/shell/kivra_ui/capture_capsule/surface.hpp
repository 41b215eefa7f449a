#pragma once
// The capture capsule's shape: for each shown phase the row of controls with their widths, spaced
// by a fixed gap rule and centred in the 640-point overlay, and the shell's and each region's
// target rectangles with the springs that move them there. Text widths come from the capsule's
// text system through `Measure`.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivra_ui/capture_capsule/model.hpp"

namespace tavrin::kivra_ui::capture_capsule::surface {

struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Spring {
  float duration = 0.3F;
  float bounce = 0.0F;
  friend bool operator==(const Spring&, const Spring&) = default;
};

// One control of a row: its kind (a `RegionKind`), width and the name that tells it apart.
struct Item {
  std::string name;
  float width = 0;
  std::uint8_t kind = 0;
  bool selected = false;
};

struct Region {
  std::string name;
  std::string key;  // "{kind name}#{n}", unique for the surface's life
  Rect rect;
  Spring spring;
  bool selected = false;
  std::uint8_t kind = 0;
};

// `key`: the strong body style of a key cap's label.
enum class Style : std::uint8_t { body, tabular, secondary, key };
using Measure = std::function<float(std::string_view text, Style style)>;

// "chip:Area", …, "divider".
std::string_view kind_name(std::uint8_t kind);
// The gap between items i and i + 1.
float gap(std::span<const Item> items, std::size_t i);
// The text when it fits `max_width`, else its longest prefix of whole characters (trailing white
// space dropped) with "…" that does; "…" alone when nothing fits.
std::string fit_text(std::string_view text, Style style, float max_width, const Measure& measure);
// The width of the card that shows these key labels as key caps: 3 points of padding on each
// side, 3 between caps, each cap its label with 8 points on either side; 0 for no labels.
float keys_width(std::span<const std::string> labels, const Measure& measure);

inline constexpr float kOverlayWidth = 640;
inline constexpr float kRowBudget = 608;

class Surface {
 public:
  // Hidden, timer "0:00", the shell at (260, 22, 120, 28), no regions.
  explicit Surface(Measure measure);

  // Takes a phase that differs from the current one: logs "phase:" + its name when the kind
  // changed, then lays the row out. Whether it did.
  bool set_phase(CapsulePhase phase, double now);
  void transition(double now);
  void place_regions(Rect rect, std::vector<Item> items, double now);
  // A new timer text; whether its width changed by more than 0.01 point (the recording row is
  // then laid out again).
  bool set_timer(std::string text, double now);
  // The row of a phase and its shell rectangle.
  std::vector<Item> row(const CapsulePhase& phase) const;
  static Rect shell_of(std::span<const Item> items);
  float measure(std::string_view text, Style style) const { return measure_(text, style); }

  struct Deferred {
    Rect rect;
    std::vector<Item> items;
    double due = 0;
  };

  std::string timer = "0:00";
  std::vector<Region> regions;
  std::optional<Region> highlight;
  std::vector<std::string> phase_log;
  std::optional<Deferred> deferred;
  CapsulePhase phase = capsule_phase::Hidden{};
  Rect rect{260, 22, 120, 28};
  Spring shell_spring;
  std::uint32_t motion_counter = 0;
  float pulse_period = 0;  // the shell spring's duration kept with the counter
  std::uint64_t region_counter = 0;
  bool placed = false;
  bool instant = false;
  bool layout_requested = false;
  // The capture shortcut's key labels ("Alt", "Shift", "S") drawn as key caps beside a ready
  // action; read when a row is laid out and when the view is built. Empty: none.
  std::function<std::vector<std::string>()> shortcut_keys;
  std::vector<std::string> keys() const { return shortcut_keys ? shortcut_keys() : std::vector<std::string>{}; }

 private:
  std::vector<Item> done_row(const capsule_phase::Done& done, float budget) const;
  Measure measure_;
};

}  // namespace tavrin::kivra_ui::capture_capsule::surface
