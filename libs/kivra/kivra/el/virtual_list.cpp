#include "kivra/el/virtual_list.hpp"

#include <algorithm>
#include <limits>

#include "base/panic.hpp"
#include "kivra/el/virtual_rows.hpp"

namespace kivra::el::virtual_list {

namespace {
// How many rows a pinned list keeps mounted above its end at least.
constexpr std::size_t kPinnedRows = 32;
}  // namespace

std::optional<std::size_t> VirtualList::index_of(std::string_view key) const {
  const auto it = index_.find(std::string(key));
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

void VirtualList::recompute() {
  local_sums_.assign(keys_.size() + 1, 0.0F);
  block_sums_.assign(keys_.size() / kSumBlock + 1, 0.0F);
  recompute_from(0, true);
}

// The sums after a change of row `index`: its block's own sums from the block's start, then every
// later block's start, each summed in row order. `all` recomputes every block's own sums as well.
void VirtualList::recompute_from(std::size_t index, bool all) {
  const std::size_t n = keys_.size();
  const std::size_t first = index / kSumBlock * kSumBlock;
  std::size_t i = first;
  for (; i < n; ++i) {
    const std::size_t next = i + 1;
    const float total = local_sums_[i] + heights_[i] + gap;
    if (next % kSumBlock != 0) {
      local_sums_[next] = total;
      continue;
    }
    // Row i closes its block: the next block starts from this one's end.
    block_sums_[next / kSumBlock] = block_sums_[next / kSumBlock - 1] + total;
    if (!all) break;
  }
  if (all || i >= n) return;
  for (std::size_t b = (i + 1) / kSumBlock + 1; b < block_sums_.size(); ++b) {
    const std::size_t last = b * kSumBlock - 1;
    block_sums_[b] = block_sums_[b - 1] + local_sums_[last] + heights_[last] + gap;
  }
}

std::optional<RowAnchor> VirtualList::set_keys(std::vector<std::string> keys, std::uint64_t commit, bool keep_anchor,
                                               float local_offset) {
  std::unordered_map<std::string, std::size_t> index;
  index.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!index.emplace(keys[i], i).second) base::fatal("virtual row keys must be unique");
  }
  std::optional<RowAnchor> kept;
  if (keep_anchor) {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      const float t = row_top(i);
      if (t < local_offset || !index.contains(keys_[i])) continue;
      if (t < local_offset + viewport_height) kept = RowAnchor{keys_[i], t};
      break;
    }
  }
  std::vector<float> heights(keys.size(), estimate_);
  std::vector<bool> measured(keys.size(), false);
  std::vector<std::uint64_t> stamps(keys.size(), commit);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto old = index_.find(keys[i]);
    if (old == index_.end()) continue;
    heights[i] = heights_[old->second];
    measured[i] = measured_[old->second];
    stamps[i] = stamps_[old->second];
  }
  // The mounted run names rows of the old keys: it goes by key from here.
  if (!mounted_by_key_) {
    mounted_keys_.clear();
    for (std::size_t i = mounted_first_; i < mounted_end_ && i < keys_.size(); ++i) mounted_keys_.insert(keys_[i]);
    mounted_by_key_ = !mounted_keys_.empty();
    mounted_first_ = mounted_end_ = 0;
  }
  keys_ = std::move(keys);
  matched_.clear();
  index_ = std::move(index);
  heights_ = std::move(heights);
  measured_ = std::move(measured);
  stamps_ = std::move(stamps);
  recompute();
  keys_changed = true;
  dirty = true;
  return kept;
}

void VirtualList::set_estimate(float estimate) {
  if (estimate == estimate_) return;
  estimate_ = estimate;
  for (std::size_t i = 0; i < heights_.size(); ++i) {
    if (!measured_[i]) heights_[i] = estimate;
  }
  recompute();
  dirty = true;
}

void VirtualList::set_gap(float g) {
  if (g == gap) return;
  gap = g;
  recompute();
  dirty = true;
}

void VirtualList::mount_all() {
  start_ = 0;
  end_ = rows();
  spacer_above_ = 0.0F;
  spacer_below_ = 0.0F;
  window_set = true;
}

void VirtualList::set_height(std::string_view key, float h) {
  if (const auto i = index_of(key)) set_height_at(*i, h);
}

void VirtualList::store_height_at(std::size_t i, float h) {
  if (i >= rows()) base::fatal("virtual row index out of range");
  measured_[i] = true;
  if (heights_[i] == h) return;
  heights_[i] = h;
  recompute_from(i);
  dirty = true;
}

float VirtualList::height(std::string_view key) const {
  const auto i = index_of(key);
  return i && measured_[*i] ? heights_[*i] : estimate_;
}

namespace {
// The last k of [0, n) for which `holds` is true, given that it holds for a leading run of k
// (k = 0 when it holds for none).
template <typename Holds>
std::size_t last_row_from(std::size_t n, const Holds& holds) {
  std::size_t lo = 0;
  std::size_t hi = n;  // holds(lo) is assumed; the answer lies in [lo, hi)
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (holds(mid)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}
}  // namespace

float VirtualList::prefix(std::size_t index) const {
  const std::size_t i = std::min(index, keys_.size());
  return block_sums_[i / kSumBlock] + local_sums_[i];
}

float VirtualList::row_end(std::size_t n) const {
  if (n == 0) return 0.0F;
  return prefix(n) - gap;
}

float VirtualList::max_offset() const {
  return std::max(pad_top + content_height() + pad_bottom - viewport_height, 0.0F);
}

std::optional<RowHit> VirtualList::row_at(float offset) const {
  const std::size_t n = rows();
  if (n == 0 || offset > pad_top + row_end(n)) return std::nullopt;
  // The last row whose top, less the gap above it, is at or above the offset.
  const std::size_t i = last_row_from(n, [&](std::size_t k) { return pad_top + prefix(k) - gap <= offset; });
  return RowHit{i, keys_[i], row_top(i)};
}

std::pair<std::size_t, std::size_t> VirtualList::visible_range(bool pinned, float offset) const {
  const std::size_t n = rows();
  if (n == 0) return {0, 0};
  const float off = pinned ? max_offset() : std::clamp(offset, 0.0F, max_offset());
  // The first row that ends below the offset, the last row at most.
  const std::size_t first = last_row_from(n, [&](std::size_t k) { return k == 0 || row_top(k - 1) + heights_[k - 1] <= off; });
  std::size_t end = first + 1;
  while (end < n && row_top(end) < off + viewport_height) ++end;
  return {first, end};
}

float VirtualList::anchor_delta() const {
  if (!anchor_) return 0.0F;
  const auto i = index_of(anchor_->key);
  if (!i) return 0.0F;
  return row_top(*i) - anchor_->top;
}

float VirtualList::take_anchor_delta() {
  if (!anchor_) return 0.0F;
  const auto i = index_of(anchor_->key);
  if (!i) return 0.0F;
  const float now = row_top(*i);
  return now - std::exchange(anchor_->top, now);
}

bool VirtualList::needs_window(bool pinned, float offset) const {
  const std::size_t n = rows();
  if (n == 0) return false;
  if (forced_) return true;
  if (pinned) return end_ < n;
  const float margin = viewport_height * 0.5F * (wide_margin ? 1.75F : 1.0F);
  if (start_ > 0 && offset < row_top(start_) + margin) return true;
  if (end_ < n && offset + viewport_height > pad_top + row_end(end_) - margin) return true;
  return false;
}

float VirtualList::spare(bool pinned, float offset) const {
  if (rows() == 0 || end_ <= start_) return 0.0F;
  const float off = pinned ? max_offset() : std::clamp(offset, 0.0F, max_offset());
  const float above = std::max(off - row_top(start_), 0.0F);
  const float below = std::max(pad_top + row_end(end_) - (off + viewport_height), 0.0F);
  return above + below;
}

template <class Free>
bool VirtualList::select_with(bool pinned, float offset, const Free& is_free) {
  const std::size_t n = rows();
  const auto old = std::pair{start_, end_};
  forced_ = false;
  window_set = true;
  if (n == 0) {
    start_ = end_ = 0;
    spacer_above_ = spacer_below_ = 0.0F;
    anchor_.reset();
    return old != std::pair{start_, end_};
  }
  const float off = pinned ? max_offset() : std::clamp(offset, 0.0F, max_offset());
  auto [first, end] = visible_range(pinned, off);
  const float budget = viewport_height * 0.5F;
  // Rows mounted already stay mounted near the viewport, within the reach held rows have; beyond
  // it they would pile up along a long scroll and never leave.
  const float free_reach = 2.0F * viewport_height;
  const float visible_top = prefix(first);
  const float visible_bottom = prefix(end);
  for (float used = 0.0F; first > 0;) {
    if (is_free(first - 1) && visible_top - prefix(first - 1) <= free_reach) {
      --first;
      continue;
    }
    if (used >= budget) break;
    used += heights_[first - 1] + gap;
    --first;
  }
  for (float used = 0.0F; end < n;) {
    if (is_free(end) && prefix(end) - visible_bottom <= free_reach) {
      ++end;
      continue;
    }
    if (used >= budget) break;
    used += heights_[end] + gap;
    ++end;
  }
  // Held rows near the window stay mounted (a selection's ends, a focused row).
  const float reach = 2.0F * viewport_height;
  for (const std::string& key : held) {
    const auto i = index_of(key);
    if (!i) continue;
    if (*i < first && prefix(first) - prefix(*i) <= reach) first = *i;
    if (*i >= end && prefix(*i) - prefix(end) <= reach) end = *i + 1;
  }
  if (pinned) first = std::min(first, end >= kPinnedRows ? end - kPinnedRows : 0);

  if (pinned) {
    anchor_.reset();
  } else if (auto hit = row_at(off)) {
    anchor_ = RowAnchor{std::move(hit->key), hit->top};
  } else {
    anchor_.reset();
  }
  start_ = first;
  end_ = end;
  spacer_above_ = first > 0 ? prefix(first) - gap : 0.0F;
  spacer_below_ = end < n ? prefix(n) - prefix(end) - gap : 0.0F;
  return old != std::pair{start_, end_};
}

bool VirtualList::select(bool pinned, const std::set<std::string>* free_rows, float offset) {
  return select_with(pinned, offset, [&](std::size_t i) { return free_rows != nullptr && free_rows->contains(keys_[i]); });
}

bool VirtualList::select_around_mounted(bool pinned, float offset) {
  return select_with(pinned, offset, [&](std::size_t i) { return is_mounted_at(i); });
}

bool VirtualList::mounts_with_motion(std::size_t index) {
  if (index >= rows()) base::fatal("virtual row index out of range");
  appeared.insert(keys_[index]);
  return false;
}

std::size_t VirtualList::mounted_count() const {
  return mounted_by_key_ ? mounted_keys_.size() : mounted_end_ - mounted_first_;
}

std::set<std::string> VirtualList::mounted_keys() const {
  if (mounted_by_key_) return mounted_keys_;
  return {keys_.begin() + static_cast<std::ptrdiff_t>(mounted_first_), keys_.begin() + static_cast<std::ptrdiff_t>(mounted_end_)};
}

void VirtualList::set_mounted(std::set<std::string> keys) {
  mounted_keys_ = std::move(keys);
  mounted_by_key_ = true;
  mounted_first_ = mounted_end_ = 0;
}

void VirtualList::mount_window() {
  mounted_keys_.clear();
  mounted_by_key_ = false;
  mounted_first_ = std::min(start_, rows());
  mounted_end_ = std::max(std::min(end_, rows()), mounted_first_);
}

float gap_y(const kivra_layout::style::CompactStyle& style) { return style.row_gap; }

float height_bound(const kivra_layout::style::CompactStyle& style, float offered) {
  using kivra_layout::style::Side;
  using kivra_layout::style::Unit;
  float limit = offered;
  if (style.height.unit == Unit::Points) limit = style.height.value;
  if (style.max_height.unit == Unit::Points) limit = std::min(limit, style.max_height.value);
  for (Side s : {Side::Top, Side::Bottom}) {
    if (style.padding[s].unit == Unit::Points) limit -= style.padding[s].value;
  }
  return std::max(limit, 0.0F);
}

float ChildBounds::of(const El& child) const {
  if (unbounded) return std::numeric_limits<float>::infinity();
  return height_bound(child.style, height);
}

ChildBounds child_bounds(const kivra_layout::style::CompactStyle& style, bool scroll_viewport,
                         const std::vector<El>& children, float height) {
  (void)style;
  (void)children;
  return ChildBounds{height, scroll_viewport};
}

}  // namespace kivra::el::virtual_list
