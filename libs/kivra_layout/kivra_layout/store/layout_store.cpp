#include "kivra_layout/store/layout_store.hpp"

#include <algorithm>
#include <string>

#include "base/panic.hpp"

namespace kivra_layout::store {

namespace {

[[noreturn]] void index_out_of_range(const char* what) {
  base::fatal(std::string("layout store: ") + what + " index out of range");
}

template <class T>
T& checked(std::vector<T>& v, std::size_t i, const char* what) {
  if (i >= v.size()) index_out_of_range(what);
  return v[i];
}
template <class T>
const T& checked(const std::vector<T>& v, std::size_t i, const char* what) {
  if (i >= v.size()) index_out_of_range(what);
  return v[i];
}

}  // namespace

LayoutStore LayoutStore::with_capacity(std::size_t n) {
  LayoutStore s;
  s.slots_.reserve(n);
  s.owners_.reserve(n);
  s.keys_.reserve(n);
  s.previous_children_.reserve(n);
  s.current_children_.reserve(n);
  s.pending_.reserve(64);
  return s;
}

void LayoutStore::out_of_range(const char* what) { index_out_of_range(what); }

std::optional<SlotId> LayoutStore::slot_of(std::uint64_t key) const {
  const auto it = keys_.find(key);
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

void LayoutStore::begin_pass() {
  std::swap(previous_children_, current_children_);
  current_children_.clear();
  pending_.clear();
  kept_runs_.clear();
  // In pieces of two kilobytes: the C library fills a longer block as a string, which is no
  // faster at these lengths and counts one step a byte in an instruction profile.
  constexpr std::size_t kPiece = 512;
  for (std::size_t at = 0; at < owners_.size(); at += kPiece) {
    std::fill_n(owners_.begin() + static_cast<std::ptrdiff_t>(at), std::min(kPiece, owners_.size() - at), kUnclaimed);
  }
  live_at_start_ = keys_.size();
  claimed_ = 0;
}

bool LayoutStore::same_children(std::span<const SlotId> now, const std::vector<SlotId>& buffer,
                                const RetainedSlot& s) const {
  if (now.size() != s.child_count()) return false;
  if (s.child_start + now.size() > buffer.size()) return false;
  return std::equal(now.begin(), now.end(), buffer.begin() + s.child_start);
}

std::pair<SlotId, bool> LayoutStore::upsert(std::uint64_t key, std::uint32_t node, const style::CompactStyle& style,
                                            bool measured_leaf, std::uint64_t fingerprint, bool force,
                                            std::size_t mark, bool dirty_below) {
  if (mark > pending_.size()) base::fatal("layout store: pending mark out of range");
  const auto position = static_cast<std::uint32_t>(current_children_.size());
  const std::span<const SlotId> kids(pending_.data() + mark, pending_.size() - mark);
  current_children_.insert(current_children_.end(), kids.begin(), kids.end());
  const auto count = static_cast<std::uint32_t>(kids.size());
  const std::span<const SlotId> stored(current_children_.data() + position, count);

  if (const auto found = keys_.find(key); found != keys_.end()) {
    const SlotId id = found->second;
    RetainedSlot& s = slot(id);
    std::uint32_t& own = checked(owners_, id, "owner");
    bool children_same;
    if (own == kUnclaimed) {
      own = node;
      ++claimed_;
      children_same = same_children(stored, previous_children_, s);
    } else {
      own = node;
      children_same = same_children(stored, current_children_, s);
    }
    bool changed = !children_same;
    // Copied only when it changed: a style with a boxed part would allocate on every turn.
    if (!(s.style == style)) {
      s.style = style;
      unpacked_.forget(id);
      changed = true;
    }
    s.child_start = position;
    s.count_and_marks = (s.count_and_marks & ~RetainedSlot::kCountMask) | count;
    if (s.measured_leaf() != measured_leaf) changed = true;
    if (measured_leaf && s.measured_leaf() && (force || s.leaf_fingerprint != fingerprint)) changed = true;
    s.leaf_fingerprint = measured_leaf ? fingerprint : 0;
    if (measured_leaf) s.count_and_marks |= RetainedSlot::kMeasuredLeaf;
    else s.count_and_marks &= ~RetainedSlot::kMeasuredLeaf;
    if (changed || s.touched()) {
      if (!s.touched()) touched_.push_back(id);
      s.count_and_marks |= RetainedSlot::kTouched;
    }
    const bool dirty = dirty_below || changed;
    if (dirty) s.cache.clear();
    pending_.resize(mark);
    return {id, dirty};
  }

  SlotId id;
  if (!free_.empty()) {
    id = free_.back();
    free_.pop_back();
  } else {
    id = static_cast<SlotId>(slots_.size());
    slots_.emplace_back();
    owners_.push_back(kUnclaimed);
  }
  RetainedSlot& s = slot(id);
  s = RetainedSlot{};
  s.style = style;
  unpacked_.forget(id);
  s.leaf_fingerprint = measured_leaf ? fingerprint : 0;
  s.key = key;
  s.child_start = position;
  s.count_and_marks = count | RetainedSlot::kTouched | (measured_leaf ? RetainedSlot::kMeasuredLeaf : 0U);
  checked(owners_, id, "owner") = node;
  touched_.push_back(id);
  keys_.emplace(key, id);
  pending_.resize(mark);
  return {id, true};
}

void LayoutStore::keep_children(const RetainedSlot& s) {
  const std::uint32_t count = s.child_count();
  if (std::size_t{s.child_start} + count > previous_children_.size()) index_out_of_range("child");
  const auto first = previous_children_.begin() + s.child_start;
  current_children_.insert(current_children_.end(), first, first + count);
}

void LayoutStore::release(SlotId id) {
  ++slot_generation_;
  slot(id) = RetainedSlot{};
  unpacked_.forget(id);
  checked(owners_, id, "owner") = kUnclaimed;
  free_.push_back(id);
}

void LayoutStore::rekey(std::span<const MovedNode> moved, std::uint32_t from) {
  for (const MovedNode& m : moved) keys_.erase(m.old_key);
  for (std::size_t i = 0; i < moved.size(); ++i) {
    const MovedNode& m = moved[i];
    if (const auto taken = keys_.find(m.new_key); taken != keys_.end()) {
      if (taken->second != m.slot) {
        release(taken->second);
        if (live_at_start_ > 0) --live_at_start_;
      }
      keys_.erase(taken);
    }
    keys_.emplace(m.new_key, m.slot);
    ++slot_generation_;
    slot(m.slot).key = m.new_key;
    keep(m.slot, from + static_cast<std::uint32_t>(i));
  }
}

void LayoutStore::sweep() {
  for (auto it = keys_.begin(); it != keys_.end();) {
    if (checked(owners_, it->second, "owner") == kUnclaimed) {
      release(it->second);
      it = keys_.erase(it);
    } else {
      ++it;
    }
  }
}

void LayoutStore::set_style(SlotId id, style::CompactStyle style) {
  RetainedSlot& s = slot(id);
  if (!s.touched()) {
    s.count_and_marks |= RetainedSlot::kTouched;
    touched_.push_back(id);
  }
  s.style = std::move(style);
  unpacked_.forget(id);
  s.cache.clear();
}

void LayoutStore::clear_ancestors(SlotId id, const std::function<std::optional<SlotId>(SlotId)>& parent_of) {
  for (std::optional<SlotId> p = parent_of(id); p; p = parent_of(*p)) {
    RetainedSlot& s = slot(*p);
    if (s.cache.empty()) break;
    s.cache.clear();
  }
}

void LayoutStore::mark_all_dirty() {
  for (const auto& [key, id] : keys_) slot(id).cache.clear();
}

SlotId LayoutStore::finish_pass(const std::function<void(std::uint32_t node, SlotId slot)>& relocate, SlotId root) {
  for (SlotId id : touched_) slot(id).count_and_marks &= ~RetainedSlot::kTouched;
  touched_.clear();
  const std::size_t live = keys_.size();
  if (slots_.capacity() < 65 || slots_.capacity() < 4 * live) return root;

  const std::size_t capacity = std::max<std::size_t>(32, 2 * live);
  std::vector<RetainedSlot> slots;
  slots.reserve(capacity);
  std::vector<std::uint32_t> owners;
  owners.reserve(capacity);
  ++slot_generation_;
  std::vector<SlotId> remap(slots_.size(), kUnclaimed);
  std::vector<std::pair<std::uint64_t, SlotId>> entries(keys_.begin(), keys_.end());
  for (auto& [key, id] : entries) {
    const auto j = static_cast<SlotId>(slots.size());
    remap[id] = j;
    slots.push_back(std::move(slot(id)));
    const std::uint32_t node = owner(id);
    owners.push_back(node);
    if (node != kUnclaimed) relocate(node, j);
    id = j;
  }
  auto through = [&](SlotId old) {
    const SlotId j = checked(remap, old, "slot");
    if (j == kUnclaimed) base::fatal("layout store: a live child list names a freed slot");
    return j;
  };
  root = through(root);
  for (SlotId& c : current_children_) c = through(c);
  slots_ = std::move(slots);
  owners_ = std::move(owners);
  // The unpacked styles are by slot index, and the indices just changed.
  std::fill(unpacked_.runs.begin(), unpacked_.runs.end(), 0);
  free_.clear();
  keys_ = std::unordered_map<std::uint64_t, SlotId, FxU64>();
  keys_.reserve(capacity);
  for (const auto& [key, id] : entries) keys_.emplace(key, id);
  if (current_children_.capacity() > std::max(current_children_.size(), capacity)) {
    std::vector<SlotId> shrunk;
    shrunk.reserve(std::max(current_children_.size(), capacity));
    shrunk.assign(current_children_.begin(), current_children_.end());
    current_children_ = std::move(shrunk);
  }
  previous_children_ = std::vector<SlotId>();
  previous_children_.reserve(capacity);
  if (pending_.capacity() > std::max<std::size_t>(pending_.size(), 64)) {
    std::vector<SlotId> shrunk;
    shrunk.reserve(std::max<std::size_t>(pending_.size(), 64));
    shrunk.assign(pending_.begin(), pending_.end());
    pending_ = std::move(shrunk);
  }
  return root;
}

}  // namespace kivra_layout::store
