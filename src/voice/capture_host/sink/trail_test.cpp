#include "capture_host/sink/trail.hpp"

#include <gtest/gtest.h>

#include "capture_host/listing.hpp"

namespace tavrin::capture_host::sink {
namespace {

TEST(PointerTrail, FadesClipsAndEndsAsTheWindowSays) {
  struct Case {
    const char* name;
    std::vector<TimedPoint> points;
    std::uint64_t now;
    std::uint64_t window;
    std::vector<TrailPoint> trail;
  };
  const Case cases[] = {
      {"a zero window", {{1, 1, 100}}, 100, 0, {}},
      {"no points", {}, 100, 50, {}},
      {"ages fade with scale", {{1, 2, 500}, {3, 4, 1000}}, 1000, 1000, {{2, 4, 0.5}, {6, 8, 1.0}}},
      {"a point later than now + 50 ms ends the list", {{1, 1, 1000}, {2, 2, 1051}, {3, 3, 1000}}, 1000, 100,
       {{2, 2, 1.0}}},
      {"a point 50 ms ahead counts as new", {{1, 1, 1050}}, 1000, 100, {{2, 2, 1.0}}},
      {"an old point becomes the crossing at alpha 0", {{0, 0, 0}, {10, 20, 200}}, 300, 200,
       {{10, 20, 0.0}, {20, 40, 0.5}}},
      {"an old point before another old one is dropped", {{0, 0, 0}, {5, 5, 50}, {10, 10, 150}}, 300, 200,
       {{15, 15, 0.0}, {20, 20, 0.25}}},
      {"the last point old is dropped", {{0, 0, 0}}, 300, 200, {}},
  };
  for (const auto& c : cases) {
    const auto trail = trail_points(c.points, c.now, c.window, 2.0, 2.0);
    ASSERT_EQ(trail.size(), c.trail.size()) << c.name;
    for (std::size_t i = 0; i < trail.size(); ++i) {
      EXPECT_DOUBLE_EQ(trail[i].x, c.trail[i].x) << c.name << " #" << i;
      EXPECT_DOUBLE_EQ(trail[i].y, c.trail[i].y) << c.name << " #" << i;
      EXPECT_DOUBLE_EQ(trail[i].alpha, c.trail[i].alpha) << c.name << " #" << i;
    }
  }
}

TEST(PointerTrail, ListedPathsLeaveOutHiddenEntriesAndTheExcludedPath) {
  const std::vector<ListedEntry> entries = {{"a/b", false}, {"a/.c", true}, {"a//d", false}, {"e", false}};
  EXPECT_EQ(paths_except(entries, std::nullopt), (std::vector<std::filesystem::path>{"a/b", "a//d", "e"}));
  EXPECT_EQ(paths_except(entries, std::filesystem::path("a/d")), (std::vector<std::filesystem::path>{"a/b", "e"}));
  EXPECT_EQ(paths_except(entries, std::filesystem::path("a/bb")), (std::vector<std::filesystem::path>{"a/b", "a//d", "e"}));
}

}  // namespace
}  // namespace tavrin::capture_host::sink
