#pragma once
// The screenshot editor's state and marks, and the rules by which the pointer changes them: how a
// mark is started, grown and committed, which marks are too small to have been meant, how a text
// is typed, how the crop is dragged out, and undo. Every coordinate is in shot pixels (one pixel
// of the screenshot, origin at its top-left corner, y downwards).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The overlay handles are built inline, over the complete transaction type.
#include "kivra/el/tx.hpp"
#include "kivra/overlay/overlay.hpp"

namespace kivra::pixels {
class Pixels;
}

namespace tavrin::kivra_ui::screenshot_thumbnail::editor {

struct Point {
  float x = 0;
  float y = 0;
  bool operator==(const Point&) const = default;
};

// The drawing tools, in toolbar order.
enum class Tool : std::uint8_t { Pen = 0, Arrow = 1, Box = 2, Text = 3, Crop = 4 };

namespace marks {
// Every mark is drawn in the one mark colour; none carries a colour, width or style of its own.
struct Pen {
  std::vector<Point> points;  // in the order the pointer visited them
  bool operator==(const Pen&) const = default;
};
struct Arrow {
  Point from, to;  // tail and head
  bool operator==(const Arrow&) const = default;
};
struct Box {
  Point from, to;  // two opposite corners in any order
  bool operator==(const Box&) const = default;
};
struct Text {
  std::string text;
  Point at;  // the top-left corner of the text line
  bool operator==(const Text&) const = default;
};
using ShotMark = std::variant<Pen, Arrow, Box, Text>;

// The mark when it is big enough at scale `s` to have been meant: a pen needs a point (one point
// is a dot), an arrow a length of 4 × s, a box both sides of 4 × s, a text something besides white
// space (its surrounding spaces are kept).
std::optional<ShotMark> keep_if_visible(ShotMark mark, float s);
}  // namespace marks

// The screenshot being edited: the image the editor and the export draw, and its straight RGBA
// pixels for crops and the unmarked export (one buffer with the image).
struct DecodedShot {
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;  // RGBA, rows top to bottom, no padding
  std::uint32_t width = 0, height = 0;
  float scale = 1;  // pixels per point
  std::shared_ptr<const kivra::pixels::Pixels> image;
};

struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

struct EditorState {
  std::optional<double> close_requested_at;
  std::vector<marks::ShotMark> marks;  // in drawing order; undo takes from the end
  std::optional<std::string> status_text;
  double status_since = 0;
  struct DraftText {
    Point at;
    std::string text;
    bool operator==(const DraftText&) const = default;
  };
  std::optional<DraftText> draft_text;
  std::optional<marks::ShotMark> draft_mark;  // the pen, arrow or box being dragged out
  std::optional<DecodedShot> shot;
  Point area;          // the points the panel may use
  Point panel_anchor;  // the panel's place when its drag began
  double now = 0;
  bool panel_moved = false;
  Point panel_position;
  std::optional<Rect> crop;  // whole shot pixels, inside the shot
  struct CropDrag {
    Point start, current;
  };
  std::optional<CropDrag> crop_drag;
  // The editor window's own handle, set once after it was created.
  std::optional<kivra::overlay::OverlayHandle<EditorState>> own_handle;
  bool open = false;
  Tool tool = Tool::Pen;
  // The desktop's reduced motion, read when the shot was opened: the panel only fades.
  bool reduced_motion = false;
};

// Takes the draft text out and appends it as a text mark when it is kept, at the shot's scale
// (1 without a shot).
void commit_draft_text(EditorState& state);

// Takes the dragged mark out and appends it when it is kept: the pointer's release.
void finish_pending_mark(EditorState& state);

// One pointer event on the shot, already divided by the zoom: phase 0 presses, 1 moves, any other
// value releases. Nothing happens without a shot.
void pointer(EditorState& state, std::uint8_t phase, Point point);

// Command+Z: the draft text first, then the newest mark, then the crop. The draft mark and a crop
// drag are left alone.
void undo(EditorState& state);

// Clears `open` and notes the time of the close request; false when the editor was already
// closing (the caller then asks for no wake).
bool request_close(EditorState& state);

}  // namespace tavrin::kivra_ui::screenshot_thumbnail::editor
