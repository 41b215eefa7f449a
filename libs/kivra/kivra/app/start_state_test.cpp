#include <gtest/gtest.h>

#include "kivra/app/app.hpp"

namespace kivra::app {
namespace {

struct StartCounter {
  int value = 0;
};

int start_constructions = 0;

MainWindow start_state_window() {
  MainWindow description;
  description.title = "start state";
  description.initial_state = [] {
    ++start_constructions;
    return SceneState::of(StartCounter{1});
  };
  return description;
}

std::vector<playground::NamedScene<SceneState>> start_state_scenes() {
  return {{"a", [](SceneState& s) { s.states().get<StartCounter>().value = 10; }},
          {"b", [](SceneState& s) { s.states().get<StartCounter>().value = 20; }}};
}

TEST(AppStartState, TheMakerOrTheConstructorThenTheNamedScene) {
  start_constructions = 0;
  auto plain = App(start_state_window()).scenes(start_state_scenes()).start_state(std::nullopt);
  EXPECT_EQ(plain.state.states().get<StartCounter>().value, 1);
  EXPECT_EQ(start_constructions, 1);
  EXPECT_EQ(plain.definition.title, "start state");

  auto scened = App(start_state_window()).scenes(start_state_scenes()).start_state(std::string("b"));
  EXPECT_EQ(scened.state.states().get<StartCounter>().value, 20);

  // With a maker the constructor is never called.
  start_constructions = 0;
  int made = 0;
  auto from_maker = App(start_state_window())
                        .state_maker([&] {
                          ++made;
                          return SceneState::of(StartCounter{5});
                        })
                        .start_state(std::nullopt);
  EXPECT_EQ(from_maker.state.states().get<StartCounter>().value, 5);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(start_constructions, 0);

  // A fresh process for the refusal: threads left by earlier suites would add the leak checker's
  // warnings to what it prints.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT((void)App(start_state_window()).scenes(start_state_scenes()).start_state(std::string("nope")),
              ::testing::ExitedWithCode(2), "^no scene \"nope\"; scenes: a, b\n$");
}

}  // namespace
}  // namespace kivra::app
