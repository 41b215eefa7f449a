// The desktop under an overlay: when its window grabs the screen again, and what a grab tells the
// window (redraw, rebuild) about the picture it hands the renderer.

#include "kivra/overlay_host/backdrop.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace kivra::overlay {
namespace {

using namespace std::chrono_literals;

BackdropPicture solid(std::uint8_t grey) { return BackdropPicture{std::vector<std::uint8_t>(4 * 4 * 4, grey), 4, 4}; }

// Answers each grab with the next scripted picture (the last one again once they run out) and
// records the areas and windows it was asked about.
class Script final : public BackdropSource {
 public:
  explicit Script(std::deque<std::optional<BackdropPicture>> answers) : answers_(std::move(answers)) {}
  std::optional<BackdropPicture> grab(const BackdropArea& area, std::uint32_t window) override {
    asked.emplace_back(area, window);
    auto out = answers_.front();
    if (answers_.size() > 1) answers_.pop_front();
    return out;
  }
  std::vector<std::pair<BackdropArea, std::uint32_t>> asked;

 private:
  std::deque<std::optional<BackdropPicture>> answers_;
};

TEST(Backdrop, GrabsWhenShownMovedForcedOrDueAndOtherwiseWaits) {
  auto script = std::make_shared<Script>(std::deque<std::optional<BackdropPicture>>{solid(10)});
  Backdrop backdrop(script, 500ms);
  const Backdrop::Instant t0{std::chrono::seconds(100)};
  const BackdropArea here{400, 14, 640, 424};
  const BackdropArea there{100, 14, 640, 424};
  struct Step {
    std::chrono::milliseconds at;
    BackdropArea area;
    bool force;
    bool grabs;
    const char* why;
  };
  const Step steps[] = {
      {0ms, here, false, true, "the first frame"},
      {100ms, here, false, false, "too soon, in place"},
      {200ms, there, false, true, "moved"},
      {300ms, there, true, true, "forced"},
      {700ms, there, false, false, "paced from the forced grab"},
      {800ms, there, false, true, "due"},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(backdrop.refresh(t0 + step.at, step.area, 77, step.force).grabbed, step.grabs) << step.why;
  }
  EXPECT_EQ(backdrop.due(), t0 + 1300ms);
  backdrop.hidden();
  EXPECT_TRUE(backdrop.refresh(t0 + 900ms, there, 77, false).grabbed) << "shown again";
  ASSERT_EQ(script->asked.size(), 5U);
  EXPECT_EQ(script->asked[0].first, here);
  EXPECT_EQ(script->asked[1].first, there);
  EXPECT_EQ(script->asked[0].second, 77U) << "the window is left out of its own picture";
}

TEST(Backdrop, TellsAChangedPictureAndTheBlurComingAndGoing) {
  auto script = std::make_shared<Script>(std::deque<std::optional<BackdropPicture>>{
      solid(10), solid(10), solid(200), std::nullopt, std::nullopt, solid(200)});
  Backdrop backdrop(script, 1ms);
  const BackdropArea area{0, 0, 4, 4};
  const Backdrop::Instant t0{std::chrono::seconds(5)};
  struct Expect {
    bool changed;
    bool available_changed;
    bool available;
    const char* why;
  };
  const Expect expected[] = {
      {true, true, true, "the first picture"},
      {false, false, true, "the same desktop again: no redraw"},
      {true, false, true, "the desktop changed"},
      {true, true, false, "the grab failed: the view draws unblurred"},
      {false, false, false, "still failing"},
      {true, true, true, "back"},
  };
  int i = 0;
  for (const Expect& e : expected) {
    const auto found = backdrop.refresh(t0 + std::chrono::milliseconds(10 * ++i), area, 1, true);
    EXPECT_EQ(found.changed, e.changed) << e.why;
    EXPECT_EQ(found.available_changed, e.available_changed) << e.why;
    EXPECT_EQ(backdrop.available(), e.available) << e.why;
  }
  ASSERT_NE(backdrop.picture(), nullptr);
  EXPECT_EQ(backdrop.picture()->bgra.front(), 200);
}

TEST(Backdrop, TheScriptedSourceAnswersEveryAreaWithItsPicture) {
  Backdrop given(scripted_backdrop_source(solid(42)));
  EXPECT_TRUE(given.refresh({}, BackdropArea{5, 6, 7, 8}, 9, true).changed);
  EXPECT_EQ(given.picture()->bgra[0], 42);
  Backdrop failing(scripted_backdrop_source(std::nullopt));
  failing.refresh({}, BackdropArea{5, 6, 7, 8}, 9, true);
  EXPECT_FALSE(failing.available());
}

}  // namespace
}  // namespace kivra::overlay
