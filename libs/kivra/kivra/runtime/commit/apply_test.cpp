#include <gtest/gtest.h>

#include "kivra/el/handler_set.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;

struct Rows {
  std::vector<std::string> keys{"a", "b", "c"};
  float tall = 20.0F;
};

el::El apply_rows_view(Rows& rows) {
  el::El list = el::group().key("list").column();
  for (const std::string& k : rows.keys) std::move(list).child(el::group().key(k).h(rows.tall).bg({0, 0, 1, 1}));
  return el::group().column().child(std::move(list));
}

void apply_rebuild(Harness<Rows>& h, std::function<void(Rows&)> change) {
  h.runtime().run_with_tx([change = std::move(change)](states::States& s, el::tx::Tx&) {
    change(s.get<Rows>());
    return true;
  });
  h.advance(0.01);
}

// Every node of the arena is in the scene and fully present (nothing here has a transition).
void expect_scene_holds_the_arena(const RuntimeCore& r, const std::string& when) {
  EXPECT_EQ(r.scene.size(), r.nodes.size()) << when;
  for (const types::Node& node : r.nodes) {
    const auto phase = r.scene.phase(node.id);
    ASSERT_TRUE(phase) << when << ": " << *node.path;
    EXPECT_EQ(phase->first, 1U) << when << ": " << *node.path;
  }
}

TEST(Commit, TheFirstCommitEntersEveryNodeAndAnEqualCommitTouchesNoMotion) {
  Harness<Rows> h(Rows{}, apply_rows_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const kivra_motion::scene::Scene& scene = r.scene;
  EXPECT_EQ(r.commit_count, 1U);
  EXPECT_TRUE(r.last_first_or_forced);
  expect_scene_holds_the_arena(r, "every node enters on the first commit");

  const std::string before = h.arena_text();
  apply_rebuild(h, [](Rows&) {});
  EXPECT_EQ(r.commit_count, 2U);
  EXPECT_FALSE(r.last_first_or_forced);
  EXPECT_EQ(h.arena_text(), before);
  expect_scene_holds_the_arena(r, "an equal list enters nothing");
  EXPECT_FALSE(r.scene.animating()) << "and starts no motion";
  EXPECT_TRUE(r.spare_nodes.empty());
  EXPECT_GE(r.spare_nodes.capacity(), r.nodes.size()) << "the emptied old list is kept for the next commit";

  // A row that goes leaves at once (it has no exit transition); the rows after it move up, and
  // the scene presents them where the layout put them.
  apply_rebuild(h, [](Rows& rows) { rows.keys = {"b", "c"}; });
  h.advance(0.01);
  expect_scene_holds_the_arena(r, "the row that went has left");
  for (const types::Node& node : r.nodes) {
    const auto shown = scene.presented(node.id);
    ASSERT_TRUE(shown) << *node.path;
    EXPECT_FLOAT_EQ(shown->rect.y, node.box.y0) << *node.path;
    EXPECT_FLOAT_EQ(shown->rect.height, node.box.height()) << *node.path;
  }
  EXPECT_EQ(r.id_index.size(), r.nodes.size());
}

TEST(Commit, ASnapCommitEmptiesTheFlightsAndATimerlessCommitTakesNoTime) {
  Harness<Rows> h(Rows{}, apply_rows_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  EXPECT_FALSE(r.last_commit_timed) << "neither a budget nor interaction tracking";
  r.flights.emplace_back(r.nodes.at(1).id, types::Rect{});
  apply_rebuild(h, [](Rows&) {});
  EXPECT_EQ(r.flights.size(), 1U) << "an ordinary commit keeps the flights";
  r.step_context.snap = true;
  apply_rebuild(h, [](Rows&) {});
  EXPECT_TRUE(r.flights.empty());
  EXPECT_FALSE(r.step_context.snap) << "the step's options hold for one commit";
}

TEST(Commit, AFlightWhoseNodeIsGoneIsDropped) {
  Harness<Rows> h(Rows{}, apply_rows_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const types::NodeId b = r.nodes.at(r.find_path("list/b").value()).id;
  const types::NodeId c = r.nodes.at(r.find_path("list/c").value()).id;
  r.flights.emplace_back(b, types::Rect{});
  r.flights.emplace_back(c, types::Rect{});
  apply_rebuild(h, [](Rows& rows) { rows.keys = {"a", "c"}; });
  ASSERT_EQ(r.flights.size(), 1U);
  EXPECT_EQ(r.flights[0].first, c) << "the row that stays keeps its flight";
}

TEST(Commit, AContentHeightChangeUnderOneDevicePixelAsksForNoResize) {
  Rows one;
  one.keys = {"only"};
  one.tall = 100.1F;
  Harness<Rows> h(one, apply_rows_view, 200, 0);
  h.runtime().pixel_scale = 2.0F;
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  ASSERT_TRUE(r.resize_request);
  EXPECT_FLOAT_EQ(r.resize_request->height, 100.5F) << "rounded up to the device pixel grid";
  EXPECT_FALSE(r.resize_request->animate) << "the first commit does not animate";
  r.resize_request.reset();

  apply_rebuild(h, [](Rows& rows) { rows.tall = 100.3F; });
  EXPECT_FALSE(r.resize_request) << "the same device pixel";
  apply_rebuild(h, [](Rows& rows) { rows.tall = 101.0F; });
  ASSERT_TRUE(r.resize_request);
  EXPECT_FLOAT_EQ(r.resize_request->height, 101.0F);
  EXPECT_TRUE(r.resize_request->animate);
  EXPECT_EQ(r.resize_request->spring, (std::pair{0.3F, 0.0F}));
}

// The node-id index is brought up to each new list in place: after every turn it names exactly
// the nodes of the list, at their positions, whatever came, went or moved.
TEST(Commit, TheIdIndexFollowsEveryChangeOfTheList) {
  Harness<Rows> h(Rows{}, apply_rows_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const std::vector<std::vector<std::string>> turns{
      {"a", "b", "c"}, {"c", "a"}, {"c", "a", "d", "b"}, {}, {"b"}, {"a", "b", "c", "d", "e"}, {"e", "d", "c", "b", "a"},
  };
  for (const auto& keys : turns) {
    apply_rebuild(h, [&keys](Rows& rows) { rows.keys = keys; });
    ASSERT_EQ(r.nodes.size(), keys.size() + 2) << "root, list and the rows";
    EXPECT_EQ(r.id_index.size(), r.nodes.size()) << "no entry of a node that went";
    for (std::uint32_t i = 0; i < r.nodes.size(); ++i) {
      const auto at = r.id_index.find(r.nodes[i].id);
      ASSERT_NE(at, r.id_index.end()) << *r.nodes[i].path;
      EXPECT_EQ(at->second, i) << *r.nodes[i].path;
    }
    h.advance(0.01);
    EXPECT_EQ(r.scene.size(), r.nodes.size()) << "what went has left the scene";
  }
}

struct Pressable {
  Rc<el::handler_set::Handlers> handlers = std::make_shared<el::handler_set::Handlers>();
  std::string key = "a-key-longer-than-any-inline-string";
};

el::El apply_pressable_view(Pressable& p) {
  el::El button = el::group().key(p.key);
  button.handlers = p.handlers;
  return el::group().child(std::move(button)).child(el::group().key("plain"));
}

// An unchanged node takes its old twin's parts over instead of making new ones; a node whose
// handlers changed gets a part of its own, and one with nothing to keep gets none.
TEST(Commit, AnUnchangedNodeKeepsItsPartsAndAChangedOneGetsNewOnes) {
  Harness<Pressable> h(Pressable{}, apply_pressable_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const std::string key = "a-key-longer-than-any-inline-string";
  const auto node = [&]() -> const types::Node& { return r.nodes.at(r.find_path(key).value()); };
  ASSERT_TRUE(node().cold && node().cold->handlers);
  const Rc<const types::NodeCold> cold = node().cold;
  const Rc<const std::string> path = node().path;
  const char* key_bytes = node().key->data();
  EXPECT_FALSE(r.nodes.at(r.find_path("plain").value()).cold) << "no handlers and no input: no cold part";

  h.runtime().run_with_tx([](states::States&, el::tx::Tx&) { return true; });
  h.advance(0.01);
  EXPECT_EQ(node().cold, cold) << "the same handlers: the old node's part";
  EXPECT_EQ(node().path, path) << "the path string passes from the old node";
  EXPECT_EQ(node().key->data(), key_bytes) << "the key passes from the old node";
  EXPECT_EQ(*node().key, key);

  h.runtime().run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<Pressable>().handlers = std::make_shared<el::handler_set::Handlers>();
    return true;
  });
  h.advance(0.02);
  ASSERT_TRUE(node().cold);
  EXPECT_NE(node().cold, cold);
  EXPECT_EQ(node().cold->handlers, h.state().handlers) << "the part holds this turn's handlers";
}

// The root takes the window's size before its style is compared, so an unchanged window keeps
// the root's cached layout and a resized one lays out again.
TEST(Commit, TheRootKeepsItsLayoutUntilTheWindowChangesSize) {
  Harness<Rows> h(Rows{}, apply_rows_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  apply_rebuild(h, [](Rows&) {});
  // A style set again after the commit's pass marks its slot and throws its cache away.
  EXPECT_EQ(r.layout_store.touched_count(), 0U) << "an unchanged window leaves the root's style as it was";
  EXPECT_FALSE(r.layout_store.slot(r.layout_root).cache.empty());
  EXPECT_FLOAT_EQ(r.nodes.at(1).box.width(), 400.0F);

  r.width = 250.0F;
  apply_rebuild(h, [](Rows&) {});
  EXPECT_FLOAT_EQ(r.nodes.at(0).box.width(), 250.0F);
  EXPECT_FLOAT_EQ(r.nodes.at(1).box.width(), 250.0F) << "the list follows the narrower window";
}

}  // namespace
}  // namespace kivra::runtime
