#pragma once

#include "kivra/runtime/basis.hpp"

namespace kivra::runtime::records {

// A file drag over the window and the drop target it would reach.
struct FileDrag {
  // A file drag over the window: its paths, last point and the element a drop would reach.
  std::vector<std::string> file_drag_paths;
  bool file_drag_hovering = false;
  std::optional<std::string> file_drag_target;
  bool file_drag_accepts = false;  // the target wants at least one of the paths
  std::optional<action::Point> drag_point;
  bool move_pending = false;  // a move over the same target is queued and has not run
  // The target whose drop hover handler heard the enter; the handler is kept for its leave.
  struct HoveredDrop {
    std::string key;
    bool accepts = false;
    el::handler_kinds::FlagTx handler;
  };
  std::optional<HoveredDrop> hovered_drop;
};

}  // namespace kivra::runtime::records
