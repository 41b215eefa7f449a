#pragma once
// The record of one virtual list: its row keys and measured heights with their prefix sums, the
// window of mounted rows and the spacers around it, and the marks the commit and the text
// selection keep per list. The runtime keeps one per list key path.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra/render/rc.hpp"

namespace kivra::runtime::selectable::virtual_selection {
struct OffscreenText;
}
namespace kivra::runtime::selectable::text_selection {
struct TextSelection;
}

namespace kivra::el::virtual_list {

// A row and where it sat, so the list can keep it in place when rows above it change.
struct RowAnchor {
  std::string key;
  float top = 0.0F;
  friend bool operator==(const RowAnchor&, const RowAnchor&) = default;
};

// The row found at an offset: its index, key and top.
struct RowHit {
  std::size_t index = 0;
  std::string key;
  float top = 0.0F;
  friend bool operator==(const RowHit&, const RowHit&) = default;
};

using CopyFormatter =
    Rc<const std::function<std::optional<std::string>(const runtime::selectable::text_selection::TextSelection&)>>;

class VirtualList {
 public:
  // --- Rows.
  std::size_t rows() const { return keys_.size(); }
  const std::vector<std::string>& keys() const { return keys_; }
  bool has(std::string_view key) const { return index_.contains(std::string(key)); }
  std::optional<std::size_t> index_of(std::string_view key) const;
  // The index of `key`, tried first at `hint`: rows met in list order (a window's rows as they
  // are mounted) cost a key comparison each rather than a table lookup.
  std::optional<std::size_t> index_near(std::string_view key, std::size_t hint) const {
    if (hint < keys_.size() && keys_[hint] == key) return hint;
    return index_of(key);
  }
  // The same for the node `id` that shows a row with `key` (its key path's last part): the row
  // found for a node is noted, and a node's id names one key path for good, so while the keys
  // stay, a node met again at the row noted for it costs an id comparison, not a key comparison.
  std::optional<std::size_t> index_near(std::string_view key, std::uint64_t id, std::size_t hint) {
    if (noted_at(id, hint)) return hint;
    const std::optional<std::size_t> at = index_near(key, hint);
    if (at && id != 0) {
      if (matched_.size() != keys_.size()) matched_.assign(keys_.size(), 0);
      matched_[*at] = id;
    }
    return at;
  }
  // Whether row `hint` is the one noted for node `id`, which then shows it; a caller that must
  // reach for the node's key asks this first.
  bool noted_at(std::uint64_t id, std::size_t hint) const { return hint < matched_.size() && matched_[hint] == id && id != 0; }
  // Replaces the row keys, keeping the measured height and first-mount stamp of every key that
  // survives; new keys get the estimate and `commit`. With `keep_anchor`, gives the first old row
  // at or below `local_offset` whose key survives, with its old top, when it lies in the viewport.
  std::optional<RowAnchor> set_keys(std::vector<std::string> keys, std::uint64_t commit, bool keep_anchor,
                                    float local_offset);
  void set_estimate(float estimate);
  // A new gap between rows: the prefix sums follow it.
  void set_gap(float gap);
  void set_height(std::string_view key, float height);
  // Inline where the row keeps the height it was measured at, as a scroll's rows mostly do.
  void set_height_at(std::size_t index, float height) {
    if (index < keys_.size() && measured_[index] && heights_[index] == height) return;
    store_height_at(index, height);
  }
  // The measured height, else the row estimate.
  float height(std::string_view key) const;
  float estimate() const { return estimate_; }

  // --- Geometry, in the list's own coordinates.
  // The sum of the heights (each with its gap) of the rows before `index`.
  float prefix(std::size_t index) const;
  // 0 for n = 0, else the heights and gaps of rows 0..n less one gap.
  float row_end(std::size_t n) const;
  float content_height() const { return row_end(rows()); }
  float max_offset() const;
  // None on an empty list and past the last row.
  std::optional<RowHit> row_at(float offset) const;
  // The rows that meet the viewport at the (clamped) offset, or the last rows when pinned.
  std::pair<std::size_t, std::size_t> visible_range(bool pinned, float offset) const;
  // How far the anchor row moved since it was recorded; 0 without one.
  float anchor_delta() const;
  // `anchor_delta`, with the anchor then recorded where its row is now: an offset that follows
  // the move takes it once, however many layouts measure the rows before the next build.
  float take_anchor_delta();

  // --- The window of mounted rows.
  bool needs_window(bool pinned, float offset) const;
  // The extent of mounted rows beyond what the viewport at `offset` needs.
  float spare(bool pinned, float offset) const;
  // Chooses the window for `offset` (taking rows in `mounted` free when extending it), records
  // the anchor and the spacers; true when the window changed.
  bool select(bool pinned, const std::set<std::string>* mounted, float offset);
  // `select`, taking the rows mounted now free.
  bool select_around_mounted(bool pinned, float offset);
  // Whether row `index` mounts without its entry motion; a row outside the list stops.
  bool mounts_quietly(std::size_t index, std::uint64_t commit) {
    if (index < keys_.size() && stamps_[index] < commit && (!tracks_appearances || is_mounted_at(index))) return true;
    return mounts_with_motion(index);
  }
  std::size_t start() const { return start_; }
  std::size_t end() const { return end_; }
  float spacer_above() const { return spacer_above_; }
  float spacer_below() const { return spacer_below_; }
  const std::optional<RowAnchor>& anchor() const { return anchor_; }
  // The row kept in place across this build (none for a pinned list).
  void set_anchor(std::optional<RowAnchor> anchor) { anchor_ = std::move(anchor); }
  // The window becomes every row, with no spacers.
  void mount_all();
  void force_refresh() { forced_ = true; }

  // --- The rows mounted at the last commit.
  bool is_mounted_at(std::size_t index) const {
    if (mounted_by_key_) return index < keys_.size() && mounted_keys_.contains(keys_[index]);
    return index >= mounted_first_ && index < mounted_end_;
  }
  std::size_t mounted_count() const;
  std::set<std::string> mounted_keys() const;
  void set_mounted(std::set<std::string> keys);
  // The mounted rows become the rows of the window.
  void mount_window();
  // Calls `fn(key)` for each mounted row of the list that lies outside the window.
  template <class Fn>
  void each_departing(const Fn& fn) const {
    const auto outside = [&](std::size_t i) { return i < start_ || i >= end_; };
    if (!mounted_by_key_) {
      for (std::size_t i = mounted_first_; i < mounted_end_; ++i) {
        if (outside(i)) fn(keys_[i]);
      }
      return;
    }
    for (const std::string& key : mounted_keys_) {
      if (const auto at = index_of(key); at && outside(*at)) fn(key);
    }
  }

  // --- Fields the commit, the frame step and the text selection read and write.
  RowsRevision revision;
  std::string viewport_path;
  float viewport_height = 0.0F;
  float top = 0.0F;  // the list's top within the scroll content
  float pad_top = 0.0F;
  float pad_bottom = 0.0F;
  float gap = 0.0F;
  bool wide_margin = false;
  bool dirty = false;
  bool keys_changed = false;
  bool window_set = false;
  bool frame_mark = false;
  bool active = false;
  bool in_build = false;  // the last build pass's view declares this list
  std::vector<std::string> held;  // kept mounted while near the window
  std::vector<std::string> selection_rows;
  std::optional<std::string> focus_row;
  std::optional<std::string> pending_reveal;  // a row the list wants scrolled into view
  std::optional<std::string> arriving_focus;  // a row given focus before it mounts, kept focused until it does
  std::optional<std::string> selected_child;
  std::optional<std::string> newly_selected;
  std::optional<std::string> selection_root;
  std::vector<Rc<runtime::selectable::virtual_selection::OffscreenText>> offscreen_texts;
  std::vector<Rc<runtime::selectable::virtual_selection::OffscreenText>> offscreen_pending;
  std::vector<std::pair<std::string, CopyFormatter>> copy_formatters;
  std::vector<std::pair<std::string, Rc<const std::function<void()>>>> row_callbacks;
  std::map<std::size_t, El> prebuilt;
  Rc<const virtual_rows::RowSource> source;
  bool from_row_source = false;
  bool selection_skip = false;
  bool selection_disabled = false;
  bool tracks_appearances = false;
  std::set<std::string> appeared;

 private:
  void store_height_at(std::size_t index, float height);
  // Notes that row `index` mounts with its entry motion, false; a row outside the list stops.
  bool mounts_with_motion(std::size_t index);
  float row_top(std::size_t index) const { return pad_top + prefix(index); }
  void recompute();
  void recompute_from(std::size_t index, bool all = false);
  template <class Free>
  bool select_with(bool pinned, float offset, const Free& is_free);

  std::vector<std::string> keys_;
  std::vector<std::uint64_t> matched_;  // per row, the node id last found showing it (0: none)
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::uint64_t> stamps_;
  std::vector<float> heights_;
  std::vector<bool> measured_;
  // The heights and gaps of the rows before row i, kept in blocks of `kSumBlock` rows so that one
  // row's new height costs a block and the block totals, not every row after it:
  // prefix(i) = block_sums_[i / kSumBlock] + local_sums_[i].
  static constexpr std::size_t kSumBlock = 64;
  std::vector<float> block_sums_{0.0F};
  std::vector<float> local_sums_{0.0F};
  float estimate_ = 0.0F;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  float spacer_above_ = 0.0F;
  float spacer_below_ = 0.0F;
  std::optional<RowAnchor> anchor_;
  bool forced_ = false;
  // Every commit mounts exactly the window's rows, so the mounted rows are held as that run of
  // indices, and by key only once the keys change under them or a caller names them by key: a
  // scroll then looks up no key to tell which rows are mounted.
  bool mounted_by_key_ = false;
  std::size_t mounted_first_ = 0;
  std::size_t mounted_end_ = 0;
  std::set<std::string> mounted_keys_;
};

// The vertical gap between the rows of a layout.
float gap_y(const kivra_layout::style::CompactStyle& style);
// The height limit that the element's own style puts on its content.
float height_bound(const kivra_layout::style::CompactStyle& style, float offered);

struct ChildBounds {
  float height = 0.0F;
  bool unbounded = false;  // a scroll viewport offers its children any height
  // The height offered to `child`.
  float of(const El& child) const;
};
ChildBounds child_bounds(const kivra_layout::style::CompactStyle& style, bool scroll_viewport,
                         const std::vector<El>& children, float height);

}  // namespace kivra::el::virtual_list
