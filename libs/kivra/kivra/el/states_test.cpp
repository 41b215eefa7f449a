#include "kivra/el/states.hpp"

#include <gtest/gtest.h>

#include "kivra/el/handler_kinds.hpp"
#include "kivra/el/tx.hpp"

#include <memory>
#include <string>

namespace kivra::states {
namespace {

struct Scene {
  int value = 0;
};

TEST(States, ACopiedHandleReachesTheSameState) {
  Scene scene{4};
  States handle(scene);
  States copy = handle;
  const States& kept = copy;
  States again(kept);
  again.get<Scene>().value = 9;
  EXPECT_EQ(scene.value, 9);
}

struct Stage {
  int frames = 0;
};
struct Playground {
  int opened = 0;
};

TEST(States, TheFillingRulesChooseWhatHandlersReach) {
  Scene scene{1};
  Scene override_copy{2};
  Stage stage{3};
  Playground playground{4};
  struct Row {
    const char* name;
    bool attached;
    bool open;
    bool with_override;
    bool with_stage;
    int scene_value;  // what a scene handler reaches; 0: it gets nothing
    int stage_frames;
    bool reaches_playground;
  };
  const Row rows[] = {
      {"no playground", false, false, false, false, 1, 0, false},
      {"attached but closed", true, false, true, true, 1, 0, true},
      {"open with an override", true, true, true, true, 2, 0, true},
      {"open on a story's stage", true, true, false, true, 0, 3, true},
      {"open without stage", true, true, false, false, 1, 0, true},
  };
  for (const Row& row : rows) {
    PlaygroundStates pg{AnyMut::of(playground), row.open, std::nullopt, std::nullopt};
    if (row.with_override) pg.override_app = AnyMut::of(override_copy);
    if (row.with_stage) pg.stage = AnyMut::of(stage);
    const States states = fill(AnyMut::of(scene), row.attached ? &pg : nullptr);
    Scene* got = states.try_get<Scene>();
    EXPECT_EQ(got ? got->value : 0, row.scene_value) << row.name;
    Stage* got_stage = states.try_get<Stage>();
    EXPECT_EQ(got_stage ? got_stage->frames : 0, row.stage_frames) << row.name;
    EXPECT_EQ(states.try_get<Playground>() != nullptr, row.reaches_playground) << row.name;
  }
}

TEST(StatesDeath, AHandlerForAnotherStateTypeStops) {
  Scene scene;
  Stage stage;
  Playground playground;
  PlaygroundStates pg{AnyMut::of(playground), true, std::nullopt, AnyMut::of(stage)};
  const States staged = fill(AnyMut::of(scene), &pg);
  EXPECT_DEATH(staged.get<Scene>(), "handler registered for a different state type than the app's");
  const States plain(scene);
  EXPECT_DEATH(plain.get<Playground>(), "handler registered for a different state type than the app's");
  EXPECT_DEATH(plain.as_ref().get<Stage>(), "handler registered for a different state type than the app's");
}

TEST(States, AOneShotAnswerRunsOnceFromEitherPlace) {
  Scene scene;
  States states(scene);
  using Answer = el::handler_kinds::OneShot<void(States&, int)>;
  Answer first([](States& s, int n) { s.get<Scene>().value += n; });
  const Answer second = first;
  EXPECT_TRUE(second.deliver(states, 5));
  EXPECT_FALSE(first.deliver(states, 7));
  EXPECT_FALSE(first.pending());
  EXPECT_EQ(scene.value, 5);
}

// Bodies written as free functions of the scene's state, as the views write them.
void add_press(Scene& scene, el::tx::Tx&, int step) { scene.value += step; }
bool take_pair(Scene& scene, float x, float y, el::tx::Tx&) {
  scene.value = static_cast<int>(x * 10 + y);
  return x > y;
}
int read_scene(const Scene& scene) { return scene.value; }

TEST(StatesWrap, AWrappedBodyGetsTheStateTheShapesArgumentsAndThenTheBoundValues) {
  Scene scene{1};
  States states(scene);
  el::tx::Tx tx;
  const el::handler_kinds::Action press = wrap<Scene>(add_press, 4);
  (*press)(states, tx);
  (*press)(states, tx);
  EXPECT_EQ(scene.value, 9) << "one handler, called twice, adds its bound step twice";

  const el::handler_kinds::Pair pair = wrap<Scene>(take_pair);
  EXPECT_TRUE((*pair)(states, 3.0F, 2.0F, tx));
  EXPECT_EQ(scene.value, 32);

  std::string seen;
  const el::handler_kinds::Flag flag =
      wrap<Scene>([&seen](Scene& s, bool on, const std::string& name) {
        seen = name + (on ? " on" : " off");
        s.value = on ? 1 : 0;
      },
                  std::string("switch"));
  (*flag)(states, true);
  EXPECT_EQ(seen, "switch on");
  EXPECT_EQ(scene.value, 1);

  const std::shared_ptr<const std::function<int(const StatesRef&)>> provider = wrap<Scene>(read_scene);
  EXPECT_EQ((*provider)(states.as_ref()), 1) << "the read-only shape reaches the state too";
}

TEST(StatesWrap, AWrappedOneShotRunsOnceWithItsBoundValueMovedIn) {
  Scene scene;
  States states(scene);
  auto owned = std::make_unique<int>(6);
  using Answer = el::handler_kinds::OneShot<void(States&, int)>;
  const Answer answer = wrap_once<Scene>(
      [](Scene& s, int n, std::unique_ptr<int> held) { s.value += n * *held; }, std::move(owned));
  EXPECT_TRUE(answer.deliver(states, 2));
  EXPECT_FALSE(answer.deliver(states, 2));
  EXPECT_EQ(scene.value, 12);
}

TEST(StatesWrapDeath, AWrappedBodyForAnotherStateTypeStops) {
  Stage stage;
  States states(stage);
  el::tx::Tx tx;
  const el::handler_kinds::Action press = wrap<Scene>(add_press, 1);
  EXPECT_DEATH((*press)(states, tx), "handler registered for a different state type than the app's");
}

}  // namespace
}  // namespace kivra::states
