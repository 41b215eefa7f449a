#pragma once

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

// The steps of the runtime's text/ room, over the runtime they are handed.
struct TextSteps {
  // --- Interaction state.
  // Text entry other than keys: input-method events, pastes and assistive technology's edits.
  // The focused key when the focused element edits text through an accessor, else none.
  static std::optional<std::string> focused_text_key(const RuntimeCore& rt);
  // Whether the focus left the field a paste was asked for (two absent keys are equal).
  static bool paste_target_moved(const RuntimeCore& rt, const std::optional<std::string>& requested);
  static bool run_ime(RuntimeCore& rt, const edit::ime::Ime& event, el::tx::Tx& tx);
  static bool run_paste(RuntimeCore& rt, const action::ClipboardPaste& paste, el::tx::Tx& tx);
  static bool run_accessibility(RuntimeCore& rt, const action::A11yRequest& request, el::tx::Tx& tx);

  // --- Pointer press, move and release, in window points.
  // The part of `rect` (window points) that the clips above node `n` show; never negative.
  static Rect visible_part(const RuntimeCore& rt, std::uint32_t n, const Rect& rect);
  // The zoom node `n` is drawn at, which its text's raster scale follows.
  static float node_zoom(const RuntimeCore& rt, std::uint32_t n);

  // --- Links, the hover and drop targets, the routing filters and help tracking.
  static std::vector<links::Box> highlight_boxes(const RuntimeCore& rt, std::uint32_t n, const Rect& rect, float zoom);
  // Node n's rectangle as drawn and the window point in its frame.
  static std::pair<Rect, action::Point> point_in_node(const RuntimeCore& rt, std::uint32_t n, float x, float y);
  // The index of the first link box of node n's text that holds the window point, no slop.
  static std::optional<std::size_t> link_at(const RuntimeCore& rt, std::uint32_t n, float x, float y);
  // The link under the hovering pointer, the pressed one while the press stays inside its
  // element over that same link, and the keyboard's link while focus shows.
  static links::LinkStates link_states(const RuntimeCore& rt, std::uint32_t n);
  // Activates the keyboard's link of node n; false when there is none or it is past the text's
  // links.
  static bool activate_focused_link(RuntimeCore& rt, std::uint32_t n, el::tx::Tx& tx);
  // The first node with a mark the selector picks (in `scope`) and the union of all picked
  // marks' boxes, layout space.
  static std::optional<std::pair<std::uint32_t, Rect>> mark_rect(const RuntimeCore& rt, std::string_view selector,
      std::optional<std::string_view> scope);
  // Adds node n's marks that the selector picks to `rect`; false when it has none.
  static bool node_mark_rect(const RuntimeCore& rt, std::uint32_t n, std::string_view selector, std::optional<std::string_view> scope,
      std::optional<Rect>& rect);

  // --- Element flights and the node paint order.
  // Takes both request lists out of `tx` and launches them against the tree still on screen.
  static void launch_text_flights(RuntimeCore& rt, el::tx::Tx& tx);
  // The frame pass's step after the last paint: each flight finds its landing text, measures it,
  // draws its two copies on top of the draw list, and is removed once it has landed (drawn in
  // that last frame) or its landing shows no text. True while a flight is in the air.
  static bool step_text_flights(RuntimeCore& rt);

  // --- Laid-out text (text_regions.cpp, families.cpp).
  // Whether node n's own text is cut short: elided, or running past its box by more than half
  // a device pixel where it may overflow.
  static bool text_is_cut(const RuntimeCore& rt, std::uint32_t n);
  // Follows the thread's chosen font families; a change clears the memo cache and lays every
  // text out again.
  static void follow_families(RuntimeCore& rt);
  // Runs the text's link handler (or its secondary one, with the press point) with the link's
  // target; answers whether a handler ran.
  static bool activate_link(RuntimeCore& rt, std::string_view key, std::size_t index, el::tx::Tx& tx);
  static bool activate_link_secondary(RuntimeCore& rt, std::string_view key, std::size_t index, el::tx::Tx& tx, float x, float y);
};

}  // namespace kivra::runtime
