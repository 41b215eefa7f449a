#pragma once

#include "kivra/runtime/basis.hpp"

namespace kivra::runtime::records {

// The text selection: its stored ends, the built selection and what its holders were told.
struct Selection {
  // The stored ends of the text selection and the per-path selection records.
  struct SelectionEnds {
    std::optional<std::string> anchor_path;
    std::optional<std::string> focus_path;
    std::optional<std::string> focus_inner;
    std::string anchor_text;  // the selected text the ends were stored with
    std::string focus_text;
    // A stamp of the texts from one end to the other, and of each virtual-list row between them
    // by row key: a change under a selection that stayed put releases the rows it holds.
    std::optional<std::uint64_t> span_stamp;
    std::vector<std::pair<std::string, std::uint64_t>> row_stamps;
    bool anchor_row_end = false;  // the end lies in an offscreen virtual-list row
    bool focus_row_end = false;
    // The ends named by list, row and path within the row, when they lie in a virtual list.
    std::optional<selectable::virtual_selection::VirtualEnd> anchor_end;
    std::optional<selectable::virtual_selection::VirtualEnd> focus_end;
    std::vector<std::pair<std::string, Rc<const selectable::text_selection::TextSelection>>> records;
    // Byte offsets of the ends in their texts, the unit the press selected first, the unit of
    // the pointer selection and whether its drag is on.
    std::uint64_t anchor_offset = 0;
    std::uint64_t focus_offset = 0;
    selectable::Range anchor_unit{0, 0};
    selectable::SelectionUnit unit = selectable::SelectionUnit::Char;
    bool selecting = false;
  };
  SelectionEnds selection;
  // The root (or text) that last held the anchor; it outlives clearing, for select all.
  std::optional<std::string> last_selection_root;
  // The built selection and the state it was built for.
  struct SelectionCache {
    std::uint64_t commit = 0;
    std::optional<std::string> anchor;
    std::optional<std::string> focus;
    std::uint64_t anchor_offset = 0;
    std::uint64_t focus_offset = 0;
    bool selecting = false;
    std::uint64_t paints = 0;  // the text joins texts by where they were drawn
    Rc<const selectable::text_selection::TextSelection> built;
    bool filled = false;
  };
  mutable SelectionCache selection_cache;

  struct SelectedRange {
    std::uint32_t node = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
  };

  // A handler's request to select a keyed range or element, or to clear; the frame step takes it
  // once per pass.
  std::optional<SelectionRequest> pending_selection_request;

  // The holders to tell of a changed selection: each handler element that holds part of the
  // old or the new selection, with what it holds now.
  struct SelectionSnapshot {
    std::uint64_t commit = 0;
    std::optional<std::string> anchor;
    std::optional<std::string> focus;
    std::uint64_t anchor_offset = 0;
    std::uint64_t focus_offset = 0;
    bool selecting = false;
    friend bool operator==(const SelectionSnapshot&, const SelectionSnapshot&) = default;
  };
  std::optional<SelectionSnapshot> reported_selection;

  // The ranges the frame being painted highlights, taken once per paint.
  std::vector<SelectedRange> paint_selection;
};

}  // namespace kivra::runtime::records
