// Native tool tips: only what changed is added or removed, regions snap to the device-pixel grid
// and vanish under a pixel, equal regions each get their own tool tip, and a window without a sink
// keeps its list.

#include "kivra/platform/help.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace kivra::platform::help {
namespace {

// Records what the window system was asked.
class RecordingSink final : public Sink {
 public:
  std::int64_t add(const Region& region) override {
    added.push_back(region);
    return ++last;
  }
  void remove(std::int64_t tag) override { removed.push_back(tag); }
  std::vector<Region> added;
  std::vector<std::int64_t> removed;
  std::int64_t last = 0;
};

std::vector<std::int64_t> tags_of(const NativeHelp& help) {
  std::vector<std::int64_t> out;
  for (const auto& tip : help.installed()) out.push_back(tip.tag);
  return out;
}

TEST(NativeHelp, OnlyWhatChangedIsAddedOrRemoved) {
  auto sink = std::make_shared<RecordingSink>();
  NativeHelp help;
  const std::vector<Region> two{{{0, 0, 40, 20}, "Save"}, {{50, 0, 90, 20}, "Open"}};
  help.sync(sink, 2.0F, two);
  EXPECT_EQ(sink->added, two);
  help.sync(sink, 2.0F, two);
  EXPECT_EQ(sink->added.size(), 2U) << "the same regions again add nothing";
  EXPECT_TRUE(sink->removed.empty());

  // "Open" goes and "Close" comes: one removal, one addition, "Save" kept in its place.
  help.sync(sink, 2.0F, std::vector<Region>{{{0, 0, 40, 20}, "Save"}, {{50, 0, 90, 20}, "Close"}});
  EXPECT_EQ(sink->removed, (std::vector<std::int64_t>{2}));
  EXPECT_EQ(sink->added.back().text, "Close");
  EXPECT_EQ(tags_of(help), (std::vector<std::int64_t>{1, 3}));

  // A window without a sink yet changes nothing.
  help.sync(nullptr, 2.0F, {});
  EXPECT_EQ(tags_of(help), (std::vector<std::int64_t>{1, 3}));
}

TEST(NativeHelp, RegionsSnapToDevicePixelsAndVanishUnderOne) {
  struct Case {
    const char* name;
    float scale;
    std::array<float, 4> rect;
    std::optional<std::array<float, 4>> installed;
  };
  const Case cases[] = {
      {"on the grid", 2.0F, {1.5F, 2.0F, 10.0F, 8.0F}, std::array<float, 4>{1.5F, 2.0F, 10.0F, 8.0F}},
      {"halves away from zero", 2.0F, {1.25F, 0.0F, 10.3F, 8.0F}, std::array<float, 4>{1.5F, 0.0F, 10.5F, 8.0F}},
      {"rounds to no width", 1.0F, {4.2F, 0.0F, 4.4F, 8.0F}, std::nullopt},
      {"empty", 2.0F, {3.0F, 3.0F, 3.0F, 9.0F}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto sink = std::make_shared<RecordingSink>();
    NativeHelp help;
    help.sync(sink, c.scale, std::vector<Region>{{c.rect, "Help"}});
    if (c.installed) {
      ASSERT_EQ(help.installed().size(), 1U) << c.name;
      EXPECT_EQ(help.installed()[0].region.rect, *c.installed) << c.name;
    } else {
      EXPECT_TRUE(help.installed().empty()) << c.name;
      EXPECT_TRUE(sink->added.empty()) << c.name;
    }
  }
}

TEST(NativeHelp, EqualRegionsEachGetOneAndTheFirstInstalledStays) {
  auto sink = std::make_shared<RecordingSink>();
  {
    NativeHelp help;
    const Region same{{0, 0, 10, 10}, "Twice"};
    help.sync(sink, 1.0F, std::vector<Region>{same, same});
    EXPECT_EQ(tags_of(help), (std::vector<std::int64_t>{1, 2}));
    help.sync(sink, 1.0F, std::vector<Region>{same});
    EXPECT_EQ(tags_of(help), (std::vector<std::int64_t>{1})) << "the first installed one is kept";
    EXPECT_EQ(sink->removed, (std::vector<std::int64_t>{2}));
  }
  EXPECT_EQ(sink->removed, (std::vector<std::int64_t>{2, 1})) << "the window's tool tips go with it";
}

}  // namespace
}  // namespace kivra::platform::help
