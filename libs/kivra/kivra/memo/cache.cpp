#include "kivra/memo/cache.hpp"

#include <algorithm>
#include <string_view>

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
    for (auto it = flattened.begin(); it != flattened.end();) {
      auto& entry = it->second;
      const runtime::memo_reuse::ReusedSpan* span = containing(entry);
      if (span == nullptr) {
        it = flattened.erase(it);
        continue;
      }
      entry.start = entry.start - span->old_start + span->new_start;
      if (!span->same_path && entry.count > 0 && entry.start + entry.count <= count) {
        entry.first = id_at(entry.start);
        entry.last = id_at(entry.start + entry.count - 1);
      }
      ++it;
    }
    for (runtime::memo_reuse::PendingFlat& record : *pending) {
      if (record.count == 0 || record.start + record.count > count) continue;
      flattened[record.key] = runtime::memo_reuse::FlattenedMemo{
          record.start, record.count, id_at(record.start), id_at(record.start + record.count - 1),
          std::move(record.curves), record.context};
    }
    pending->clear();
    std::swap(pending_buffer, *pending);
  }
  spans.clear();
  std::swap(spans_buffer, spans);
}

}  // namespace kivra::memo

namespace kivra::memo::snapshot {

namespace {
thread_local std::uint32_t open_scopes = 0;
}

Scope::Scope() { ++open_scopes; }
Scope::~Scope() { --open_scopes; }
Scope enter() { return Scope(); }
std::uint32_t depth() { return open_scopes; }

}  // namespace kivra::memo::snapshot
