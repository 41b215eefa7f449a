#pragma once

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

// The steps of the runtime's selectable/ room, over the runtime they are handed.
struct SelectionSteps {
  // --- Text selection over the mounted nodes.
  static std::optional<RuntimeCore::TextPlace> text_place(const RuntimeCore& rt, std::uint32_t n, const Rect& box);
  // The caret rectangle of a text input node, where it shows in the window.
  static std::optional<Rect> caret_rect(const RuntimeCore& rt, std::uint32_t node);
  static bool is_selectable_text(const RuntimeCore& rt, std::uint32_t n);
  static bool selection_live(const RuntimeCore& rt, std::uint32_t n);
  // The nearest proper ancestor declared a selectable root.
  static std::optional<std::uint32_t> selectable_root_of(const RuntimeCore& rt, std::uint32_t n);
  static bool selectable_in_root(const RuntimeCore& rt, std::uint32_t n, std::optional<std::uint32_t> root);
  // The offset in node n's text nearest a window point; none without a laid-out text.
  static std::optional<std::uint64_t> text_offset_at(const RuntimeCore& rt, std::uint32_t n, action::Point at);
  static selectable::Range selection_unit_at(const RuntimeCore& rt, std::uint32_t n, std::uint64_t offset, selectable::SelectionUnit unit);
  // The ends resolved against the current arena and checked against the texts they were made on.
  static std::optional<std::uint32_t> anchor_point(const RuntimeCore& rt);
  static std::optional<std::uint32_t> focus_point(const RuntimeCore& rt, std::uint32_t anchor);
  static bool selection_is_backward(const RuntimeCore& rt);
  static std::vector<records::Selection::SelectedRange> selected_ranges(const RuntimeCore& rt);
  static void apply_selection_request(RuntimeCore& rt, SelectionRequest request, bool silent);
  static std::vector<std::pair<std::string, selectable::text_selection::SelectionChange>> selection_changes(RuntimeCore& rt);
  // The selection's change reports as selection-change actions, one per holder told.
  static std::vector<action::Action> selection_change_actions(RuntimeCore& rt);
  // Runs the selection's change reports on the holders' handlers; whether any ran.
  static bool report_selection_changes(RuntimeCore& rt, el::tx::Tx& frame_tx);
  // The selection pass after a commit: the frame's pending request, taken against the new tree.
  static void selection_settle(RuntimeCore& rt, el::tx::Tx& frame_tx);
  // Selects from the start of one text to the end of another (the same one for a whole text).
  static void select_between(RuntimeCore& rt, std::uint32_t from, std::uint32_t to);
  static void note_selection(RuntimeCore& rt);
  static void clear_selection(RuntimeCore& rt);
  static selectable::text_selection::SelectedText selected_piece(const RuntimeCore& rt, std::uint32_t n, std::uint64_t start, std::uint64_t end,
      std::optional<std::uint32_t> relative_to);
  static std::string join_selected_text(const RuntimeCore& rt, const std::vector<records::Selection::SelectedRange>& ranges);
  // The copy shortcut: the selected text onto the transaction's clipboard write.
  static bool copy_selection(RuntimeCore& rt, el::tx::Tx& tx);
  // The pointer's side: a primary press on text, a drag step and the release. `hit` is the node
  // the pointer's hit test found under the press, which the pointer floor hands down.
  static bool text_press(RuntimeCore& rt, action::Point at, std::optional<std::uint32_t> hit, double time);
  static void selection_drag_step(RuntimeCore& rt, action::Point at);
  static bool end_selection_drag(RuntimeCore& rt, bool moved);

  // --- Selection across virtual lists: ends in rows that are not mounted resolve to the row's
  static std::optional<RuntimeCore::SelectionPoint> resolve_point(const RuntimeCore& rt, std::string_view path,
      const std::optional<selectable::virtual_selection::VirtualEnd>& end);
  // Document order: mounted nodes by index, every row of a list between the list node and the
  // nodes after its subtree.
  static RuntimeCore::OrderKey point_order(const RuntimeCore& rt, const RuntimeCore::SelectionPoint& p);
  static std::optional<selectable::virtual_selection::VirtualEnd> virtual_end_at(const RuntimeCore& rt, const RuntimeCore::SelectionPoint& p, std::uint64_t offset);
  // The row's index in a list and its slot: the list node's nearest virtual list and row.
  static std::optional<std::pair<std::size_t, std::uint64_t>> row_of_node(const RuntimeCore& rt, std::uint32_t n);
  static bool list_takes_selection(const RuntimeCore& rt, std::size_t slot);
  // Builds row `index` of the list in slot `slot` only to walk its selectable texts.
  static void collect_offscreen_row(const RuntimeCore& rt, std::size_t slot, std::uint64_t index, selectable::virtual_selection::Texts& texts,
      selectable::virtual_selection::Formatters& formatters);
  // The same walk handing each text to `sink` as it is met, with nothing copied out of the row.
  static void walk_offscreen_row(const RuntimeCore& rt, std::size_t slot, std::uint64_t index, selectable::virtual_selection::RowSink& sink);
  static void hold_row(RuntimeCore& rt, std::string_view list_key, std::uint64_t index);
  // The ends' row records made afresh, their rows held with their texts, every other row's texts
  // dropped; with no selection every list lets go of all it holds.
  static void hold_virtual_ends(RuntimeCore& rt, bool resolved);
  // Whether an end lies in a held row that is not mounted (its texts collected if missing).
  static bool end_held(RuntimeCore& rt, const std::optional<std::string>& path, const std::optional<selectable::virtual_selection::VirtualEnd>& end);
  // Whether the selection reaches a held piece or rows outside a list's mounted window.
  static bool selection_spans_unmounted(const RuntimeCore& rt);
  // The selection's text collected across mounted nodes, held rows and rows built for the copy,
  // within the copy's caps; keys relative to `scope` when given. Without `pieces` only the joined
  // text is made: a plain copy has no reader for the pieces, and rows built for it are then read
  // in place.
  static std::optional<selectable::text_selection::TextSelection> virtual_selected_text(const RuntimeCore& rt, std::optional<std::uint32_t> scope,
      bool pieces);
  static std::string point_key(const RuntimeCore& rt, const RuntimeCore::SelectionPoint& p);
  // Selects from the start of one point's text to the end of another's.
  static void select_points(RuntimeCore& rt, const RuntimeCore::SelectionPoint& from, const RuntimeCore::SelectionPoint& to, const std::string& from_key,
      const std::string& to_key);
  // Everything selectable in node n's subtree when it holds a virtual list with rows, rows that
  // are not mounted built for it; whether it selected.
  static bool select_all_rows(RuntimeCore& rt, std::uint32_t n);
  // A Range or All request on rows that are not mounted; whether it selected.
  static bool select_in_virtual_rows(RuntimeCore& rt, const SelectionRequest& request);
  // Keeps the virtual-list rows that hold an end of a resolved selection and releases the others.
  static void hold_selection_rows(RuntimeCore& rt);
};

}  // namespace kivra::runtime
