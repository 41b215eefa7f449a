#include "kivra/runtime/commit/release_layouts.hpp"

#include <algorithm>

#include "kivra/text/text_system.hpp"

namespace kivra::runtime::text_layout {

bool supersedes(std::string_view before, std::string_view after) {
  if (before == after) return false;
  const std::size_t shorter = std::min(before.size(), after.size());
  std::size_t p = 0;
  while (p < shorter && before[p] == after[p]) ++p;
  std::size_t q = 0;
  while (q < shorter - p && before[before.size() - 1 - q] == after[after.size() - 1 - q]) ++q;
  return 2 * (p + q) >= std::max(before.size(), after.size());
}

void release_kept_layouts(std::vector<text::SharedLayout>& old_layouts, KeptTexts old_side, KeptTexts new_side,
                          const NewPositions& new_positions, std::span<const memo_reuse::ReusedSpan> spans,
                          text::TextSystem& text, std::vector<std::pair<std::uint64_t, std::uint64_t>>& sorted) {
  sorted.clear();
  for (const memo_reuse::ReusedSpan& span : spans) sorted.emplace_back(span.old_start, span.count);
  if (!std::ranges::is_sorted(sorted)) std::ranges::sort(sorted);
  const std::size_t n = std::min({old_layouts.size(), old_side.nodes.size(), old_side.built.size()});
  std::size_t next_span = 0;
  for (std::size_t i = 0; i < n;) {
    while (next_span < sorted.size() && sorted[next_span].first + sorted[next_span].second <= i) ++next_span;
    if (next_span < sorted.size() && sorted[next_span].first <= i) {
      // A reused run goes as a whole: its nodes were moved into the new list with their layouts.
      const std::size_t end = std::min<std::size_t>(sorted[next_span].first + sorted[next_span].second, n);
      for (; i < end; ++i) old_layouts[i].reset();
      continue;
    }
    const el::text_spec::TextSpec* before = old_side.built[i].element().text_part.get();
    if (before != nullptr && !new_positions.empty()) {
      const auto at = new_positions.find(old_side.nodes[i].id);
      if (at != new_positions.end()) {
        old_layouts[i].reset();
        const std::uint32_t to = at->second;
        const el::text_spec::TextSpec* after =
            to < new_side.built.size() && to < new_side.nodes.size() && new_side.nodes[to].id == old_side.nodes[i].id
                ? new_side.built[to].element().text_part.get()
                : nullptr;
        const bool rehashed = after != nullptr && before->cached_hash &&
                              (!after->cached_hash || after->cached_hash->scale != before->cached_hash->scale ||
                               after->cached_hash->hash != before->cached_hash->hash);
        if (rehashed && supersedes(before->source_text(), after->source_text())) {
          text.release_text(before->cached_hash->hash);
        }
      }
    }
    ++i;
  }
}

}  // namespace kivra::runtime::text_layout
