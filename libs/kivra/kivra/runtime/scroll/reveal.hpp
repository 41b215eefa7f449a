#pragma once
// The placement rules of a reveal: where a scroll container's offset goes so that a target shows
// below the rows stuck at its top with a margin around it, where an animated reveal starts its
// glide, and which row of a virtual list a reveal key names.

#include <cstddef>
#include <optional>
#include <string_view>

namespace kivra::el::virtual_list {
class VirtualList;
}

namespace kivra::runtime::reveal {

// The margin kept around a target of height `height` in a view of `view` points whose top
// `covered` points are hidden: the container's margin, never more than half the free space.
double margin_for(double margin, double view, double height, double covered);

struct Placement {
  double offset = 0.0;   // the container's current offset
  double top = 0.0;      // the target's top in the container's content
  double height = 0.0;
  double view = 0.0;     // the container's viewport height
  double covered = 0.0;  // how much of the view's top stuck rows hide
  double margin = 0.0;   // already limited by `margin_for`
  bool centre = false;
  double max = 0.0;      // the largest offset
};

// The new vertical offset: centred in the uncovered view, or moved as little as shows the target
// (its top when it lies above, its bottom when below, nothing when it fits or covers the view),
// clamped to [0, max].
double vertical_target(const Placement& p);

// The new horizontal offset for a target `left` points from the container's left edge and `width`
// wide in a view `view` wide at offset `x`: its left edge minus the margin when it is hidden on
// the left, its right edge plus the margin when hidden on the right, nothing when it fits or
// covers the view; clamped to [0, max].
double horizontal_target(double left, double width, double view, double x, double margin, double max);

struct Glide {
  double start = 0.0;   // where the offset jumps back to before gliding
  float velocity = 0.0F;
};

// An animated reveal that the passes moved from `before` to `target` in a view `view` high: the
// glide starts no more than two views from the target, keeps the container's earlier velocity
// when it was gliding, but never runs toward the target faster than the default spring would.
// None when the move is half a point or less.
std::optional<Glide> glide_from(double before, double target, double view, bool was_gliding, float velocity);

// The row of `list` (keyed `list_key`) that `key` names: the whole key, else the part after a "/"
// whose part before ends with the list key's keyed segments (from the right), else the part
// before a "/" (from the left).
std::optional<std::size_t> row_of(const el::virtual_list::VirtualList& list, std::string_view list_key,
                                  std::string_view key);

}  // namespace kivra::runtime::reveal
