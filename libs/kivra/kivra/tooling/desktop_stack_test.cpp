// The desktop run's window stack: floating windows stay above, a press raises and keys its
// window, moves and the release follow the press, pointer-passing windows are never hit nor key,
// focus events toggle the key window once, a hidden key window hands the key on at once, runaway
// requests stop after eight passes with one warning a frame, and script events that no window
// can take stop the run with their message.

#include "kivra/tooling/desktop_stack.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kivra::desktop {
namespace {

// A window that records what the desk does to it.
struct StackFake final : DeskWindow {
  StackFake(std::string name, Frame where) : name(std::move(name)), where(where) {}
  std::string key() const override { return name; }
  Frame frame() const override { return where; }
  bool is_visible() const override { return visible; }
  bool passes_pointer() const override { return passes; }
  bool floats() const override { return floating; }
  Front desk_step(const displays::VirtualDesktop&, double) override {
    ++steps_asked;
    if (hide_on_step) visible = false;
    return std::exchange(asks, Front{});
  }
  bool has_pending() const override { return keeps_asking; }
  void step(double) override {}
  void set_key(bool key) override { keys.push_back(key); }
  void input(const tooling::Ev& ev, float x, float y) override { inputs.push_back({ev.kind.index(), x, y}); }
  void pointer_left() override { ++left; }
  std::optional<std::array<float, 2>> element_point(std::string_view k) const override {
    if (k == element) return std::array{5.0F, 6.0F};
    return std::nullopt;
  }
  std::expected<void, tooling::Error> shortcut(const tooling::Shortcut&) override {
    return std::unexpected(tooling::Error(tooling::ErrorKind::script, "no chord"));
  }
  ReopenState reopen_state() const override { return ReopenState{std::nullopt, true, visible, false, true}; }
  Front bring_to_front() override {
    ++brought;
    visible = true;
    return Front{true, true};
  }
  std::expected<void, tooling::Error> menu(std::string_view id) override {
    if (menu_ok) return {};
    return std::unexpected(tooling::Error(tooling::ErrorKind::script, "no item " + std::string(id) + " in " + name));
  }
  std::expected<void, tooling::Error> answer_popup_menu(std::optional<std::string>) override { return {}; }
  std::expected<void, tooling::Error> answer_file_dialog(std::optional<std::string>) override { return {}; }

  struct Input {
    std::size_t kind;
    float x;
    float y;
  };
  std::string name;
  Frame where;
  bool visible = true;
  bool passes = false;
  bool floating = false;
  bool keeps_asking = false;
  bool hide_on_step = false;
  bool menu_ok = false;
  std::string element;
  Front asks;
  int steps_asked = 0;
  int left = 0;
  int brought = 0;
  std::vector<bool> keys;
  std::vector<Input> inputs;
};

struct StackFixture {
  std::vector<StackFake*> fakes;
  std::unique_ptr<Desk> desk;
  displays::VirtualDesktop screen{{{0, 0, 1440, 900, 2, 1, true}}, std::nullopt};

  explicit StackFixture(std::vector<std::unique_ptr<StackFake>> windows, std::array<float, 2> origin = {0, 0}) {
    DeskWindows owned;
    for (auto& w : windows) {
      fakes.push_back(w.get());
      owned.push_back(std::move(w));
    }
    desk = std::make_unique<Desk>(std::move(owned), origin, 2.0F);
  }
  std::expected<std::array<float, 2>, tooling::Error> send(tooling::EvKind kind, tooling::At at = tooling::at::Offset{}) {
    return desk->route(tooling::Ev{std::move(at), std::move(kind), 0.0}, 0.0, Desk::Route{&screen, 0, false});
  }
};

std::unique_ptr<StackFake> fake(std::string name, Frame where) { return std::make_unique<StackFake>(std::move(name), where); }

TEST(DeskStack, APointerPassingWindowIsNeverHitNorKeyAndAFloatingOneStaysOnTop) {
  auto lower = fake("lower", {0, 0, 200, 200});
  auto glass = fake("glass", {50, 50, 200, 200});
  glass->passes = true;
  auto palette = fake("palette", {300, 0, 100, 100});
  palette->floating = true;
  auto other = fake("other", {320, 20, 300, 300});
  StackFixture f([&] {
    std::vector<std::unique_ptr<StackFake>> v;
    v.push_back(std::move(lower));
    v.push_back(std::move(glass));
    v.push_back(std::move(palette));
    v.push_back(std::move(other));
    return v;
  }());
  // The float sorts above the later normal window; the topmost that takes the pointer is key.
  EXPECT_EQ(f.desk->order(), (std::vector<std::size_t>{0, 1, 3, 2}));
  EXPECT_EQ(f.desk->key(), 2U);

  ASSERT_TRUE(f.send(tooling::ev_kind::PrimaryDown{}, tooling::at::Point{100, 100}));
  EXPECT_EQ(f.desk->key(), 0U) << "the click on the overlap reaches the window under the glass";
  ASSERT_EQ(f.fakes[0]->inputs.size(), 1U);
  EXPECT_FLOAT_EQ(f.fakes[0]->inputs[0].x, 100);
  EXPECT_TRUE(f.fakes[1]->inputs.empty());
  EXPECT_TRUE(f.fakes[1]->keys.empty()) << "the glass is never told it is key";
  EXPECT_EQ(f.fakes[2]->keys, (std::vector<bool>{true, false}));

  // Pressing the normal window under the palette raises it, below the palette still.
  ASSERT_TRUE(f.send(tooling::ev_kind::PrimaryDown{}, tooling::at::Point{500, 200}));
  EXPECT_EQ(f.desk->order(), (std::vector<std::size_t>{1, 0, 3, 2}));
  EXPECT_EQ(f.desk->key(), 3U);
  ASSERT_TRUE(f.send(tooling::ev_kind::PrimaryDown{}, tooling::at::Point{330, 30}));
  EXPECT_EQ(f.desk->key(), 2U) << "the palette over the other window takes the press";

  // Asking to become key does nothing for the glass either.
  f.desk->front(1, Front{true, true});
  EXPECT_EQ(f.desk->key(), 2U);
}

TEST(DeskStack, MovesAndTheReleaseFollowThePressAndLocalPointsAreSnappedToPixels) {
  StackFixture f([] {
    std::vector<std::unique_ptr<StackFake>> v;
    v.push_back(fake("a", {10.3F, 20, 100, 100}));
    v.push_back(fake("b", {300, 0, 100, 100}));
    return v;
  }());
  ASSERT_TRUE(f.send(tooling::ev_kind::PrimaryDown{}, tooling::at::Point{50, 50}));
  ASSERT_TRUE(f.send(tooling::ev_kind::Move{}, tooling::at::Point{350, 50}));
  ASSERT_TRUE(f.send(tooling::ev_kind::PrimaryUp{}, tooling::at::Point{350, 50}));
  ASSERT_EQ(f.fakes[0]->inputs.size(), 3U);
  EXPECT_TRUE(f.fakes[1]->inputs.empty()) << "the drag stays with the window that took the press";
  // The window's origin lies at round(20.6) = 21 output pixels: 10.5 points.
  EXPECT_FLOAT_EQ(f.fakes[0]->inputs[0].x, 39.5F);
  EXPECT_FLOAT_EQ(f.fakes[0]->inputs[2].x, 339.5F);
  // Without a capture the next move is hit-tested: b is hovered, a told the pointer left.
  ASSERT_TRUE(f.send(tooling::ev_kind::Move{}, tooling::at::Point{350, 60}));
  EXPECT_EQ(f.fakes[1]->inputs.size(), 1U);
  EXPECT_EQ(f.fakes[0]->left, 1);
  // A target-less offset acts from the last press.
  ASSERT_TRUE(f.send(tooling::ev_kind::PrimaryDown{}, tooling::at::Offset{5, 5}));
  EXPECT_EQ(f.fakes[0]->inputs.size(), 4U);
  EXPECT_FLOAT_EQ(f.fakes[0]->inputs[3].y, 35.0F);
}

TEST(DeskStack, FocusEventsToggleTheKeyWindowOnceAndABarePressDeactivates) {
  StackFixture f([] {
    std::vector<std::unique_ptr<StackFake>> v;
    v.push_back(fake("main", {0, 0, 100, 100}));
    return v;
  }());
  StackFake& main = *f.fakes[0];
  EXPECT_EQ(main.keys, (std::vector<bool>{true}));
  ASSERT_TRUE(f.send(tooling::ev_kind::Focus{true}));
  EXPECT_EQ(main.keys.size(), 1U) << "true while active calls nothing";
  ASSERT_TRUE(f.send(tooling::ev_kind::Focus{false}));
  ASSERT_TRUE(f.send(tooling::ev_kind::Focus{true}));
  EXPECT_EQ(main.keys, (std::vector<bool>{true, false, true}));
  // Keys reach the key window of an active app only.
  ASSERT_TRUE(f.send(tooling::ev_kind::PrimaryDown{}, tooling::at::Point{500, 500}));
  EXPECT_FALSE(f.desk->active());
  EXPECT_EQ(main.keys.back(), false);
  ASSERT_TRUE(f.send(tooling::ev_kind::Key{}));
  EXPECT_TRUE(main.inputs.empty());
  ASSERT_TRUE(f.send(tooling::ev_kind::PrimaryDown{}, tooling::at::Point{50, 50}));
  ASSERT_TRUE(f.send(tooling::ev_kind::Key{}));
  EXPECT_EQ(main.inputs.size(), 2U);
  EXPECT_TRUE(f.desk->focused(0));
}

TEST(DeskStack, AHiddenKeyWindowHandsTheKeyOnInTheSameUpdate) {
  StackFixture f([] {
    std::vector<std::unique_ptr<StackFake>> v;
    v.push_back(fake("back", {0, 0, 100, 100}));
    v.push_back(fake("front", {0, 0, 100, 100}));
    return v;
  }());
  ASSERT_EQ(f.desk->key(), 1U);
  f.fakes[1]->hide_on_step = true;
  f.desk->update(f.screen, 0.5);
  EXPECT_EQ(f.desk->key(), 0U);
  EXPECT_EQ(f.fakes[0]->keys, (std::vector<bool>{true}));
  EXPECT_EQ(f.fakes[1]->keys, (std::vector<bool>{true, false}));
}

TEST(DeskStack, RequestsThatNeverSettleStopAfterEightPassesWithOneWarningAFrame) {
  StackFixture f([] {
    std::vector<std::unique_ptr<StackFake>> v;
    v.push_back(fake("a", {0, 0, 100, 100}));
    v.push_back(fake("b", {0, 0, 100, 100}));
    return v;
  }());
  f.fakes[0]->keeps_asking = true;
  ::testing::internal::CaptureStderr();
  f.desk->update(f.screen, 0.25);
  f.desk->update(f.screen, 0.25);
  f.desk->update(f.screen, 0.5);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(f.fakes[1]->steps_asked, 3 * kUpdatePasses);
  EXPECT_EQ(err,
            "kivra: windows still made requests of each other after 8 passes at t = 0.250; the rest wait a frame\n"
            "kivra: windows still made requests of each other after 8 passes at t = 0.500; the rest wait a frame\n");
}

TEST(DeskStack, AReopenRestoresOnlyWhenNoWindowIsOnScreen) {
  StackFixture f([] {
    std::vector<std::unique_ptr<StackFake>> v;
    v.push_back(fake("main", {0, 0, 100, 100}));
    return v;
  }());
  ASSERT_TRUE(f.send(tooling::ev_kind::Reopen{}));
  EXPECT_EQ(f.fakes[0]->brought, 0);
  f.fakes[0]->visible = false;
  f.desk->update(f.screen, 0);
  ASSERT_TRUE(f.send(tooling::ev_kind::Reopen{}));
  EXPECT_EQ(f.fakes[0]->brought, 1);
  EXPECT_TRUE(f.fakes[0]->visible);
  EXPECT_EQ(f.desk->key(), 0U);
}

TEST(DeskStack, EventsNoWindowCanTakeStopTheRunWithTheirMessage) {
  StackFixture f(
      [] {
        std::vector<std::unique_ptr<StackFake>> v;
        v.push_back(fake("main", {100, 100, 100, 100}));
        v.push_back(fake("side", {400, 100, 100, 100}));
        return v;
      }(),
      {50, 50});
  f.fakes[0]->element = "save";
  const auto at = f.send(tooling::ev_kind::Move{}, tooling::at::Key{"save"});
  ASSERT_TRUE(at);
  EXPECT_FLOAT_EQ((*at)[0], 55.0F) << "found in the window below the key one, in output points";
  EXPECT_EQ(f.send(tooling::ev_kind::Move{}, tooling::at::Key{"nope"}).error().message(),
            "script: no element with key nope in a visible window");
  // The key window (side) is asked first, and its error is the one shown.
  EXPECT_EQ(f.send(tooling::ev_kind::Menu{"open"}).error().message(), "script menu: no item open in side");
  f.fakes[0]->menu_ok = true;
  EXPECT_TRUE(f.send(tooling::ev_kind::Menu{"open"}));
  EXPECT_EQ(f.send(tooling::ev_kind::Shortcut{*tooling::Shortcut::from_str("Control+K")}).error().message(), "script shortcut: no chord");
}

}  // namespace
}  // namespace kivra::desktop
