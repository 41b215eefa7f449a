#pragma once
// An element's handlers, shared between element values and copied on its first change. One slot
// per kind: registering a kind again replaces (and releases) the earlier handler.

#include <cstdint>
#include <optional>
#include <string>

#include "kivra/text/box.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/handler_kinds.hpp"

namespace kivra::live {
class Source;
}  // namespace kivra::live

namespace kivra::runtime::selectable::text_selection {
struct TextSelection;
}

namespace kivra::el::drop {
struct DropSpec;
}
namespace kivra::el::layout_watch {
struct ScrollPos;
}

namespace kivra::el::handler_set {

using namespace handler_kinds;

// Handlers few elements have, kept apart so that the common set stays small.
struct RareHandlers {
  FlagTx on_window_focus;
  Pointer on_pointer_move_local;
  Pointer on_pointer_move;
  Selection on_selection_change;
  FlagTx on_scroll_end;
  FlagTx on_scroll_distance;
  Range on_visible_range;
  Rect on_layout;
  RectTx on_drawn_layout_tx;
  DragItemSource on_drag_start;
  DragEnd on_drag_end;
  Action on_dismiss;
  Paste on_paste;
  Rc<const std::function<std::optional<std::string>(const runtime::selectable::text_selection::TextSelection&)>>
      copy_format;
  Rc<const std::function<void(const layout_watch::ScrollPos&)>> on_scroll;
  Rc<const std::function<void(float, float, float, float, bool)>> on_resting_box;
  Rc<live::Source> drawn_rect;  // receives the node's drawn rectangle every frame
  float far_from_end = 0.0F;  // points
  float hover_in_delay = 0.0F;  // seconds; 0: none
  float hover_out_delay = 0.0F;
  std::optional<float> press_scale;
  std::optional<float> drag_threshold;
  float hold_press = 0.0F;  // seconds a primary press lasts at least; 0: none
  Wheel on_wheel;
  Magnify on_magnify;
  Rotate on_rotate;
  Action on_smart_magnify;
  std::uint8_t buttons = 0;  // accepted extra buttons: middle 1, back 2, forward 4, other 8
};

struct Handlers {
  Action on_click;
  Action on_press;
  Action on_double_press;
  Pointer on_secondary_press;
  Pointer on_hover;
  FlagTx on_hover_change;
  DragMove on_drag;
  RectTx on_layout_tx;
  std::optional<cursor::Cursor> cursor;
  Rc<drop::DropSpec> drop;
  Box<RareHandlers> rare;
  std::uint8_t dismiss_mode = 2;  // 2: no handler; 1: a press outside the modal scope dismisses
  std::uint8_t paste_mode = 2;    // 2: none
  bool hoverable = false;

  RareHandlers& rare_mut() { return rare.get_or_make(); }
};

}  // namespace kivra::el::handler_set
