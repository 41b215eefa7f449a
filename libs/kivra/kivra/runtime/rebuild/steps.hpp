#pragma once

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

// The steps of the runtime's rebuild/ room, over the runtime they are handed.
struct RebuildSteps {
  // --- Rebuild and commit.
  // Rebuilds because a virtual list's window must change after a scroll.
  static void rebuild_windows(RuntimeCore& rt);
  static el::El run_view(RuntimeCore& rt);
  // The window view of a runtime that holds a playground state.
  static el::El playground_view(RuntimeCore& rt);
  // Builds the view inside a build context holding the seen boxes; the reads it made go to `reads`.
  // A build that is only measured (`committing` clear) leaves the old tree exactly as it was.
  static BuiltTree build_reading(RuntimeCore& rt, std::vector<layout_read::LayoutRead>& reads, bool committing = true);
  // After a commit: builds and commits again while the view's reads moved, at most twice.
  static void settle_layout_reads(RuntimeCore& rt, const el::tx::Tx& frame_tx, std::vector<layout_read::LayoutRead> reads);

  // --- Paint.
  // The guard of the rebuild's second shortcut, the remount of virtual lists: the list tree test,
  // then every list in map order must fill its window widely, have a row source that agrees with
  // its row keys, be its own stack node inside a container that scrolls vertically alone, and hold
  // no other list under it.
  static bool list_shortcut_test(const RuntimeCore& rt);

  // --- Layout reads and layout watches.
  // The node's laid-out box; with `with_scroll`, where it shows once its scrolling ancestors'
  // offsets are applied.
  static Rect read_box(const RuntimeCore& rt, std::uint32_t node, bool with_scroll);
  // The box a read key names in the arena: the first node that answers to it (through `index`
  // when given), else a text mark of that name; none for the selection key.
  static std::optional<Rect> read_key_box(const RuntimeCore& rt, const key_index::KeyIndex* index, std::string_view key);
  // The box, key box and text mark reads over a given node list; anchors apply in the arena only.
  static Rect read_box_in(const RuntimeCore& rt, std::span<const types::Node> list, std::uint32_t node, bool with_scroll);
  static std::optional<Rect> read_key_box_in(const RuntimeCore& rt, std::span<const types::Node> list, const key_index::KeyIndex* index,
      std::string_view key);
  static std::optional<std::pair<std::uint32_t, Rect>> text_mark_rect_in(const RuntimeCore& rt, std::span<const types::Node> list,
      const key_index::KeyIndex* index,
      std::string_view name);
  // Before a view build: the seen boxes become the current boxes of their keys.
  static void refresh_read_values(RuntimeCore& rt);
  // The rectangles that cover the current text selection.
  static std::vector<Rect> selection_rects(const RuntimeCore& rt);
  // The first text node with a mark that `name` names, and the mark's rectangle.
  static std::optional<std::pair<std::uint32_t, Rect>> text_mark_rect(const RuntimeCore& rt, const key_index::KeyIndex* index, std::string_view name);

  // --- Live values between commits: the subscriptions of the mounted nodes' sources to this
  // Pulls changed live texts and bound values into the nodes; answers whether a bound value
  // asked to be read again. Nothing runs while the window is hidden or nothing is bound.
  static bool refresh_live_text(RuntimeCore& rt, bool force);
  static void reset_stage(RuntimeCore& rt, bool was_open);
  // Whether the virtual list at `path` mounts other rows than its container's offset needs; false
  // while the list or its container is not in the arena or the container has no scroll state.
  static bool virtual_window_stale(const RuntimeCore& rt, std::string_view path, const el::virtual_list::VirtualList& list);
};

}  // namespace kivra::runtime
