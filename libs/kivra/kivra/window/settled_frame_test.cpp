#include "kivra/window/settled_frame.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "kivra/el/el.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::window {
namespace {

using namespace std::chrono_literals;

class SettledFrames : public ::testing::Test {
 protected:
  SettledFrames() {
    draws[0].rect = {1, 2, 3, 4};
    draws[1].rect = {5, 6, 7, 8};
    idle.draws = draws;
    idle.background = {0.1F, 0.2F, 0.3F, 1.0F};
    idle.width = 640;
    idle.height = 480;
    idle.pixel_scale = 2.0F;
  }
  std::vector<render::Instance> draws = std::vector<render::Instance>(2);
  FrameFacts idle;
  std::optional<SettledFrame> snap;
};

TEST_F(SettledFrames, AnIdleFrameSettlesAndEveryLaterOneIsUnchanged) {
  EXPECT_FALSE(frame_unchanged(snap, idle)) << "no snapshot yet";
  ASSERT_TRUE(note_settled_frame(snap, idle, true, false));
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->instances.size(), 2U);
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(frame_unchanged(snap, idle));
}

TEST_F(SettledFrames, EachReasonToDrawForcesAFrame) {
  const auto steady = std::chrono::steady_clock::time_point{} + 10s;
  struct Case {
    const char* what;
    void (*change)(FrameFacts&, std::chrono::steady_clock::time_point);
    bool drops;  // the settled test drops the snapshot
  };
  const Case cases[] = {
      {"dirty", [](FrameFacts& f, auto) { f.dirty = true; }, true},
      {"a rebuild request", [](FrameFacts& f, auto) { f.rebuild = true; }, true},
      {"a pending transaction request", [](FrameFacts& f, auto) { f.tx_request = true; }, true},
      {"a resize", [](FrameFacts& f, auto) { f.resize = true; }, true},
      {"a queued action", [](FrameFacts& f, auto) { f.actions = true; }, true},
      {"a live value to refresh", [](FrameFacts& f, auto) { f.live = true; }, true},
      {"a window frame request", [](FrameFacts& f, auto) { f.frame_request = true; }, true},
      {"a wake-up exactly at the next tick", [](FrameFacts& f, auto t) { f.wake = f.target = t; }, true},
  };
  for (const Case& c : cases) {
    FrameFacts f = idle;
    c.change(f, steady);
    snap.reset();
    ASSERT_TRUE(note_settled_frame(snap, idle, true, false));
    EXPECT_FALSE(frame_unchanged(snap, f)) << c.what;
    EXPECT_FALSE(note_settled_frame(snap, f, true, false)) << c.what;
    EXPECT_EQ(snap.has_value(), !c.drops) << c.what;
  }
  FrameFacts untimed = idle;
  untimed.wake = steady;
  EXPECT_TRUE(note_settled_frame(snap, untimed, true, false)) << "without a target, wake-ups never prevent settling";
  EXPECT_TRUE(frame_unchanged(snap, untimed));
}

TEST_F(SettledFrames, KeepAndCopyOff) {
  EXPECT_TRUE(note_settled_frame(snap, idle, false, false)) << "settled, but not kept";
  EXPECT_FALSE(snap.has_value());
  EXPECT_FALSE(frame_unchanged(snap, idle)) << "so the next frame is drawn";
  EXPECT_TRUE(note_settled_frame(snap, idle, true, true));
  ASSERT_TRUE(snap.has_value());
  EXPECT_TRUE(snap->instances.empty());
  EXPECT_FALSE(frame_unchanged(snap, idle)) << "a snapshot without its instances never matches";
  keep_settled_frame(snap, idle, true);
  EXPECT_EQ(snap->instances.size(), 2U) << "an overlay's snapshot holds its instances";
  EXPECT_TRUE(frame_unchanged(snap, idle));
  keep_settled_frame(snap, idle, false);
  EXPECT_FALSE(snap.has_value());
}

TEST_F(SettledFrames, ADifferentPictureDraws) {
  ASSERT_TRUE(note_settled_frame(snap, idle, true, false));
  std::vector<render::Instance> swapped{draws[1], draws[0]};
  struct Case {
    const char* what;
    void (*change)(FrameFacts&, std::span<const render::Instance>);
  };
  const Case cases[] = {
      {"the same instances in another order", [](FrameFacts& f, std::span<const render::Instance> s) { f.draws = s; }},
      {"one instance fewer", [](FrameFacts& f, auto) { f.draws = f.draws.first(1); }},
      {"another background", [](FrameFacts& f, auto) { f.background.a = 0.99F; }},
      {"a NaN pixel scale", [](FrameFacts& f, auto) { f.pixel_scale = std::numeric_limits<float>::quiet_NaN(); }},
      {"another size", [](FrameFacts& f, auto) { f.width = 641; }},
      {"another format", [](FrameFacts& f, auto) { f.format = gpu::TextureFormat::Rgba8Unorm; }},
      {"sRGB encoding", [](FrameFacts& f, auto) { f.srgb_encode = true; }},
      {"transparency", [](FrameFacts& f, auto) { f.transparent = true; }},
      {"a native surface or material", [](FrameFacts& f, auto) { f.native_content = true; }},
      {"pixels waiting for upload", [](FrameFacts& f, auto) { f.uploads_pending = true; }},
  };
  for (const Case& c : cases) {
    FrameFacts f = idle;
    c.change(f, swapped);
    EXPECT_FALSE(frame_unchanged(snap, f)) << c.what;
  }
  FrameFacts nan = idle;
  nan.pixel_scale = std::numeric_limits<float>::quiet_NaN();
  ASSERT_TRUE(note_settled_frame(snap, nan, true, false));
  EXPECT_FALSE(frame_unchanged(snap, nan)) << "a NaN scale never equals itself";
}

el::El still_view(kivra::testing::Recording&) { return el::group().child(el::group().key("label").size(40, 20).bg({1, 0, 0, 1})); }

// A harness window on the simulated clock: once it has settled, no later frame is drawn until
// something of its own asks for one.
TEST(SettledRuntime, AnIdleHarnessWindowDrawsNothingUntilItsRuntimeIsBusy) {
  kivra::testing::Harness<kivra::testing::Recording> h{{}, still_view};
  h.advance(0.0);
  runtime::RuntimeCore& r = h.runtime();
  std::optional<SettledFrame> snap;
  ASSERT_TRUE(note_settled_frame(snap, runtime_facts(r), true, false));
  ASSERT_TRUE(snap.has_value());
  EXPECT_FALSE(snap->instances.empty());
  int draws = 0;
  for (int k = 0; k < 30; ++k) {
    h.advance(1.0 / 60.0);
    if (!frame_unchanged(snap, runtime_facts(r))) ++draws;
  }
  EXPECT_EQ(draws, 0);
  struct Case {
    const char* what;
    void (*make_busy)(runtime::RuntimeCore&);
  };
  const Case cases[] = {
      {"a rebuild request", [](runtime::RuntimeCore& c) { c.request_rebuild(); }},
      {"a pending transaction request", [](runtime::RuntimeCore& c) { test_access(c).frame().pending.keeps.push_back("label"); }},
      {"a resize", [](runtime::RuntimeCore& c) { c.request_relayout(); }},
      {"a queued action", [](runtime::RuntimeCore& c) { c.post_action(runtime::action::Action::make<runtime::action::Kind::press>(runtime::action::Target{"label"})); }},
      {"a window frame request", [](runtime::RuntimeCore& c) { test_access(c).window().resize_request.emplace(); }},
  };
  for (const Case& c : cases) {
    h.advance(1.0 / 60.0);
    ASSERT_TRUE(frame_unchanged(snap, runtime_facts(r))) << c.what;
    c.make_busy(r);
    EXPECT_FALSE(frame_unchanged(snap, runtime_facts(r))) << c.what;
    EXPECT_FALSE(note_settled_frame(snap, runtime_facts(r), true, false)) << c.what;
    EXPECT_FALSE(snap.has_value()) << c.what;
    test_access(r).window().resize_request.reset();  // the window host takes it
    h.advance(1.0 / 60.0);
    ASSERT_TRUE(note_settled_frame(snap, runtime_facts(r), true, false)) << c.what << ": the frame after it settles";
  }
}

}  // namespace
}  // namespace kivra::window
