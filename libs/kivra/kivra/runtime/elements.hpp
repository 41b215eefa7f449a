#pragma once
// The element listing: one record per node the motion scene presents, with where it is this
// frame, how it looks and what state it is in, for tooling, the interaction trace and views that
// ask from a handler. Computed on demand from the arena and the last paint; nothing is kept.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "kivra/render/color.hpp"

namespace kivra::el {
class El;
}

namespace kivra::runtime::elements {

// x, y, width, height in window points.
using Box = std::array<float, 4>;

struct ElementInfo {
  std::optional<double> loop_phase;   // the phase of the node's loop at its clock time
  std::optional<std::uint32_t> parent;  // the arena position of the node's parent
  std::string path;
  std::optional<std::string> key;
  std::optional<std::string> label;
  std::optional<std::string> text;      // none for a concealed or secure text
  std::optional<std::string> help;      // when it is to be shown
  std::optional<std::string> selected;  // the part of the text inside the selection
  std::optional<std::uint32_t> level;
  std::string role;
  // The names the interaction trace gives the element: its fixed name and its namespace (static
  // texts, not owned).
  const char* trace_name = nullptr;
  std::optional<std::pair<const char*, const char*>> trace_namespace;
  Box rect{};          // where the element is this frame
  Box target{};        // its laid-out box
  color::Color fill;   // the current fill
  Box visible_rect{};  // `rect` inside the node's clip; never negative
  std::array<float, 2> scroll_shift{};  // the scroll offsets of the scrollers above it
  std::optional<color::Color> color;    // the current text or foreground colour
  std::optional<Box> caret;
  float opacity = 1.0F;
  float scale = 1.0F;
  float blur = 0.0F;
  std::uint32_t presented = 0;  // the presence phase the scene gives it
  float hover = 0.0F;
  float press = 0.0F;
  std::uint32_t intent = 0;
  std::uint32_t paint_entry = 0;  // 1 + the node's paint scope, 0 when paint did not reach it
  bool focusable = false;
  bool focused = false;
  bool focus_visible = false;
  bool inert = false;
  bool exiting = false;
  bool moving = false;
  bool settling = false;
  bool ancestor_scrolling = false;
  bool ancestor_moving = false;
  bool hidden_in_traces = false;
  bool drag_out = false;
  bool item_selected = false;
  std::optional<bool> expanded;
};

// The bits of what an element does on its own, by the kinds of its handlers: the OR of the
// table's value for every handler kind it sets.
std::uint32_t intent(const el::El& element);

// An element inside a scrolling container also scrolls.
inline constexpr std::uint32_t kInsideScroller = 0x14;

}  // namespace kivra::runtime::elements
