#include "kivra/text/layout_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_map>

namespace kivra::text::layout_cache {
namespace {

constexpr std::uint32_t MIB = 1'048'576;

using Cache = std::unordered_map<std::uint64_t, Entry<int>, KeyHash>;

// Builds a cache whose entries have the given ages at commit 100.
Cache with_ages(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> ages_and_sizes) {
  Cache cache;
  std::uint64_t key = 1;
  for (const auto& [a, size] : ages_and_sizes) {
    cache.emplace(key, Entry<int>{.value = static_cast<int>(key), .text_hash = key,
                                  .last_used = 100 - a, .size = size});
    ++key;
  }
  return cache;
}

TEST(LayoutCacheEvict, KeepsTheYoungestWithinTheBudget) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
    std::vector<std::uint64_t> kept;
  };
  const Case cases[] = {
      {"older of two 2 MiB entries goes", {{2, 2 * MIB}, {5, 2 * MIB}}, {1}},
      {"a single 4 MiB idle entry goes", {{3, 4 * MIB}}, {}},
      {"within budget nothing goes", {{2, MIB}, {9, 2 * MIB}}, {1, 2}},
      {"busy entries stay however far over budget", {{0, 9 * MIB}, {1, 9 * MIB}, {2, 4 * MIB}}, {1, 2}},
      {"wrapped ages still compare", {{2, 2 * MIB}, {200, 2 * MIB}}, {1}},
  };
  for (const Case& c : cases) {
    Cache cache;
    std::uint64_t key = 1;
    for (const auto& [a, size] : c.entries) {
      cache.emplace(key, Entry<int>{.value = 0, .text_hash = key, .last_used = 100 - a, .size = size});
      ++key;
    }
    evict(cache, 100);
    std::vector<std::uint64_t> kept;
    for (const auto& [k, entry] : cache) kept.push_back(k);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, c.kept) << c.name;
  }
}

TEST(LayoutCacheEvict, EqualAgesKeepTheFirstInTableOrder) {
  Cache cache = with_ages({{4, 3 * MIB / 2}, {4, 3 * MIB / 2}, {4, 3 * MIB / 2}});
  std::vector<std::uint64_t> order;
  for (const auto& [k, entry] : cache) order.push_back(k);
  evict(cache, 100);
  ASSERT_EQ(cache.size(), 2u);
  EXPECT_TRUE(cache.contains(order[0]));
  EXPECT_TRUE(cache.contains(order[1]));
}

}  // namespace
}  // namespace kivra::text::layout_cache
