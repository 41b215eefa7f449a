#include <gtest/gtest.h>

#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/tooling/interaction.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;
using testing::Recording;

el::handler_kinds::Action recording_press() {
  return el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>([](states::States& s, el::tx::Tx&) {
    s.get<Recording>().lines.push_back("press");
  });
}

// A 400 x 300 window: a keyed panel of `panel_height` holding a small keyed group with a button.
el::El panel_window(float panel_height) {
  return el::group()
      .column()
      .child(el::group()
                 .key("panel")
                 .size(400, panel_height)
                 .child(el::group().key("small").size(50, 20).child(el::text("Go").key("button").on_press(recording_press()))));
}

std::string route_of_press(float width, float height, float panel_height) {
  Harness<Recording> h(Recording{}, [panel_height](Recording&) { return panel_window(panel_height); }, width, height);
  h.advance(0.0);
  auto tracker = std::make_shared<tooling::interaction::Tracker>();
  h.runtime().tracker = tracker;
  h.runtime().actions.push(action::Action::make<action::Kind::press>(action::Target{"panel/small/button"}));
  h.advance(0.01);
  if (tracker->noted_actions.size() != 1) return "not noted";
  const auto& d = tracker->noted_actions[0].descriptor;
  EXPECT_EQ(*d.control.text, "panel/small/button");
  EXPECT_EQ(d.kind, "on_press");
  EXPECT_EQ(d.category, 3);
  return *d.route.text;
}

TEST(RunAction, APressIsRoutedToTheNearestKeyedNodeCoveringHalfTheWindow) {
  struct Case {
    const char* name;
    float width;
    float height;
    float panel_height;
    const char* route;
  };
  const Case cases[] = {
      {"a panel over more than half", 400, 300, 200, "panel"},
      {"exactly half qualifies", 400, 300, 150, "panel"},
      {"a smaller panel is passed over", 400, 300, 100, "root"},
      {"a window of no size: at least one square point", 0, 0, 100, "panel/small/button"},
  };
  for (const Case& c : cases) EXPECT_EQ(route_of_press(c.width, c.height, c.panel_height), c.route) << c.name;
}

TEST(RunAction, UnchangedAndUntrackedActionsNoteNothingAndTracingOffSeesNothing) {
  Harness<Recording> h(Recording{}, [](Recording&) {
    return el::group().child(el::text("Idle").key("idle")).child(el::text("Go").key("go").on_press(recording_press()));
  });
  h.advance(0.0);
  auto tracker = std::make_shared<tooling::interaction::Tracker>();
  h.runtime().tracker = tracker;
  // A press on an element without a press handler changes nothing.
  h.runtime().actions.push(action::Action::make<action::Kind::press>(action::Target{"idle"}));
  h.runtime().actions.push(action::Action::make<action::Kind::focus_press>(action::FocusKey{"idle"}));
  h.advance(0.01);
  EXPECT_TRUE(tracker->noted_actions.empty());
  EXPECT_EQ(tracker->frames_begun, 1U);

  h.runtime().tracker = nullptr;
  const auto names_before = tracker->names.fixed("window");
  h.runtime().actions.push(action::Action::make<action::Kind::press>(action::Target{"go"}));
  h.advance(0.01);
  EXPECT_EQ(h.state().lines, (std::vector<std::string>{"press"})) << "the press still runs";
  EXPECT_EQ(tracker->frames_begun, 1U) << "with tracing off the tracker sees nothing";
  EXPECT_TRUE(tracker->noted_actions.empty());
  EXPECT_EQ(tracker->names.fixed("window"), names_before) << "equal names share one string";
}

}  // namespace
}  // namespace kivra::runtime
