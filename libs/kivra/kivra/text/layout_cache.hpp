#pragma once
// Finished layouts kept across commits. Entries are aged by the commit counter, not by time: what
// the current or the previous commit used always stays, and at most 3 MiB of the rest, preferring
// the most recently used.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace kivra::text::layout_cache {

inline constexpr std::uint64_t IDLE_BUDGET = 3'145'728;

template <class T>
struct Entry {
  T value;
  std::uint64_t text_hash = 0;
  std::uint32_t last_used = 0;
  std::uint32_t size = 0;
};

template <class T>
std::uint32_t cost_of(const Entry<T>& entry) {
  return entry.size;
}

// The keys are already hashes: one multiplication spreads them over the buckets.
struct KeyHash {
  std::size_t operator()(std::uint64_t key) const noexcept {
    return static_cast<std::size_t>(key * 0x9E3779B97F4A7C15ull);
  }
};

// Age in wrapping commit arithmetic, so the counter's wrap is harmless.
inline std::uint32_t age(std::uint32_t commit, std::uint32_t last_used) { return commit - last_used; }
inline bool busy(std::uint32_t age) { return age <= 1; }

// Which idle entries go: older than `age` always, at `age` while `budget` lasts.
struct Cutoff {
  std::uint32_t age = 0;
  std::uint64_t budget = 0;
};

// From the (age, size) of every idle entry: none when they all fit the budget.
std::optional<Cutoff> cutoff(std::vector<std::pair<std::uint32_t, std::uint32_t>> idle);

// Whether an idle entry of this age and size stays; spends the budget it keeps.
bool keeps(Cutoff& cut, std::uint32_t age, std::uint32_t size);

// The eviction rule over one cache, visiting its entries in table order. An entry's cost is what
// `cost_of` answers for it, found beside the entry's type.
template <class Map>
void evict(Map& cache, std::uint32_t commit) {
  std::uint64_t idle_total = 0;
  for (const auto& [key, entry] : cache) {
    const std::uint32_t a = age(commit, entry.last_used);
    if (!busy(a)) idle_total += cost_of(entry);
  }
  if (idle_total <= IDLE_BUDGET) return;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> idle;
  for (const auto& [key, entry] : cache) {
    const std::uint32_t a = age(commit, entry.last_used);
    if (!busy(a)) idle.emplace_back(a, cost_of(entry));
  }
  auto cut = cutoff(std::move(idle));
  if (!cut) return;
  for (auto it = cache.begin(); it != cache.end();) {
    const std::uint32_t a = age(commit, it->second.last_used);
    if (busy(a) || keeps(*cut, a, cost_of(it->second))) {
      ++it;
    } else {
      it = cache.erase(it);
    }
  }
}

}  // namespace kivra::text::layout_cache
