#include "kivra/memo/cache.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>
#include <tuple>

#include "base/panic.hpp"

namespace kivra::runtime::memo_reuse {

bool operator==(const InheritedContext& a, const InheritedContext& b) {
  const bool names = a.names.has_value() == b.names.has_value() &&
                     (!a.names || (std::string_view(a.names->first) == b.names->first &&
                                   std::string_view(a.names->second) == b.names->second));
  return names && a.response == b.response && a.damping == b.damping && a.pixel_scale == b.pixel_scale &&
         a.presence_kind == b.presence_kind && a.parent_growth == b.parent_growth && a.no_animation == b.no_animation &&
         a.selection_skip == b.selection_skip;
}

}  // namespace kivra::runtime::memo_reuse

namespace kivra::memo {

void MemoCache::commit_flattened(const std::function<kivra_motion::props::NodeId(std::size_t)>& id_at,
                                 std::size_t count, std::vector<runtime::memo_reuse::PendingFlat>* pending,
                                 std::vector<runtime::memo_reuse::ReusedSpan>& spans,
                                 std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
  matchable = count;
  pairs.clear();
  std::swap(pairs_buffer, pairs);
  if (pending != nullptr) {
    // Entries inside a reused span follow it to its new place; the others are gone. The spans
    // are searched by old start, so that many reused rows cost a search each, not a scan.
    std::vector<std::size_t>& order = span_order_;
    order.resize(spans.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::stable_sort(order, {}, [&](std::size_t i) { return spans[i].old_start; });
    const auto containing = [&](const runtime::memo_reuse::FlattenedMemo& entry) -> const runtime::memo_reuse::ReusedSpan* {
      auto at = std::ranges::upper_bound(order, entry.start, {}, [&](std::size_t i) { return spans[i].old_start; });
      const runtime::memo_reuse::ReusedSpan* found = nullptr;
      std::size_t found_index = spans.size();
      // Every span starting at or before the entry may hold it; the first recorded one wins.
      // Spans of one flattening never nest, so the walk ends at the first that ends before it.
      while (at != order.begin()) {
        --at;
        const auto& s = spans[*at];
        if (entry.start + entry.count <= s.old_start + s.count) {
          if (*at < found_index) {
            found = &s;
            found_index = *at;
          }
          continue;
        }
        if (s.old_start + s.count <= entry.start) break;
      }
      return found;
    };
    // When the spans' old ranges lie apart, a memo of some length lies in one span at most, so
    // the span that held the memo before holds the next one inside its range too: the entries of
    // one reused run then cost a range check each instead of a search.
    bool apart = true;
    for (std::size_t k = 0; k < order.size() && apart; ++k) {
      const auto& s = spans[order[k]];
      apart = s.count > 0 && (k + 1 == order.size() || s.old_start + s.count <= spans[order[k + 1]].old_start);
    }
    const runtime::memo_reuse::ReusedSpan* last_span = nullptr;
    flattened.erase_if([&](FlattenedTable::value_type& item) {
      auto& entry = item.second;
      const runtime::memo_reuse::ReusedSpan* span = nullptr;
      if (apart && last_span != nullptr && entry.count > 0 && last_span->old_start <= entry.start &&
          entry.start + entry.count <= last_span->old_start + last_span->count) {
        span = last_span;
      } else {
        span = containing(entry);
        if (span != nullptr) last_span = span;
      }
      if (span == nullptr) return true;
      // Only a memo this commit recorded below has its nodes' facts vouched for; a seal without
      // its arena is read no further.
      entry.seal.arena = 0;
      entry.start = entry.start - span->old_start + span->new_start;
      if (!span->same_path && entry.count > 0 && entry.start + entry.count <= count) {
        entry.first = id_at(entry.start);
        entry.last = id_at(entry.start + entry.count - 1);
      }
      return false;
    });
    // The records of an unchanged turn come in the table's own order: the memo after the last
    // one found is tried first, which spares a hash probe per record.
    std::size_t next = 0;
    std::size_t size = flattened.size();
    for (runtime::memo_reuse::PendingFlat& record : *pending) {
      if (record.count == 0 || record.start + record.count > count) continue;
      FlattenedTable::iterator at;
      bool fresh = false;
      if (next < size && flattened.begin()[static_cast<std::ptrdiff_t>(next)].first == record.key) {
        at = flattened.begin() + static_cast<std::ptrdiff_t>(next);
        ++next;
      } else {
        std::tie(at, fresh) = flattened.try_emplace(record.key);
        size = flattened.size();
        next = static_cast<std::size_t>(at - flattened.begin()) + 1;
      }
      runtime::memo_reuse::FlattenedMemo& memo = at->second;
      // A memo reused in this commit was moved above onto the very nodes it records, whose ids it
      // holds: only the others read theirs from the list.
      if (fresh || memo.start != record.start || memo.count != record.count) {
        memo.first = id_at(record.start);
        memo.last = id_at(record.start + record.count - 1);
      }
      memo.start = record.start;
      memo.count = record.count;
      memo.curves = std::move(record.curves);
      memo.context = record.context;
      memo.seal = record.seal;
    }
    pending->clear();
    std::swap(pending_buffer, *pending);
  }
  spans.clear();
  std::swap(spans_buffer, spans);
}

}  // namespace kivra::memo

namespace kivra::memo {

constinit thread_local Scope* innermost_scope = nullptr;

namespace {

// The cache of every open build on this thread, innermost last, and the scope the last build to
// close left, emptied: the next build opens in it, so that a steady stream of builds takes no
// block from the allocator for its scope.
thread_local std::vector<std::unique_ptr<Scope>> SCOPES;
thread_local std::unique_ptr<Scope> SPARE_SCOPE;

void note_innermost() { innermost_scope = SCOPES.empty() ? nullptr : SCOPES.back().get(); }

std::unique_ptr<Scope> fresh_scope() {
  if (!SPARE_SCOPE) return std::make_unique<Scope>();
  std::unique_ptr<Scope> scope = std::move(SPARE_SCOPE);
  scope->reads.clear();
  scope->nested.clear();
  scope->row_tag = 0;
  scope->read_check = ReadCheck{};
  return scope;
}

// Closes the innermost scope; its cache is already handed on or dropped with it.
void close_innermost() {
  std::unique_ptr<Scope> closed = std::move(SCOPES.back());
  SCOPES.pop_back();
  closed->cache = MemoCache{};
  SPARE_SCOPE = std::move(closed);
  note_innermost();
}

constexpr std::uint64_t MIX = 0x9E3779B97F4A7C15ULL;

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + MIX + (h << 6) + (h >> 2);
  h *= 0xFF51AFD7ED558CCDULL;
  return h ^ (h >> 33);
}

bool same_rect(const std::optional<Rect>& a, const std::optional<Rect>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || ((*a)[0] == (*b)[0] && (*a)[1] == (*b)[1] && (*a)[2] == (*b)[2] && (*a)[3] == (*b)[3]);
}

}  // namespace

bool operator==(const Read& a, const Read& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == 3) {
    if (!a.rects || !b.rects) return a.rects == b.rects;
    if (a.rects->size() != b.rects->size()) return false;
    for (std::size_t i = 0; i < a.rects->size(); ++i) {
      if (!same_rect((*a.rects)[i], (*b.rects)[i])) return false;
    }
    return true;
  }
  if (a.key != b.key || !same_rect(a.rect, b.rect)) return false;
  if (a.kind != 2) return true;
  if (a.numbers.has_value() != b.numbers.has_value()) return false;
  if (a.numbers) return (*a.numbers)[0] == (*b.numbers)[0] && (*a.numbers)[1] == (*b.numbers)[1];
  return a.function == b.function;
}

// Out of the compare's way: a call inside the probe's loop would make it keep its registers on the
// stack.
[[gnu::noinline]] bool same_long_text(const char* a, const char* b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

[[gnu::always_inline]] inline std::size_t EntryTable::probe(std::string_view key, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = static_cast<std::size_t>(hash) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t held = slots_[slot];
    if (held == 0) return slot;
    if (hashes_[held - 1] == hash && same_text(items_[held - 1].first, key)) return slot;
  }
}

EntryTable::iterator EntryTable::find_by_hash(std::string_view key) {
  if (items_.empty()) return end();
  const std::uint32_t held = slots_[probe(key, hash_text(key))];
  if (held == 0) return end();
  next_ = held;
  return begin() + (held - 1);
}

EntryTable::const_iterator EntryTable::find(std::string_view key) const {
  if (items_.empty()) return end();
  const std::uint32_t held = slots_[probe(key, hash_text(key))];
  return held == 0 ? end() : begin() + (held - 1);
}

const Entry& EntryTable::at(std::string_view key) const {
  const auto found = find(key);
  if (found == end()) base::fatal("memo cache: no entry " + std::string(key));
  return found->second;
}

std::pair<EntryTable::iterator, bool> EntryTable::try_emplace(std::string_view key) {
  // At most half full: a probe then ends after a slot or two.
  if (2 * (items_.size() + 1) > slots_.size()) rehash(std::max<std::size_t>(16, 2 * slots_.size()));
  const std::uint64_t hash = hash_text(key);
  const std::size_t slot = probe(key, hash);
  if (slots_[slot] != 0) return {begin() + (slots_[slot] - 1), false};
  items_.emplace_back(std::string(key), Entry{});
  hashes_.push_back(hash);
  slots_[slot] = static_cast<std::uint32_t>(items_.size());
  return {begin() + static_cast<std::ptrdiff_t>(items_.size() - 1), true};
}

std::pair<EntryTable::iterator, bool> EntryTable::emplace(std::string_view key, Entry entry) {
  auto placed = try_emplace(key);
  if (placed.second) placed.first->second = std::move(entry);
  return placed;
}

std::size_t EntryTable::erase_if(const std::function<bool(const value_type&)>& drop) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (drop(items_[i])) continue;
    if (kept != i) {
      items_[kept] = std::move(items_[i]);
      hashes_[kept] = hashes_[i];
    }
    ++kept;
  }
  const std::size_t gone = items_.size() - kept;
  if (gone == 0) return 0;
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(kept), items_.end());
  hashes_.resize(kept);
  rehash(slots_.size());
  return gone;
}

void EntryTable::clear() {
  items_.clear();
  hashes_.clear();
  std::fill(slots_.begin(), slots_.end(), 0U);
}

void EntryTable::rehash(std::size_t slot_count) {
  slots_.assign(slot_count, 0U);
  const std::size_t mask = slot_count - 1;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    std::size_t slot = static_cast<std::size_t>(hashes_[i]) & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<std::uint32_t>(i + 1);
  }
}

const runtime::memo_reuse::FlattenedMemo& FlattenedTable::at(std::uint64_t key) const {
  const auto found = find(key);
  if (found == end()) base::fatal("memo cache: no flattened memo " + std::to_string(key));
  return found->second;
}

std::pair<FlattenedTable::iterator, bool> FlattenedTable::try_emplace(std::uint64_t key) {
  if (2 * (items_.size() + 1) > slots_.size()) rehash(std::max<std::size_t>(16, 2 * slots_.size()));
  const std::size_t slot = probe(key);
  if (slots_[slot] != 0) return {begin() + (slots_[slot] - 1), false};
  items_.emplace_back(key, runtime::memo_reuse::FlattenedMemo{});
  slots_[slot] = static_cast<std::uint32_t>(items_.size());
  return {begin() + static_cast<std::ptrdiff_t>(items_.size() - 1), true};
}

void FlattenedTable::clear() {
  items_.clear();
  std::fill(slots_.begin(), slots_.end(), 0U);
}

void FlattenedTable::rehash(std::size_t slot_count) {
  slots_.assign(slot_count, 0U);
  shift_ = 64U - static_cast<unsigned>(std::countr_zero(slot_count));
  const std::size_t mask = slot_count - 1;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    std::size_t slot = static_cast<std::size_t>((items_[i].first * 0x9E3779B97F4A7C15ULL) >> shift_);
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<std::uint32_t>(i + 1);
  }
}

void MemoCache::clear() {
  entries_map.clear();
  stamped_ = 0;
  flattened.clear();
  matchable = 0;
  ++clears_;
}

void MemoCache::keep_since(std::uint64_t generation) {
  if (generation_ < generation) return;
  // Every entry carries the newest generation, which is not below `generation`: none goes.
  if (stamped_generation_ == generation_ && stamped_ == entries_map.size()) return;
  const std::size_t before = entries_map.size();
  entries_map.erase_if([&](const EntryTable::value_type& entry) { return entry.second.stamp < generation; });
  if (entries_map.size() == before || flattened.empty()) return;
  std::unordered_set<std::uint64_t> alive;
  for (const auto& [key, entry] : entries_map) {
    if (entry.built) alive.insert(entry.built->key);
  }
  flattened.erase_if([&](const FlattenedTable::value_type& memo) { return !alive.contains(memo.first); });
}

void MemoCache::on_prune(std::span<const std::uint32_t> remap) {
  const std::size_t n = std::min(matchable, remap.size());
  matchable = static_cast<std::size_t>(
      std::count_if(remap.begin(), remap.begin() + static_cast<std::ptrdiff_t>(n), [](std::uint32_t at) { return at != REMOVED; }));
  flattened.erase_if([&](FlattenedTable::value_type& item) {
    runtime::memo_reuse::FlattenedMemo& memo = item.second;
    bool keep = memo.count > 0 && memo.start + memo.count <= remap.size();
    if (keep) {
      const std::uint32_t first = remap[memo.start];
      const std::uint32_t last = remap[memo.start + memo.count - 1];
      keep = first != REMOVED && last != REMOVED && last == first + memo.count - 1;
      if (keep) memo.start = first;
    }
    return !keep;
  });
}

std::uint64_t environment_hash(const Environment& e) {
  std::uint64_t h = mix(0, e.selector);
  for (std::size_t pair = 0; pair < 2; ++pair) {
    const auto& value = e.values[pair * 2 + (e.selector & 1U)];
    std::uint64_t words[2];
    std::memcpy(words, value.data(), sizeof words);
    h = mix(mix(h, words[0]), words[1]);
  }
  h = mix(h, e.flags);
  h = mix(h, std::bit_cast<std::uint32_t>(e.scale));
  h = mix(h, e.scroll_bars);
  h = mix(h, e.blends_srgb ? 1 : 0);
  h = mix(h, std::bit_cast<std::uint32_t>(e.titlebar_inset));
  if (e.text) h = mix(h, hash_text(*e.text, 1));
  return h;
}

Guard enter(MemoCache cache, const Environment& environment) {
  ++cache.generation_;
  if (!cache.build_values.empty()) cache.build_values.clear();
  std::unique_ptr<Scope> scope = fresh_scope();
  scope->cache = std::move(cache);
  scope->environment_hash = environment_hash(environment);
  scope->scale = environment.scale;
  scope->read_check = environment.reads;
  SCOPES.push_back(std::move(scope));
  note_innermost();
  Guard guard;
  guard.armed_ = true;
  return guard;
}

Guard::~Guard() {
  if (armed_ && !SCOPES.empty()) close_innermost();
}

MemoCache Guard::finish() {
  if (SCOPES.empty()) base::fatal("memo scope");
  armed_ = false;
  MemoCache cache = std::move(SCOPES.back()->cache);
  close_innermost();
  return cache;
}

void keep_nested_rows(MemoCache& cache, std::vector<std::pair<std::string, std::uint64_t>>& work,
                      std::uint64_t generation) {
  while (!work.empty()) {
    auto [key, tag] = std::move(work.back());
    work.pop_back();
    const auto found = cache.entries_map.find(key);
    if (found == cache.entries_map.end() || found->second.stamp == generation) continue;
    cache.stamp(found->second, generation);
    found->second.row_tag = tag;
    for (const std::string& nested : found->second.nested) work.emplace_back(nested, tag);
  }
}

Guard enter_partial(MemoCache cache, const std::unordered_set<std::uint64_t>& kept, const Environment& environment) {
  const std::uint64_t g = cache.generation() + 1;
  std::vector<std::pair<std::string, std::uint64_t>> work = std::move(cache.keep_work);
  work.clear();
  for (auto& [key, entry] : cache.entries_map) {
    if (entry.row_tag != 0 && !kept.contains(entry.row_tag)) continue;
    cache.stamp(entry, g);
    for (const std::string& nested : entry.nested) work.emplace_back(nested, entry.row_tag);
  }
  if (!work.empty()) keep_nested_rows(cache, work, g);
  cache.keep_work = std::move(work);
  return enter(std::move(cache), environment);
}

void Scope::note(std::span<const Read> list) {
  if (reads.empty()) return;
  std::vector<Read>& top = reads.back();
  for (const Read& read : list) {
    if (std::find(top.begin(), top.end(), read) == top.end()) top.push_back(read);
  }
}

void read_layout(std::string_view key, std::optional<Rect> observed) {
  Scope* scope = current_scope();
  if (scope == nullptr || scope->reads.empty()) return;
  const Read read{1, std::string(key), observed, std::nullopt, nullptr, nullptr};
  scope->note(std::span(&read, 1));
}

void read_layout_with(std::string_view key, std::optional<std::array<float, 2>> numbers,
                      std::shared_ptr<const void> function, std::optional<Rect> observed) {
  Scope* scope = current_scope();
  if (scope == nullptr || scope->reads.empty()) return;
  const Read read{2, std::string(key), observed, numbers, std::move(function), nullptr};
  scope->note(std::span(&read, 1));
}

std::uint64_t virtual_row_tag(std::string_view list_key, std::string_view row_key) {
  const std::uint64_t tag = mix(hash_text(list_key, 2), hash_text(row_key, 3));
  return tag <= 1 ? 1 : tag;
}

void in_virtual_row(std::uint64_t tag, const std::function<void()>& build) {
  Scope* scope = current_scope();
  if (scope == nullptr) {
    build();
    return;
  }
  struct Reset {
    Scope* scope;
    std::uint64_t saved;
    ~Reset() { scope->row_tag = saved; }
  } reset{scope, std::exchange(scope->row_tag, tag)};
  build();
}

}  // namespace kivra::memo

namespace kivra::memo::snapshot {

namespace {
struct FrameKey {
  std::type_index type;
  std::string key;
  friend bool operator==(const FrameKey&, const FrameKey&) = default;
};
struct FrameHash {
  std::size_t operator()(const FrameKey& k) const noexcept {
    return k.type.hash_code() ^ static_cast<std::size_t>(hash_text(k.key));
  }
};
using Frame = std::unordered_map<FrameKey, std::shared_ptr<void>, FrameHash>;
thread_local std::vector<Frame> SCOPES;
}  // namespace

Guard::Guard() { SCOPES.emplace_back(); }
Guard::~Guard() { SCOPES.pop_back(); }
Guard enter() { return Guard(); }
std::uint32_t depth() { return static_cast<std::uint32_t>(SCOPES.size()); }

std::shared_ptr<void> get_or_insert(std::type_index type, std::string_view key,
                                    const std::function<std::shared_ptr<void>()>& make) {
  if (SCOPES.empty()) return nullptr;
  Frame& frame = SCOPES.back();
  FrameKey k{type, std::string(key)};
  const auto found = frame.find(k);
  if (found != frame.end()) return found->second;
  auto value = make();
  frame.emplace(std::move(k), value);
  return value;
}

}  // namespace kivra::memo::snapshot
