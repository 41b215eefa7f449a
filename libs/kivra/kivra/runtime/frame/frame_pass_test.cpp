#include <gtest/gtest.h>

#include "kivra/el/handler_set.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/runtime/paint/paint_tracks.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/runtime/paint/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;
using testing::Recording;

// A card holding a list of two rows, the second with a label, beside a footer.
el::El tree(Recording&) {
  return el::group()
      .child(el::group()
                 .key("card")
                 .size(200, 120)
                 .bg({1, 1, 1, 1})
                 .child(el::group().key("a").size(50, 20).bg({1, 0, 0, 1}))
                 .child(el::group().key("b").size(50, 20).bg({0, 1, 0, 1}).child(
                     el::group().key("label").size(10, 10).bg({0, 0, 1, 1}))))
      .child(el::group().key("footer").size(50, 20).bg({0, 0, 0, 1}));
}

std::uint32_t at(RuntimeCore& r, std::string_view path) {
  const auto found = r.find_path(path);
  if (!found) throw std::runtime_error("no node at " + std::string(path));
  return *found;
}

TEST(FramePass, TheClockReachesTheSceneAndTimeScaleZeroStillPaints) {
  Harness<Recording> h(Recording{}, tree);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  r.advance_frame(0, 0.25);
  EXPECT_DOUBLE_EQ(r.motion().scene.time(), r.clock().scene_time) << "the scene samples motion at the runtime clock";
  const double before = r.clock().scene_time;
  test_access(r).clock().time_rate = 0.0F;
  test_access(r).paint().display.draws.clear();
  EXPECT_FALSE(r.advance_frame(0, 0.25));
  EXPECT_EQ(r.clock().scene_time, before);
  EXPECT_FALSE(r.draw_list().empty()) << "a frozen clock still paints";
  EXPECT_FALSE(r.clock().next_wake);
}

TEST(FramePass, NodesWhoseExitEndedAreSweptInTheSamePass) {
  Harness<Recording> h(Recording{}, tree);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const std::size_t before = r.arena().nodes.size();
  const types::NodeId card = r.arena().nodes[at(r, "card")].id;
  const types::NodeId label = r.arena().nodes[at(r, "card/b/label")].id;
  const types::NodeId footer = r.arena().nodes[at(r, "footer")].id;
  // The card leaves: its children are exiting with it, though only the card's phase is 2.
  test_access(r).motion().scene.hold_leaving(card);
  r.build_exit_mask();
  EXPECT_TRUE(NodeSteps::is_exiting(r, at(r, "card/b/label")));
  EXPECT_FALSE(NodeSteps::is_exiting(r, at(r, "footer")));
  test_access(r).paint().invalidate_exit_mask();
  EXPECT_TRUE(NodeSteps::is_exiting(r, at(r, "card/b/label"))) << "without the mask the walk answers";
  // Its exit ends with its children unmounted too, except the label, which is kept: the scene
  // holds it on its own, so the arena makes it a root of its own.
  test_access(r).motion().scene.unmount(label);
  test_access(r).motion().scene.insert(label, kivra_motion::scene::InsertSpec{}, false);
  test_access(r).paint().paint_scratch.caches.entries[card].hash = 5;
  test_access(r).paint().paint_scratch.caches.retained[card] = 5;
  test_access(r).motion().scene.unmount(card);
  test_access(r).motion().scene.unmount(test_access(r).arena().nodes[at(r, "card/a")].id);
  test_access(r).motion().scene.unmount(test_access(r).arena().nodes[at(r, "card/b")].id);
  r.advance_frame(0, 0.016);
  EXPECT_EQ(r.arena().nodes.size(), before - 3);
  const std::uint32_t kept = r.arena().id_index.at(label);
  EXPECT_EQ(r.arena().nodes[kept].id, label);
  EXPECT_FALSE(r.arena().nodes[kept].parented());
  EXPECT_EQ(r.arena().nodes[r.arena().id_index.at(footer)].id, footer);
  EXPECT_EQ(r.arena().nodes[r.arena().id_index.at(footer)].parent, 0U);
  EXPECT_FALSE(r.arena().id_index.contains(card));
  EXPECT_FALSE(r.paint().paint_scratch.caches.entries.contains(card)) << "a swept node's cached layer goes with it";
  EXPECT_FALSE(r.paint().paint_scratch.caches.retained.contains(card));
  EXPECT_EQ(r.commit().retained_tree.nodes.size(), r.arena().nodes.size()) << "the lists beside the arena follow it";
  EXPECT_EQ(r.arena().boxes.size(), r.arena().nodes.size());
}

TEST(FramePass, AnEmptyArenaOnlyClearsItsTables) {
  Harness<Recording> h(Recording{}, [](Recording&) { return el::group(); });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const types::NodeId root = r.arena().nodes.at(0).id;
  test_access(r).arena().nodes.clear();
  test_access(r).motion().scene.unmount(root);
  r.advance_frame(0, 0.016);
  EXPECT_TRUE(r.arena().nodes.empty());
  EXPECT_TRUE(r.arena().id_index.empty());
  r.build_exit_mask();
  EXPECT_TRUE(r.paint().exit_mask.current(r.arena().commit_count, 0)) << "an empty arena's mask is current until it is dropped";
}

TEST(FramePass, UnseenLeavingNodesGoAtOnceUnlessTheyFly) {
  struct Case {
    const char* what;
    float opacity;
    bool flying;
    bool gone;
  };
  const Case cases[] = {
      {"drawn below 1/512", 0.0015F, false, true},
      {"drawn faintly but visibly", 0.5F, false, false},
      {"flying", 0.0015F, true, false},
  };
  for (const Case& c : cases) {
    Harness<Recording> h(Recording{}, [c](Recording&) {
      return el::group().child(el::group().key("ghost").size(40, 40).bg({1, 0, 0, 1}).opacity(c.opacity));
    });
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    test_access(r).presence().unseen_presence = true;
    const types::NodeId ghost = r.arena().nodes[at(r, "ghost")].id;
    if (c.flying) test_access(r).flight().flights.push_back({ghost, {}});
    test_access(r).motion().scene.hold_leaving(ghost);
    r.advance_frame(0, 0.016);
    EXPECT_EQ(!r.arena().id_index.contains(ghost), c.gone) << c.what;
  }
  // A node culled off screen is unseen too, and nothing goes while unseen presence is off.
  Harness<Recording> h(Recording{}, [](Recording&) {
    return el::group().child(el::group().key("far").size(40, 40).offset(5000, 0).bg({1, 0, 0, 1}));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const types::NodeId far = r.arena().nodes[at(r, "far")].id;
  test_access(r).motion().scene.hold_leaving(far);
  r.advance_frame(0, 0.016);
  EXPECT_TRUE(r.arena().id_index.contains(far));
  test_access(r).presence().unseen_presence = true;
  r.advance_frame(0, 0.016);
  EXPECT_FALSE(r.arena().id_index.contains(far));
}

TEST(ExitMask, TheHoverDelayFilterDecidesByTheFirstNodeThatIsThere) {
  const auto delayed = [](float in) {
    el::handler_set::Handlers handlers;
    handlers.rare_mut().hover_in_delay = in;
    return handlers;
  };
  Harness<Recording> h(Recording{}, [&](Recording&) {
    el::El quick = el::group().key("quick").size(10, 10);
    quick.handlers_mut() = delayed(0.0F);
    el::El slow = el::group().key("slow").size(10, 10);
    slow.handlers_mut() = delayed(0.5F);
    el::El leaving = el::group().key("leaving").size(10, 10);
    leaving.handlers_mut() = delayed(0.5F);
    return el::group().child(quick).child(slow).child(leaving);
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  test_access(r).motion().scene.hold_leaving(test_access(r).arena().nodes[at(r, "leaving")].id);
  const std::vector<std::string> paths{"leaving", "quick", "slow", "none"};
  std::vector<std::string> out;
  PaintSteps::hover_delay_filter(r, paths, out);
  EXPECT_EQ(out, std::vector<std::string>{"slow"});
  // A commit makes the mask stale: the walk answers until the next frame builds it again.
  r.build_exit_mask();
  ++test_access(r).arena().commit_count;
  EXPECT_FALSE(r.paint().exit_mask.current(r.arena().commit_count, r.arena().nodes.size()));
  EXPECT_TRUE(NodeSteps::is_exiting(r, at(r, "leaving")));
}

TEST(PaintTracks, LastBuildFindsThroughTheCursorAndBuildsItsTableOnlyOnceTheOrderChanged) {
  std::vector<types::Node> previous(4);
  for (std::uint64_t i = 0; i < 4; ++i) previous[i].id = types::NodeId{10 + i};
  previous[3].id = types::NodeId{11};  // a repeated id
  {
    paint_tracks::LastBuild same;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(same.find(previous, 4, previous[i].id), i);
    EXPECT_EQ(same.find(previous, 4, types::NodeId{11}), 3U) << "a cursor hit answers the cursor's place";
    EXPECT_FALSE(same.table_built()) << "a tree in the old order never builds the table";
  }
  // A miss answers as the table would, by a walk at first and through the table once misses
  // keep coming.
  for (const int walks : {0, 8}) {
    paint_tracks::LastBuild moved;
    for (int k = 0; k < walks; ++k) EXPECT_EQ(moved.find(previous, 4, types::NodeId{98}), std::nullopt);
    EXPECT_FALSE(moved.table_built()) << walks;
    EXPECT_EQ(moved.find(previous, 4, types::NodeId{99}), std::nullopt) << "a new first node";
    EXPECT_EQ(moved.table_built(), walks == 8);
    EXPECT_EQ(moved.find(previous, 4, types::NodeId{10}), 0U);
    EXPECT_EQ(moved.find(previous, 4, types::NodeId{11}), 1U) << "the cursor resumes after a hit";
    EXPECT_EQ(moved.find(previous, 4, types::NodeId{13}), std::nullopt);
    paint_tracks::LastBuild repeated;
    for (int k = 0; k < walks; ++k) EXPECT_EQ(repeated.find(previous, 4, types::NodeId{98}), std::nullopt);
    EXPECT_EQ(repeated.find(previous, 4, types::NodeId{11}), 3U) << walks << ": a miss answers the last place";
    EXPECT_EQ(repeated.find(previous, 4, types::NodeId{10}), 0U) << walks << ": found before the cursor";
  }
}

TEST(PaintTracks, ReadyFromRest) {
  kivra_motion::scene::Scene scene;
  const types::NodeId id{5};
  EXPECT_FALSE(paint_tracks::ready_from_rest(scene, id, 73, 0, 0, 0));
  const auto scalar = [&](std::uint16_t channel) { return scene.store.current<float>(id, kivra_motion::props::PropId{channel}); };
  EXPECT_FALSE(scalar(73)) << "nothing to animate sets nothing";
  EXPECT_TRUE(paint_tracks::ready_from_rest(scene, id, 73, 0, 0, 1));
  EXPECT_EQ(scalar(73), 0.0F);
  scene.store.set(id, kivra_motion::props::PropId{74}, 0, 0.3F);
  scene.store.animate(id, kivra_motion::props::PropId{74}, 0, 1.0F, kivra_motion::scene::spring_spec(0.5F, 0.0F));
  EXPECT_TRUE(paint_tracks::ready_from_rest(scene, id, 74, 0, 0, 0));
  EXPECT_EQ(scalar(74), 0.3F) << "a running track is retargeted, not reset";
  // A property that an animation left away from rest goes back from there: the way back to rest
  // animates, and the way to where it already is does not.
  scene.store.set(id, kivra_motion::props::PropId{79}, 0, 0.9F);
  EXPECT_FALSE(paint_tracks::ready_from_rest(scene, id, 79, 0, 1, 0.9F));
  EXPECT_TRUE(paint_tracks::ready_from_rest(scene, id, 79, 0, 1, 1));
  EXPECT_EQ(scalar(79), 0.9F) << "not reset to rest";
}

}  // namespace
}  // namespace kivra::runtime
