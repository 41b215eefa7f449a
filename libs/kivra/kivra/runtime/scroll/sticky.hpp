#pragma once
// What the view asked the scroll views to do with its elements between frames: keep an element
// in place while content above it changes, and bring an element into view.

#include <optional>
#include <string>

#include "kivra/el/el.hpp"

namespace kivra::runtime::sticky {

// A row's effective sticky setting: its own, or where a kept position pins it.
struct StickyOf {
  float offset = 0.0F;
  el::StickyEdge edge = el::StickyEdge::Top;
  bool far_edge = false;
};

// The edge fade over one side of a stuck row: its strength (device pixels) and the edge it is
// measured from.
struct Fade {
  float strength = 0.0F;
  float edge = 0.0F;
  friend bool operator==(const Fade&, const Fade&) = default;
};

struct Keep {
  std::string key;        // the element's key path
  std::string container;  // the scroll view's key path
  std::optional<std::string> list;  // the virtual list whose row holds the element
  std::string row;        // that row's own key, empty without one
  float row_offset = 0.0F;  // the element's layout top below the row's
  std::optional<std::string> stuck_row;  // a stuck top row between the element and the container
  float stuck_row_offset = 0.0F;  // that row's painted distance from the container's top
  std::optional<std::uint64_t> stuck_row_layer;  // that row's explicit layer when it was stuck
  float offset = 0.0F;    // the element's painted distance from the container's top
  std::optional<std::string> rides;  // rows the riding map names so carry the element with them
};

struct Reveal {
  std::string key;        // answered by `Node::named`
  std::string container;  // the scroll view's key path
  std::optional<std::string> scope;  // the target's parent must lie in it
  bool centre = false;    // centre the target, else bring it to the nearest edge
  bool reached_end = false;  // landed at the end of a container that follows its bottom
};

}  // namespace kivra::runtime::sticky
