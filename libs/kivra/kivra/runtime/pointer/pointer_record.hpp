#pragma once

#include "kivra/runtime/basis.hpp"

namespace kivra::runtime::records {

// The pointer: where it is, the press in progress, clicks and drags.
struct Pointer {
  std::optional<std::string> pending_drag_out;  // the element whose drag left the window

  std::uint32_t open_drags = 0;

  struct HeldPress {
    std::string path;
    double due = 0.0;
  };
  std::optional<HeldPress> held_press;

  // The pointer as input last placed it, none while it is outside the window; and the presses,
  // releases and wheel steps in arrival order, for the hosts' tests and the tooling to read.
  std::optional<action::Point> pointer;
  struct PointerInput {
    input::InputEvent::Kind kind = input::InputEvent::Kind::pointer_move;
    action::Point at;
    float dx = 0.0F;
    float dy = 0.0F;
    std::uint16_t code = 0;
  };
  std::vector<PointerInput> pointer_inputs;
  // Every press, release and wheel step taken since the window started, which the kept list
  // forgets past its newest: a test compares it with the input it sent.
  std::uint64_t pointer_inputs_taken = 0;

  std::optional<std::string> pressed_path;

  // What pointer input reads of every node, found once per arena: the modal scope, the nodes
  // with a hover or pressed colour and the hover groups, so that a move walks none of the rest.
  struct PointerNodes {
    key_index::ArenaIdentity arena;
    bool valid = false;
    std::vector<std::uint32_t> styled;
    std::vector<std::uint32_t> groups;
    bool hover_aware = false;  // some node has `on_hover_change`
  };

  struct RegionsAt {
    float x = 0.0F;
    float y = 0.0F;
    std::uint64_t paint = ~std::uint64_t{0};
    std::size_t count = 0;
    std::vector<std::uint32_t> at;
  };
  mutable RegionsAt regions_at_cache;
  mutable PointerNodes pointer_nodes_cache;

  std::optional<std::string> secondary_key;   // the target the secondary press recorded
  std::optional<std::size_t> secondary_link;  // the link of that target under the press
  // The selection menu's one label in the app's language; English "Copy" when none is set.
  std::function<std::string()> copy_label;

  // The press in progress; its element is looked up again by key at every step.
  struct Press {
    std::string key;
    action::Point local;
    action::Point size;
    action::Point current;
    std::uint32_t clicks = 1;
    std::uint16_t button = 0;  // 0 primary, 1 secondary, 2 middle, 3 back, 4 forward, 5 other
    std::uint16_t other = 0;
  };
  std::optional<Press> press;
  bool press_on_input = false;  // the press is on a text input, which takes it itself
  // The held press: a primary press on an element with a hold time lasts until `until` on the
  // runtime clock. A release that comes sooner is kept (pending, with its point) and the frame
  // step carries it out once the time is up; a new press carries it out first.
  struct PressHold {
    std::string key;
    double until = 0.0;
    bool release_pending = false;
    action::Point release;
  };
  std::optional<PressHold> press_hold;

  // Drags. The press's drag threshold serves the drag-out test alone; drag-out is tried once a
  // press; with the switch on, an element that offers a drag item never runs element drags.
  float press_threshold = 4.0F;
  bool drag_out_armed = false;
  bool drag_out_on = true;
  float drag_carry = 0.0F;  // the drag handler's value, kept from one `Down` to the next
  // A drag out of the window the host has not started yet, taken right after the move that made it.
  struct DragOutSession {
    std::string key;
    drag_out::DragItem item;
    Rect image;  // the element's box inside its screen clip, window points
    Rect box;
    action::Point press_start;
    // Where the pointer was as the press became a drag: the drag's picture keeps its place from it.
    action::Point pointer_at;
  };
  std::optional<DragOutSession> drag_out_session;

  action::Point press_start;
  double press_time = 0.0;
  double double_click_interval = 0.5;  // seconds; the host fills it from the desktop's setting
  bool pointer_inside = false;         // the pointer is inside the pressed element
  bool left_during_press = false;
  bool double_press_armed = false;
  bool moved_past_slop = false;
  bool scroll_cancelled = false;
  struct FirstClick {
    std::string key;
    double time = 0.0;
    action::Point at;
  };
  std::optional<FirstClick> first_click;  // a release that may be the first half of a double press
  using PressClicks = press_clicks::PressClicks;
  PressClicks press_clicks;
  input_click::InputClick input_click;
  // The last press on selectable text, which the next one counts from.
  PressClicks text_clicks;
  std::optional<std::pair<std::string, std::uint32_t>> pressed_link;  // text key and link index

  std::optional<std::string> dragged_path;  // the element being dragged
  std::uint64_t click_clears = 0;           // times click tracking was cleared
  std::uint64_t press_click_clears = 0;

  // Outcomes of finished drags out of the window, drained by the frame step.
  std::shared_ptr<std::vector<action::DragOutEnd>> drag_out_outcomes;

  // The kept release's point, while one is kept.
  std::optional<action::Point> pending_release() const {
    return press_hold && press_hold->release_pending ? std::optional<action::Point>(press_hold->release) : std::nullopt;
  }

  std::optional<DragOutSession> take_drag_out() { return std::exchange(drag_out_session, std::nullopt); }

  // Whether drag-out takes over the element's drags.
  bool drag_out_takes_over(const el::handler_set::Handlers* h) const;

  void clear_click_tracking() {
    ++click_clears;
    input_click.clear();
  }
};

}  // namespace kivra::runtime::records
