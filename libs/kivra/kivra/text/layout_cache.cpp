#include "kivra/text/layout_cache.hpp"

#include <algorithm>

namespace kivra::text::layout_cache {

std::optional<Cutoff> cutoff(std::vector<std::pair<std::uint32_t, std::uint32_t>> idle) {
  std::uint64_t total = 0;
  for (const auto& [a, size] : idle) total += size;
  if (total <= IDLE_BUDGET || idle.empty()) return std::nullopt;
  std::sort(idle.begin(), idle.end(),
            [](const auto& left, const auto& right) { return left.first < right.first; });
  std::uint64_t running = 0;
  std::uint32_t cut_age = idle.front().first;
  for (const auto& [a, size] : idle) {
    running += size;
    if (running > IDLE_BUDGET) {
      cut_age = a;
      break;
    }
  }
  std::uint64_t younger = 0;
  for (const auto& [a, size] : idle) {
    if (a < cut_age) younger += size;
  }
  return Cutoff{.age = cut_age, .budget = IDLE_BUDGET - younger};
}

bool keeps(Cutoff& cut, std::uint32_t age, std::uint32_t size) {
  if (age < cut.age) return true;
  if (age > cut.age) return false;
  if (size > cut.budget) return false;
  cut.budget -= size;
  return true;
}

}  // namespace kivra::text::layout_cache
