#include "kivra_layout/cache/compact_cache.hpp"

#include <gtest/gtest.h>

namespace kivra_layout::cache {
namespace {

using engine::Axis;
using engine::AvailableSpace;
using engine::LayoutInput;
using engine::LayoutOutput;
using engine::RunMode;

LayoutInput measure_request(float available_width, Axis axis = Axis::Both) {
  LayoutInput in;
  in.available_width = AvailableSpace::definite(available_width);
  in.available_height = AvailableSpace::max_content();
  in.parent_width = 300;
  in.axis = axis;
  in.mode = RunMode::ComputeSize;
  return in;
}

LayoutOutput sized(float w, float h) {
  LayoutOutput out;
  out.width = w;
  out.height = h;
  return out;
}

TEST(CompactCache, SizeOnlyResultsThatCarryMarginsAreNotKept) {
  struct Case {
    const char* name;
    void (*edit)(LayoutOutput&);
  };
  const Case cases[] = {
      {"the boolean", [](LayoutOutput& o) { o.margins_collapse_through = true; }},
      {"value 5", [](LayoutOutput& o) { o.values[4] = 1; }},
      {"value 8", [](LayoutOutput& o) { o.values[7] = -2; }},
  };
  for (const Case& c : cases) {
    CompactCache cache;
    LayoutOutput out = sized(10, 20);
    c.edit(out);
    cache.store(measure_request(100), out);
    EXPECT_FALSE(cache.get(measure_request(100))) << c.name;
    EXPECT_TRUE(cache.empty()) << c.name;
  }
  CompactCache cache;
  LayoutOutput plain = sized(10, 20);
  plain.values[1] = 3;  // values 1 to 4 do not matter to a measurement
  cache.store(measure_request(100), plain);
  const auto hit = cache.get(measure_request(100));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->width, 10);
  EXPECT_EQ(hit->height, 20);
  EXPECT_EQ(hit->values[1], 0) << "a measurement keeps the size alone";
}

TEST(CompactCache, TheTenthMeasurementReplacesTheSlotUnderTheHand) {
  CompactCache cache;
  for (int i = 0; i < 9; ++i) cache.store(measure_request(static_cast<float>(i)), sized(static_cast<float>(i), 1));
  ASSERT_NE(cache.overflow(), nullptr);
  EXPECT_EQ(cache.flags() & 0x1FFU, 0x1FFU) << "nine occupied";
  EXPECT_EQ((cache.flags() >> 10) & 0x1FFU, 0x1FFU) << "nine referenced";
  EXPECT_EQ((cache.flags() >> 19) & 0xFU, 0U) << "the hand wrapped";
  cache.store(measure_request(50), sized(50, 1));
  EXPECT_EQ((cache.flags() >> 10) & 0x1FFU, 1U) << "all cleared, then slot 0 referenced";
  EXPECT_EQ((cache.flags() >> 19) & 0xFU, 1U);
  EXPECT_FALSE(cache.get(measure_request(0))) << "slot 0 held the first measurement";
  for (int i = 1; i < 9; ++i) EXPECT_TRUE(cache.get(measure_request(static_cast<float>(i)))) << i;
  ASSERT_TRUE(cache.get(measure_request(50)));
  EXPECT_EQ(cache.get(measure_request(50))->width, 50);
}

TEST(CompactCache, StoringTheSameRequestAgainReplacesItsSize) {
  CompactCache cache;
  cache.store(measure_request(100), sized(10, 20));
  cache.store(measure_request(100), sized(11, 21));
  EXPECT_EQ(cache.flags() & 0x1FFU, 1U);
  EXPECT_EQ(cache.get(measure_request(100))->width, 11);
}

TEST(CompactCache, OneAxisHitsBothAxesButNotTheReverse) {
  CompactCache both;
  both.store(measure_request(100, Axis::Both), sized(10, 20));
  EXPECT_TRUE(both.get(measure_request(100, Axis::Horizontal)));
  EXPECT_TRUE(both.get(measure_request(100, Axis::Vertical)));
  LayoutInput other_parent = measure_request(100, Axis::Horizontal);
  other_parent.parent_width = 200;
  EXPECT_FALSE(both.get(other_parent)) << "the parent width is part of the key";

  CompactCache one;
  one.store(measure_request(100, Axis::Horizontal), sized(10, 20));
  EXPECT_FALSE(one.get(measure_request(100, Axis::Both)));
  EXPECT_FALSE(one.get(measure_request(100, Axis::Vertical)));
  EXPECT_TRUE(one.get(measure_request(100, Axis::Horizontal)));
}

TEST(CompactCache, AContextChangeEmptiesTheCacheFirst) {
  const auto flags = {+[](LayoutInput& in) { in.in_flex = true; },
                      +[](LayoutInput& in) { in.in_grid = true; },
                      +[](LayoutInput& in) { in.in_block = true; }};
  for (auto flag : flags) {
    CompactCache cache;
    cache.store(measure_request(100), sized(10, 20));
    LayoutInput changed = measure_request(200);
    flag(changed);
    EXPECT_FALSE(cache.get(changed));
    cache.store(changed, sized(5, 5));
    EXPECT_EQ(cache.flags() & 0x3FFU, 1U) << "the old entry went with the old context";
    EXPECT_FALSE(cache.get(measure_request(100)));
    EXPECT_TRUE(cache.get(changed));
  }
}

TEST(CompactCache, FinalLayoutsKeepTheirRarePartAndAnAbsentBaseline) {
  LayoutInput in;
  in.known_width = 100;
  in.known_height = 40;
  in.available_width = AvailableSpace::definite(100);
  in.available_height = AvailableSpace::definite(40);
  CompactCache cache;
  LayoutOutput out = sized(100, 40);
  out.values[1] = 120;
  out.values[3] = 80;
  cache.store(in, out);
  auto hit = cache.get(in);
  ASSERT_TRUE(hit);
  EXPECT_FALSE(hit->first_baseline) << "stored as NaN, returned absent";
  EXPECT_EQ(hit->values[1], 120);
  EXPECT_EQ(hit->values[3], 80);
  EXPECT_EQ(cache.overflow(), nullptr) << "a trivial result needs no overflow record";

  out.first_baseline = 12;
  out.second_baseline = 30;
  out.values[0] = 7;
  out.list = {1, 2, 3};
  cache.store(in, out);
  hit = cache.get(in);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->first_baseline, 12);
  EXPECT_EQ(hit->second_baseline, 30);
  EXPECT_EQ(hit->values[0], 7);
  EXPECT_EQ(hit->list, (std::vector<float>{1, 2, 3}));

  LayoutInput wider = in;
  wider.known_width = 101;
  EXPECT_FALSE(cache.get(wider));
  LayoutInput measuring = in;
  measuring.mode = RunMode::ComputeSize;
  EXPECT_FALSE(cache.get(measuring)) << "a final entry does not answer measurements";

  cache.clear();
  EXPECT_TRUE(cache.empty());
  EXPECT_FALSE(cache.get(in));
  cache.store(in, sized(100, 40));
  hit = cache.get(in);
  ASSERT_TRUE(hit);
  EXPECT_FALSE(hit->second_baseline) << "the rare part went with the clear";
  EXPECT_TRUE(hit->list.empty());
}

TEST(CompactCache, HiddenRunsAreNeitherStoredNorServed) {
  CompactCache cache;
  LayoutInput hidden = measure_request(10);
  hidden.mode = RunMode::Hidden;
  cache.store(hidden, sized(1, 1));
  EXPECT_TRUE(cache.empty());
  cache.store(measure_request(10), sized(1, 1));
  EXPECT_FALSE(cache.get(hidden));
}

}  // namespace
}  // namespace kivra_layout::cache
