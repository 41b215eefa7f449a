// The request step over the demo: opening, toggling, open-at with variants, showing scenes and
// stories, replaying, group toggling, stages and the targets handlers get.

#include <gtest/gtest.h>

#include "kivra/playground/demo_test.hpp"
#include "kivra/playground/playground.hpp"
#include "kivra/playground/tree.hpp"

namespace kivra::playground {
namespace {

struct Requests : ::testing::Test {
  demo::App real;
  std::shared_ptr<demo::Made> made = std::make_shared<demo::Made>();
  std::unique_ptr<Playground> pg = demo::make(real, made);
  el::tx::Tx tx;

  bool step(std::vector<Request> requests, double now = 0) {
    for (auto& r : requests) pg->pending.push_back(std::move(r));
    return pg->step(tx, now);
  }
  // Runs the stage's frame at `now`.
  bool frame(double now) {
    el::tx::Tx frame_tx;
    return pg->step_stage(frame_tx, now);
  }
  demo::Card& card(std::uint32_t id) {
    return *static_cast<demo::Card*>(pg->stories[id - pg->scene_count].any->state_mut(*pg->story_stages[id - pg->scene_count]).data);
  }
  demo::App& scene_state() { return pg->scene_stage->state.states().get<demo::App>(); }
};

TEST_F(Requests, OpenTwiceOpensOnceAndToggleTwiceClosesWithTheFilterAndVariantsReset) {
  EXPECT_FALSE(step({}));
  EXPECT_TRUE(step({Request::open(), Request::open()}));
  EXPECT_TRUE(pg->open);
  EXPECT_EQ(pg->generation, 1U) << "the second opening shows nothing";

  pg->filter.set_text("general");
  pg->set_widths(300, 300);
  pg->collapsed = {"Controls"};
  step({Request::of(Request::Variant, 1), Request::of(Request::Size, 2), Request::with_flag(Request::Dark, true)});
  ASSERT_EQ(pg->variant_of[2], 1U);
  step({Request::of(Request::Toggle), Request::of(Request::Toggle)});
  EXPECT_TRUE(pg->open) << "closed, then open again";
  step({Request::of(Request::Toggle)});
  EXPECT_FALSE(pg->open);
  EXPECT_EQ(pg->filter.text(), "");
  EXPECT_EQ(pg->variant_of[2], 0U);
  EXPECT_EQ(pg->sidebar_w, 300);
  EXPECT_EQ(pg->size, 2U);
  EXPECT_EQ(pg->dark, true);
  EXPECT_EQ(pg->collapsed, std::vector<std::string>{"Controls"});
  EXPECT_EQ(pg->current, 2U);
  EXPECT_FALSE(pg->scene_stage || pg->story_stages[0]) << "every stage dropped";
  EXPECT_EQ(pg->generation, 3U) << "one per show: the opening, the variant's replay, the reopening";
}

TEST_F(Requests, OpenAtChoosesTheVariantByNumberOrName) {
  step({Request::open_at("settings", "2")});
  EXPECT_TRUE(pg->open);
  EXPECT_EQ(pg->current, 2U);
  EXPECT_EQ(pg->variant_of[2], 1U);
  EXPECT_EQ(card(2).variant, "Dark");
  EXPECT_EQ(card(2).made, 1);
  EXPECT_TRUE(frame(0));
  EXPECT_EQ(card(2).steps, std::vector<double>{0.0}) << "the \"r\" was delivered to the fresh stage";

  ::testing::internal::CaptureStderr();
  step({Request::open_at("settings", "0")});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kivra: Tx::open_playground_at: no variant \"0\" of \"Window/General/Settings\"; it has: Light, Dark, Compact\n");
  EXPECT_EQ(pg->variant_of[2], 1U) << "the old variant";
  EXPECT_EQ(card(2).made, 1) << "the stage kept";

  step({Request::open_at("settings", "+3")});
  EXPECT_EQ(card(2).variant, "Compact");
  step({Request::open_at("Window/General/Settings", "dark")});
  EXPECT_EQ(card(2).variant, "Dark");

  step({Request::of(Request::Select, 4)});
  ::testing::internal::CaptureStderr();
  step({Request::open_at("nope", std::nullopt)});
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with(
      "kivra: Tx::open_playground_at: no story \"nope\" in the playground; it has: Window/General/Settings, "
      "Window/General/Shortcut, Window/Live, Controls/Buttons/Primary, Settings, HUD, About\n"));
  EXPECT_EQ(pg->current, 4U) << "open: nothing changes";
  EXPECT_EQ(pg->apply_open_at(std::string("About"), std::string("1")).error(), "\"About\" has no variants");
  EXPECT_EQ(pg->apply_open_at(std::string("settings"), std::string("3x")).error(),
            "no variant \"3x\" of \"Window/General/Settings\"; it has: Light, Dark, Compact");
}

TEST_F(Requests, EveryShowOfASceneBuildsAFreshStageAndStoriesKeepTheirs) {
  step({Request::open(), Request::of(Request::Select, 0)});
  EXPECT_EQ(made->apps, 1);
  EXPECT_EQ(scene_state().scene, "Settings");
  frame(0);
  EXPECT_EQ(scene_state().log, std::vector<std::string>{"r"});
  step({Request::of(Request::Select, 0)});
  EXPECT_EQ(made->apps, 2) << "a second stage state";
  EXPECT_TRUE(scene_state().log.empty());
  frame(0);
  EXPECT_EQ(scene_state().log, std::vector<std::string>{"r"}) << "followed by its own \"r\"";
  EXPECT_EQ(real.log.size(), 0U) << "nothing reached the real state";

  // A story left mid-script and shown again keeps its stage with the script stopped.
  step({Request::of(Request::Select, 2), Request::of(Request::Replay)}, 10);
  frame(10);
  frame(11);
  EXPECT_EQ(card(2).steps, (std::vector<double>{10, 11}));
  step({Request::of(Request::Select, 3)}, 11.5);
  step({Request::of(Request::Select, 2)}, 12);
  EXPECT_FALSE(pg->stage_wants_frame()) << "no pending step, no second \"r\"";
  frame(20);
  EXPECT_EQ(card(2).steps, (std::vector<double>{10, 11}));
  const std::uint32_t before = pg->generation;
  step({Request::of(Request::Replay)}, 30);
  frame(30);
  EXPECT_EQ(card(2).steps, std::vector<double>{30}) << "Replay starts it afresh";
  EXPECT_EQ(card(2).made, 3) << "built at the opening, at the first replay and now";
  EXPECT_EQ(pg->generation, before + 1);
}

TEST_F(Requests, TriggersAndKeysGoToTheCurrentStage) {
  step({Request::open(), Request::of(Request::Select, 0), Request::of(Request::Trigger, U's')});
  frame(0);
  EXPECT_EQ(scene_state().log, (std::vector<std::string>{"r", "s"}));
  step({Request::of(Request::Select, 4), Request::of(Request::Trigger, U'j'), Request::of(Request::Trigger, U'j'),
        Request::of(Request::Trigger, U'x')});
  frame(0);
  EXPECT_EQ(card(4).counter, 2) << "two copies of the key's action, an unknown key nothing";
  step({Request::of(Request::Close), Request::of(Request::Trigger, U'j')});
  EXPECT_FALSE(pg->story_stages[2]) << "closed: nothing delivered, no stage";
}

TEST_F(Requests, HandlersActOnTheStageWhileOpen) {
  const auto real_ref = states::AnyMut::of(real);
  EXPECT_EQ(handler_target(*pg, real_ref).first.data, &real) << "closed";
  EXPECT_EQ(handler_target(*pg, real_ref).second.data, pg.get());
  step({Request::open(), Request::of(Request::Select, 0)});
  EXPECT_EQ(handler_target(*pg, real_ref).first.data, &scene_state()) << "the scene stage";
  step({Request::of(Request::Select, 6)});
  EXPECT_EQ(handler_target(*pg, real_ref).first.data, &card(6)) << "the story stage";
  step({Request::of(Request::Select, 5)});
  EXPECT_EQ(handler_target(*pg, real_ref).first.data, &real) << "a page has no stage";
  real.counter = 7;
  step({Request::of(Request::Select, 6)});
  EXPECT_EQ(card(6).variant, "live") << "derived from the real state when first built";
}

TEST_F(Requests, CollapseTogglesAndSavesOnceButNotUnderAFilter) {
  pg->collapsed = {"Controls"};
  step({Request::group(Request::Collapse, "Controls", kToggle)});
  EXPECT_TRUE(pg->collapsed.empty());
  EXPECT_EQ(made->saved.size(), 1U);
  pg->filter.set_text("x");
  step({Request::group(Request::Collapse, "Controls", kToggle)});
  EXPECT_TRUE(pg->collapsed.empty());
  EXPECT_EQ(made->saved.size(), 1U);
}

TEST(RequestsLeaving, TheLeaveHookRunsWhenTheStoryIsLeftReplayedOrClosed) {
  auto left = std::make_shared<int>(0);
  PlaygroundSpec s;
  s.add(Story<demo::Card>::make("A/Hud", [] { return demo::Card{}; }).with_leave([left](demo::Card&) { ++*left; }));
  s.add(Story<demo::Card>::make("A/Other", [] { return demo::Card{}; }));
  auto pg = Playground::make(std::move(s), {}, false);
  el::tx::Tx tx;
  const auto step = [&](Request r) {
    pg->pending.push_back(std::move(r));
    (void)pg->step(tx, 0);
  };
  step(Request::open());
  EXPECT_EQ(*left, 0);
  step(Request::of(Request::Select, 1));
  EXPECT_EQ(*left, 1) << "another entry";
  step(Request::of(Request::Select, 0));
  step(Request::of(Request::Replay));
  EXPECT_EQ(*left, 2) << "a replay";
  step(Request::of(Request::Close));
  EXPECT_EQ(*left, 3) << "closing";
}

TEST_F(Requests, AForeignStageStops) {
  step({Request::open()});
  const AnyStory* settings = pg->stories[0].any.get();
  AnyStage other(nullptr);
  EXPECT_DEATH(settings->cancel(other), "a story's stage is its own");
}

TEST(PlaygroundForARun, InstalledUnderItsFlagTheGateAndTheOption) {
  auto made = std::make_shared<demo::Made>();
  const auto install = [&](bool enabled, bool desktop, bool asked, std::optional<std::string> story,
                           std::optional<std::string> variant, std::unique_ptr<Playground>& out) {
    auto s = demo::spec(made);
    s.enabled = enabled;
    return open_for_run(out, std::move(s), demo::window(made), desktop, asked, story, variant);
  };
  ::unsetenv("KIVRA_PLAYGROUND");
  std::unique_ptr<Playground> pg;
  ASSERT_TRUE(install(false, true, true, std::nullopt, std::nullopt, pg));
  EXPECT_EQ(pg, nullptr) << "not enabled";
  ASSERT_TRUE(install(true, false, false, std::nullopt, std::nullopt, pg));
  EXPECT_EQ(pg, nullptr) << "a tooling run without --playground";
  ASSERT_TRUE(install(true, true, false, std::nullopt, std::nullopt, pg));
  ASSERT_NE(pg, nullptr) << "the desktop window";
  EXPECT_TRUE(pg->pending.empty());

  ::setenv("KIVRA_PLAYGROUND", "0", 1);
  std::unique_ptr<Playground> hidden;
  ASSERT_TRUE(install(true, true, false, std::nullopt, std::nullopt, hidden));
  EXPECT_EQ(hidden, nullptr);
  ASSERT_TRUE(install(true, false, true, std::nullopt, std::nullopt, hidden));
  EXPECT_NE(hidden, nullptr) << "--playground does not ask the gate";
  ::unsetenv("KIVRA_PLAYGROUND");

  std::unique_ptr<Playground> run;
  ASSERT_TRUE(install(true, false, true, std::nullopt, std::nullopt, run));
  ASSERT_EQ(run->pending, std::vector<Request>{Request::open()});
  el::tx::Tx tx;
  (void)run->step(tx, 0);
  EXPECT_TRUE(run->open);
  EXPECT_EQ(run->current, 2U) << "the first entry of the display order";

  std::unique_ptr<Playground> bad;
  EXPECT_EQ(install(true, false, true, std::string("nope"), std::nullopt, bad).error(),
            "no story \"nope\" in the playground; it has: Window/General/Settings, Window/General/Shortcut, Window/Live, "
            "Controls/Buttons/Primary, Settings, HUD, About");
  EXPECT_EQ(install(true, false, true, std::nullopt, std::string("3x"), bad).error(),
            "no variant \"3x\" of \"Window/General/Settings\"; it has: Light, Dark, Compact");
  EXPECT_EQ(install(true, false, true, std::string("About"), std::string("1"), bad).error(), "\"About\" has no variants");
  EXPECT_EQ(bad, nullptr);
}

}  // namespace
}  // namespace kivra::playground
