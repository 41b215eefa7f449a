#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include "base/thread.hpp"
#include "kivra/live/live.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_motion/scene_props.hpp"
#include "kivra/text/testing/font_files.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/runtime/rebuild/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::HarnessCore;
using testing::Recording;

// A status label bound to a live text and a badge whose opacity and frame follow live values.
struct Fixture {
  live::LiveText status = live::LiveText::new_("Ready");
  live::Live<float> opacity = live::Live<float>::new_(1.0F);
  live::Live<std::array<float, 4>> frame = live::Live<std::array<float, 4>>::new_({10, 10, 30, 20});
  std::unique_ptr<Runtime<Recording>> runtime;
  std::unique_ptr<HarnessCore> h;

  explicit Fixture(bool bind_frame = true) {
    static const std::vector<std::byte> bytes = [] {
      std::ifstream in(text::testing::need(text::testing::DEJAVU_SANS), std::ios::binary);
      const std::vector<char> chars{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      std::vector<std::byte> out(chars.size());
      std::ranges::transform(chars, out.begin(), [](char c) { return static_cast<std::byte>(c); });
      return out;
    }();
    static const text::fonts::SystemFontIndex no_system_fonts;
    Config config;
    config.width = 300;
    config.height = 200;
    config.text = std::make_shared<text::TextSystem>(std::vector<text::FontData>{text::FontData(bytes)},
                                                     text::families::Pair{"DejaVu Sans", "DejaVu Sans"}, no_system_fonts);
    runtime = std::make_unique<Runtime<Recording>>(Recording{}, std::move(config), [this, bind_frame](Recording&) {
      el::El badge = el::group().key("badge").size(30, 20).bg({1, 0, 0, 1}).bind_live(
          live::Bound{std::nullopt, opacity.source(), std::nullopt, std::nullopt, live::Target::Opacity});
      if (bind_frame) {
        el::El framed = std::move(badge).bind_live(
            live::Bound{std::nullopt, frame.source(), std::nullopt, std::nullopt, live::Target::Frame});
        badge = std::move(framed);
      }
      return el::group().column().child(el::text("Ready").key("status").live_text(status)).child(std::move(badge));
    });
    h = std::make_unique<HarnessCore>(*runtime);
    h->advance(0.0);
  }
  RuntimeCore& r() { return *runtime; }
  std::uint32_t at(std::string_view path) { return *r().find_path(path); }
  std::string shown() { return r().commit().retained_tree.nodes[at("status")].element().text_part->text; }
  types::NodeId badge() { return r().arena().nodes[at("badge")].id; }
};

TEST(LiveRefresh, HiddenWindowsAndUnforcedCallsReadNothingUntilForced) {
  Fixture f;
  ASSERT_EQ(f.shown(), "Ready");
  f.status.set("Recording 00:01");
  f.r().set_visible(false);
  EXPECT_FALSE(RebuildSteps::refresh_live_text(f.r(), true));
  EXPECT_EQ(f.shown(), "Ready") << "a hidden window changes nothing";
  f.h->advance(0.016);
  EXPECT_EQ(f.shown(), "Ready");
  f.r().set_visible(true);
  test_access(f.r()).live().live_refresh = false;
  EXPECT_FALSE(RebuildSteps::refresh_live_text(f.r(), false));
  EXPECT_EQ(f.shown(), "Ready") << "nothing is read without force or the dirty flag";
  RebuildSteps::refresh_live_text(f.r(), true);
  EXPECT_EQ(f.shown(), "Recording 00:01") << "the stamp still held the old version";
}

TEST(LiveRefresh, SameCharactersKeepTheLayout) {
  Fixture f;
  const text::SharedLayout before = f.r().layout().text_layouts[f.at("status")];
  ASSERT_TRUE(before);
  f.status.set("Ready!");
  f.status.set("Ready");  // a new version with the characters already shown
  RebuildSteps::refresh_live_text(f.r(), true);
  EXPECT_EQ(f.r().layout().text_layouts[f.at("status")], before);
  f.status.set("Go");
  RebuildSteps::refresh_live_text(f.r(), true);
  EXPECT_NE(f.r().layout().text_layouts[f.at("status")], before);
  EXPECT_EQ(f.shown(), "Go");
}

TEST(LiveRefresh, TextPublishedOnAnotherThreadShowsNextFrameWithoutAViewBuild) {
  Fixture f;
  const std::uint64_t builds = f.r().commit().view_runs;
  const std::string before = f.h->display_text();
  {
    std::jthread publisher = base::spawn("live-publisher", [&] { f.status.set("Recording 00:01"); });
  }
  EXPECT_TRUE(f.r().live().live_wake->is_pending()) << "the publication woke the window";
  f.h->advance(0.016);
  EXPECT_EQ(f.shown(), "Recording 00:01");
  EXPECT_EQ(f.r().commit().view_runs, builds);
  EXPECT_NE(f.h->display_text(), before) << "the new glyphs are painted";
}

TEST(LiveRefresh, BoundValuesReachTheSceneClamped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float opacity;
    float width;
    float shown_opacity;
    float shown_width;
  };
  for (const Case c : {Case{1.3F, -5.0F, 1.0F, 0.0F}, Case{-0.2F, nan, 0.0F, 0.0F}, Case{0.5F, 40.0F, 0.5F, 40.0F}}) {
    Fixture f;
    f.opacity.set(c.opacity);
    f.frame.set({10, 10, c.width, 20});
    f.h->advance(0.016);
    const auto opacity = f.r().motion().scene.value<float>(f.badge(), kivra_motion::props::PropId{kivra_motion::scene::kOpacity});
    ASSERT_TRUE(opacity);
    EXPECT_EQ(*opacity, c.shown_opacity) << c.opacity;
    const auto frame = f.r().motion().scene.value<kivra_motion::value::Rect>(f.badge(), kivra_motion::props::PropId{kivra_motion::scene::kFrame});
    ASSERT_TRUE(frame) << "a NaN lane leaves the old frame, which the first read landed";
    if (!std::isnan(c.width)) {
      EXPECT_EQ(frame->width, c.shown_width) << c.width;
    }
  }
}

TEST(LiveRefresh, ABoundOpacityShowsInTheNextPaint) {
  Fixture f(false);
  f.opacity.set(0.0F);
  f.h->advance(0.016);
  const std::string faded = f.h->display_text();
  f.opacity.set(1.0F);
  f.h->advance(0.016);
  EXPECT_NE(f.h->display_text(), faded);
}

TEST(LiveRefresh, APendingBoundValueAsksForTheNextFrame) {
  Fixture f(false);
  // A source with an entrance motion stays pending until its motion ends.
  const Rc<live::Source> moving = live::Source::with_motion(*live::encode_lanes(std::array<float, 1>{1.0F}.data(), 1),
                                                            *live::encode_lanes(std::array<float, 1>{0.0F}.data(), 1), 1.0);
  types::Node& badge = test_access(f.r()).arena().nodes[f.at("badge")];
  auto cold = std::make_shared<types::NodeCold>(*badge.cold);
  cold->bindings[0].source = moving;
  badge.cold = cold;
  f.r().attach_live_bindings();
  EXPECT_TRUE(RebuildSteps::refresh_live_text(f.r(), true));
  const std::uint64_t refreshes = f.r().live().live_refreshes;
  f.h->advance(0.016);
  EXPECT_GT(f.r().live().live_refreshes, refreshes) << "the pending value forced the next frame's refresh";
  EXPECT_TRUE(f.r().frame().animating);
}

}  // namespace
}  // namespace kivra::runtime
