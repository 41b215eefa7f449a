// The build context a view gets, its nested contexts, and the playground's focus hooks.

#include <gtest/gtest.h>

#include "kivra/edit/keys.hpp"
#include "kivra/runtime/rebuild/cx.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/runtime/frame/steps.hpp"
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

TEST(BuildContext, AChildFoldsBackItsFlagsAndTheReadsItAdded) {
  cx::Cx parent;
  parent.scale = 2.0F;
  parent.raised = true;
  (void)parent.read_layout("shared");
  cx::Cx quiet = parent.child();
  EXPECT_EQ(quiet.scale, 2.0F);
  quiet.raised = false;
  parent.merge_child(std::move(quiet));
  EXPECT_EQ(parent.reads.size(), 1U) << "a child that read nothing adds nothing";
  EXPECT_TRUE(parent.raised) << "the parent's raised flag stays";

  cx::Cx child = parent.child();
  (void)child.read_layout("shared");
  (void)child.read_layout("own");
  child.reduce_motion = true;
  child.out_a = 5.0F;
  child.out_b = 7.0F;
  parent.raised = false;
  child.raised = true;
  parent.merge_child(std::move(child));
  ASSERT_EQ(parent.reads.size(), 2U) << "a read both made is held once";
  EXPECT_EQ(parent.reads[0].key, "shared");
  EXPECT_EQ(parent.reads[1].key, "own");
  EXPECT_TRUE(parent.reduce_motion);
  EXPECT_EQ(parent.out_b, 7.0F);
  EXPECT_EQ(parent.out_a, 0.0F) << "out value A stays with the child";
  EXPECT_TRUE(parent.raised);
}

struct Seen {
  float scale = 0.0F;
  bool reduce_motion = false;
};

TEST(BuildContext, AViewMayTakeItsContextBesideItsState) {
  Config config;
  config.pixel_scale = 2.0F;
  Runtime<Seen> r(Seen{}, std::move(config), [](Seen& s, cx::Cx& cx) {
    s.scale = cx.scale;
    s.reduce_motion = cx.reduce_motion_initial;
    return el::group().size(100, 100);
  });
  r.set_reduced_motion(true);
  testing::HarnessCore h(r);
  h.advance(0.0);
  EXPECT_EQ(r.state().scale, 2.0F);
  EXPECT_TRUE(r.state().reduce_motion);
}

struct Panels {};

// A stage holding the side panel with a button, a second stage with its own button, and a
// button outside both.
el::El panels_view(Panels&) {
  return el::group()
      .size(400, 300)
      .child(el::group().key("playground-stage-1").size(200, 100).child(
          el::group().key("playground-side").size(100, 100).child(el::group().key("knob").size(20, 20).focusable())))
      .child(el::group().key("playground-stage-2").size(100, 100).child(el::group().key("act").size(20, 20).focusable()))
      .child(el::group().key("outside").size(20, 20).focusable());
}

struct PanelsWindow {
  testing::Harness<Panels> h{Panels{}, panels_view};
  PanelsWindow() {
    h.advance(0.0);
    h.runtime().install_playground(std::make_unique<playground::Playground>());
    // Not offered: the window shows the view alone, whose panels stand in for the playground's.
    h.runtime().tooling().playground->offered = false;
  }
  RuntimeCore& r() { return h.runtime(); }
  playground::Playground& pg() { return *h.runtime().tooling().playground; }
  playground::Panel focus_on(const char* path) {
    test_access(r()).focus().focused_path = path;
    KeySteps::sync_playground_focus(r());
    return pg().panel;
  }
};

TEST(PlaygroundFocus, TheSidePanelHoldsTheFocusEvenInsideAStage) {
  PanelsWindow w;
  EXPECT_EQ(w.focus_on("playground-stage-1/playground-side/knob"), playground::Panel::side);
  EXPECT_EQ(w.focus_on("playground-stage-2/act"), playground::Panel::stage);
  EXPECT_EQ(w.focus_on("outside"), playground::Panel::list);
  EXPECT_EQ(w.pg().focus_path, "outside") << "the focus is remembered";
  EXPECT_FALSE(w.pg().remember_focus("outside")) << "the same path again changes nothing";
  EXPECT_TRUE(w.pg().remember_focus(std::nullopt));
  EXPECT_FALSE(w.pg().remember_focus(std::nullopt));
  EXPECT_EQ(KeySteps::playground_side_focusables(w.r(), 0, static_cast<std::uint32_t>(w.r().arena().nodes.size())),
            (std::vector<std::string>{"playground-stage-1/playground-side/knob"}));
  EXPECT_TRUE(KeySteps::playground_side_focusables(w.r(), 0, 0).empty());
}

// A press that focuses inside a stage leaves the region to the rebuilds that follow; focus
// moved by other means is placed again.
TEST(PlaygroundFocus, FocusSetByAPressKeepsItsRegionAcrossARebuild) {
  PanelsWindow w;
  EXPECT_EQ(w.focus_on("outside"), playground::Panel::list);
  el::tx::Tx tx = w.r().new_tx();
  (void)FrameSteps::dispatch_to_handlers(w.r(), action::Action::make<action::Kind::focus_press>(action::FocusKey{"playground-stage-2/act"}), tx);
  ASSERT_EQ(w.r().focus().focused_path, "playground-stage-2/act");
  w.r().request_rebuild();
  w.h.advance(1.0 / 60);
  EXPECT_EQ(w.pg().panel, playground::Panel::list) << "the press kept the region";
  w.r().set_focus("playground-stage-1/playground-side/knob", true);
  w.r().request_rebuild();
  w.h.advance(1.0 / 60);
  EXPECT_EQ(w.pg().panel, playground::Panel::side) << "the keyboard's focus is placed";
}

TEST(PlaygroundFocus, RoutingIntoTheStageGivesBackAFocusItLiftedAndIsPlainWhenClosed) {
  auto key = std::make_shared<edit::keys::KeyEvent>();
  key->key = "x";
  key->value.text = "x";
  PanelsWindow w;
  w.focus_on("outside");
  el::tx::Tx closed = w.r().new_tx();
  (void)KeySteps::route_key_in_playground(w.r(), *key, false, closed);
  EXPECT_EQ(w.r().focus().focused_path, "outside") << "closed: plain routing";

  w.pg().open = true;
  el::tx::Tx tx = w.r().new_tx();
  (void)KeySteps::route_key_in_playground(w.r(), *key, false, tx);
  EXPECT_EQ(w.r().focus().focused_path, "outside") << "a key that moved no focus leaves it where it was";
  EXPECT_EQ(w.pg().focus_path, "outside");
  EXPECT_EQ(w.pg().panel, playground::Panel::list) << "the region before the routing";
  EXPECT_FALSE(w.pg().stage_routing);
}

}  // namespace
}  // namespace kivra::runtime
