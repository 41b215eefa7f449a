#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include "allocations/allocation_count.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/memo.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/live/live.hpp"
#include "kivra/runtime/layout/arena_scene.hpp"
#include "kivra/runtime/nodes/memo_reuse.hpp"
#include "kivra/runtime/window/viewport.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_motion/easing.hpp"
#include "kivra_motion/looping.hpp"
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/nodes/steps.hpp"
#include "kivra/runtime/paint/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;

struct Rows {
  std::vector<std::string> keys{"a", "b", "c"};
  float tall = 20.0F;
  bool child_exit = false;  // the list declares an exit for its children
};

el::El apply_rows_view(Rows& rows) {
  el::El list = el::group().key("list").column();
  if (rows.child_exit) list.rare.get_or_make().exit_children.get_or_make().exit_pose.opacity = 0.0F;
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

// Frames until the scene's motion has come to rest.
void settle(Harness<Rows>& h) {
  for (int i = 0; i < 300 && (i == 0 || h.runtime().motion().scene.animating()); ++i) h.advance(0.05);
  EXPECT_FALSE(h.runtime().motion().scene.animating()) << "the motion settles";
}

// Every node of the arena is in the scene and fully present (nothing here has a transition).
void expect_scene_holds_the_arena(const RuntimeCore& r, const std::string& when) {
  EXPECT_EQ(r.motion().scene.size(), r.arena().nodes.size()) << when;
  for (const types::Node& node : r.arena().nodes) {
    const auto phase = r.motion().scene.phase(node.id);
    ASSERT_TRUE(phase) << when << ": " << *node.path;
    EXPECT_EQ(phase->first, 1U) << when << ": " << *node.path;
  }
}

TEST(Commit, TheFirstCommitEntersEveryNodeAndAnEqualCommitTouchesNoMotion) {
  Harness<Rows> h(Rows{}, apply_rows_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  // The equal list is committed, not kept out as a build of the committed tree.
  test_access(r).commit().keep_unchanged_builds = false;
  const kivra_motion::scene::Scene& scene = test_access(r).motion().scene;
  EXPECT_EQ(r.arena().commit_count, 1U);
  EXPECT_TRUE(r.commit().last_first_or_forced);
  expect_scene_holds_the_arena(r, "every node enters on the first commit");

  const std::string before = h.arena_text();
  apply_rebuild(h, [](Rows&) {});
  EXPECT_EQ(r.arena().commit_count, 2U);
  EXPECT_FALSE(r.commit().last_first_or_forced);
  EXPECT_EQ(h.arena_text(), before);
  expect_scene_holds_the_arena(r, "an equal list enters nothing");
  EXPECT_FALSE(r.motion().scene.animating()) << "and starts no motion";
  EXPECT_TRUE(r.commit().spare_nodes.empty());
  EXPECT_GE(r.commit().spare_nodes.capacity(), r.arena().nodes.size()) << "the emptied old list is kept for the next commit";

  // A row that goes leaves at once (it has no exit transition); the rows after it move up, and
  // once their motion settles the scene presents them where the layout put them.
  apply_rebuild(h, [](Rows& rows) { rows.keys = {"b", "c"}; });
  settle(h);
  expect_scene_holds_the_arena(r, "the row that went has left");
  for (const types::Node& node : r.arena().nodes) {
    const auto shown = scene.presented(node.id);
    ASSERT_TRUE(shown) << *node.path;
    EXPECT_FLOAT_EQ(shown->rect.y, node.box.y0) << *node.path;
    EXPECT_FLOAT_EQ(shown->rect.height, node.box.height()) << *node.path;
  }
  EXPECT_EQ(r.arena().id_index.size(), r.arena().nodes.size());
}

TEST(Commit, ASnapCommitEmptiesTheFlightsAndATimerlessCommitTakesNoTime) {
  Harness<Rows> h(Rows{}, apply_rows_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  EXPECT_FALSE(r.commit().last_commit_timed) << "neither a budget nor interaction tracking";
  const types::Rect box = r.arena().nodes.at(1).box;
  test_access(r).motion().scene.travel_from_rect(test_access(r).arena().nodes.at(1).id, {box.x0, box.y0 - 100.0F, box.width(), box.height()},
                           kivra_motion::scene::LayoutAnim{kivra_motion::scene::spring_spec(0.4F, 0.0F),
                                                           kivra_motion::scene::spring_spec(0.4F, 0.0F)});
  test_access(r).flight().flights.push_back({test_access(r).arena().nodes.at(1).id, {}});
  apply_rebuild(h, [](Rows&) {});
  EXPECT_EQ(r.flight().flights.size(), 1U) << "an ordinary commit keeps a flight in the air";
  test_access(r).commit().step_context.snap = true;
  apply_rebuild(h, [](Rows&) {});
  EXPECT_TRUE(r.flight().flights.empty());
  EXPECT_FALSE(r.commit().step_context.snap) << "the step's options hold for one commit";
}

// A bar whose width follows the state on a spring, and a badge that enters with a fade.
struct Widening {
  float width = 100.0F;
  bool badge = false;
};

el::El widening_view(Widening& w) {
  el::El root = el::group().size(400, 300).column().child(el::group().key("bar").size(w.width, 20).motion(0.3F, 0.0F));
  if (w.badge) {
    kivra_motion::transition::Transition fade;
    fade.enter_pose.opacity = 0.0F;
    root = std::move(root).child(el::group().key("badge").size(20, 20).transition(fade));
  }
  return root;
}

// A turn that asks for no motion lands what it changed at once, and only that turn: the bar
// takes its new width in the frame that commits it, the badge that came with it still fades in,
// and the next turn's change glides again.
TEST(Commit, AnInstantTurnLandsItsChangesAtOnceAndEntrancesKeepTheirTransition) {
  Harness<Widening> h(Widening{}, widening_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const auto shown_width = [&r](std::string_view path) {
    const auto shown = r.motion().scene.presented(r.arena().nodes.at(r.find_path(path).value()).id);
    return shown ? shown->rect.width : -1.0F;
  };
  h.with_tx([](Widening& w, el::tx::Tx& tx) {
    w.width = 300.0F;
    w.badge = true;
    tx.instant = true;
  });
  h.advance(1.0 / 60.0);
  EXPECT_FLOAT_EQ(shown_width("bar"), 300.0F) << "the instant turn's width, at once";
  const auto phase = r.motion().scene.phase(r.arena().nodes.at(r.find_path("badge").value()).id);
  ASSERT_TRUE(phase);
  EXPECT_EQ(phase->first, 0U) << "the badge is entering with its own fade";
  EXPECT_FALSE(r.commit().step_context.instant) << "the flag holds for its own commit";

  h.with_tx([](Widening& w, el::tx::Tx&) { w.width = 100.0F; });
  h.advance(1.0 / 60.0);
  const float width = shown_width("bar");
  EXPECT_GT(width, 100.5F) << "an ordinary turn glides";
  EXPECT_LT(width, 299.5F) << "an ordinary turn glides";
}

// The frame the commit records for a flier: its box within its parent's.
std::array<float, 4> apply_frame_of(const RuntimeCore& r, std::string_view path) {
  const types::Node& n = r.arena().nodes.at(r.find_path(path).value());
  const types::Rect& p = r.arena().nodes.at(n.parent).box;
  return {n.box.x0 - p.x0, n.box.y0 - p.y0, n.box.width(), n.box.height()};
}

TEST(Commit, AFlightWhoseNodeIsGoneIsDroppedAndARestingFlierThatMovedLands) {
  Harness<Rows> h(Rows{}, apply_rows_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const types::NodeId a = r.arena().nodes.at(r.find_path("list/a").value()).id;
  const types::NodeId b = r.arena().nodes.at(r.find_path("list/b").value()).id;
  const types::NodeId c = r.arena().nodes.at(r.find_path("list/c").value()).id;
  // Each on a travel path that starts on its own frame: in flight, with nothing left to go.
  for (const char* path : {"list/a", "list/b", "list/c"}) {
    const types::Node& n = test_access(r).arena().nodes.at(r.find_path(path).value());
    test_access(r).motion().scene.travel_from_rect(n.id, {n.box.x0, n.box.y0, n.box.width(), n.box.height()},
                             kivra_motion::scene::LayoutAnim{kivra_motion::scene::spring_spec(0.4F, 0.0F),
                                                             kivra_motion::scene::spring_spec(0.4F, 0.0F)});
    flights::register_flight(test_access(r).flight().flights, n.id, apply_frame_of(r, path));
  }
  test_access(r).flight().launches.launched.push_back(flights::Launched{b});
  test_access(r).flight().launches.launched.push_back(flights::Launched{c});
  apply_rebuild(h, [](Rows& rows) { rows.keys = {"a", "c"}; });
  ASSERT_EQ(r.flight().flights.size(), 1U) << "b is gone; c moved up with no flight in the air, so it landed";
  EXPECT_EQ(r.flight().flights[0].node, a) << "the row that stays where it was keeps its flight";
  EXPECT_TRUE(r.flight().launches.launched.empty()) << "no launch record outlives its flight";
  EXPECT_FALSE(flights::has_flight(r.flight().flights, c));
  EXPECT_TRUE(r.flight().flight_ended);
  (void)b;
}

TEST(Commit, AContentHeightChangeUnderOneDevicePixelAsksForNoResize) {
  Rows one;
  one.keys = {"only"};
  one.tall = 100.1F;
  Harness<Rows> h(one, apply_rows_view, 200, 0);
  h.runtime().set_pixel_scale(2.0F);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  ASSERT_TRUE(r.window().resize_request);
  EXPECT_FLOAT_EQ(r.window().resize_request->height, 100.5F) << "rounded up to the device pixel grid";
  EXPECT_FALSE(r.window().resize_request->animate) << "the first commit does not animate";
  test_access(r).window().resize_request.reset();

  apply_rebuild(h, [](Rows& rows) { rows.tall = 100.3F; });
  EXPECT_FALSE(r.window().resize_request) << "the same device pixel";
  apply_rebuild(h, [](Rows& rows) { rows.tall = 101.0F; });
  ASSERT_TRUE(r.window().resize_request);
  EXPECT_FLOAT_EQ(r.window().resize_request->height, 101.0F);
  EXPECT_TRUE(r.window().resize_request->animate);
  EXPECT_EQ(r.window().resize_request->spring, (std::pair{0.3F, 0.0F}));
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
    ASSERT_EQ(r.arena().nodes.size(), keys.size() + 2) << "root, list and the rows";
    EXPECT_EQ(r.arena().id_index.size(), r.arena().nodes.size()) << "no entry of a node that went";
    for (std::uint32_t i = 0; i < r.arena().nodes.size(); ++i) {
      const auto at = r.arena().id_index.find(r.arena().nodes[i].id);
      ASSERT_NE(at, r.arena().id_index.end()) << *r.arena().nodes[i].path;
      EXPECT_EQ(at->second, i) << *r.arena().nodes[i].path;
    }
    h.advance(0.01);
    EXPECT_EQ(r.motion().scene.size(), r.arena().nodes.size()) << "what went has left the scene";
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
  const auto node = [&]() -> const types::Node& { return r.arena().nodes.at(r.find_path(key).value()); };
  ASSERT_TRUE(node().cold && node().cold->handlers);
  const Rc<const types::NodeCold> cold = node().cold;
  const Rc<const std::string> path = node().path;
  const char* key_bytes = node().key->data();
  EXPECT_FALSE(r.arena().nodes.at(r.find_path("plain").value()).cold) << "no handlers and no input: no cold part";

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

// A column of keyed rows, each with a handler of its own (capturing its row) in a set of its own
// that the view builds afresh every turn, as views do with `on_press`; every tenth with a help text.
struct PressRows {
  bool pressable = true;
};

constexpr int kPressRows = 200;

el::El press_rows_view(PressRows& p) {
  el::El list = el::group().key("list").column();
  for (int i = 0; i < kPressRows; ++i) {
    el::El row = el::group().key(std::to_string(i)).h(1).bg({0.5F, 0.5F, 0.5F, 1});
    if (p.pressable) {
      row = std::move(row).on_press(el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
          [i](states::States&, el::tx::Tx&) { (void)i; }));
      if (i % 10 == 0) row = std::move(row).help("Row " + std::to_string(i));
    }
    std::move(list).child(std::move(row));
  }
  return el::group().column().child(std::move(list));
}

// Allocations of one unchanged turn (the view built again, committed and painted): the fewest of
// a few turns after the first ones have grown every list. The build is committed even where it
// made the committed tree over again, so that the commit's own allocations count.
template <class S>
std::uint64_t fewest_turn_allocations(S state, typename Runtime<S>::View view) {
  runtime::Config config;
  config.width = 400.0F;
  config.height = 300.0F;
  Runtime<S> runtime(std::move(state), std::move(config), std::move(view));
  test_access(runtime).commit().keep_unchanged_builds = false;
  std::uint64_t turn = std::numeric_limits<std::uint64_t>::max();
  for (int k = 0; k < 8; ++k) {
    runtime.request_rebuild();
    const std::uint64_t before = support::allocations::count();
    runtime.advance(0.0, 1.0 / 120.0);
    if (k >= 3) turn = std::min(turn, support::allocations::count() - before);
  }
  return turn;
}

// Measured on a thread of its own: its list shelf starts empty, whatever lists the tests before
// left on this thread's, which would otherwise spare a turn or two of either kind of row an
// allocation.
std::uint64_t unchanged_turn_allocations(bool pressable) {
  std::uint64_t turn = 0;
  std::thread([&] { turn = fewest_turn_allocations(PressRows{pressable}, press_rows_view); }).join();
  return turn;
}

// Rows whose handlers and help texts are built afresh each turn cost no more allocations than
// rows with neither: the new handlers, sets and help parts reuse the memory of last turn's, and
// each node keeps its old twin's cold record with the new set in it.
TEST(Commit, PressableRowsWithHelpRebuiltUnchangedAllocateNoMoreThanPlainRows) {
  const std::uint64_t plain = unchanged_turn_allocations(false);
  const std::uint64_t pressable = unchanged_turn_allocations(true);
  EXPECT_LE(pressable, plain) << "pressable turn " << pressable << ", plain turn " << plain;
}

// Containers of a few children each, every list built child by child as views build them.
struct FewChildLists {
  int containers = 0;
};

el::El few_child_lists_view(FewChildLists& v) {
  std::vector<el::El> rows;
  rows.reserve(static_cast<std::size_t>(v.containers));
  for (int i = 0; i < v.containers; ++i) {
    rows.push_back(el::group().key(std::to_string(i)).row().child(el::group().w(1)).child(el::group().w(2)).child(el::group().w(3)));
  }
  return el::group().column().child(el::group().column().children(std::move(rows)));
}

// A turn that builds every child list again takes last turn's emptied lists for them: six times
// as many lists cost no more allocations.
TEST(Commit, ChildListsRebuiltUnchangedTakeLastTurnsBuffers) {
  const std::uint64_t few = fewest_turn_allocations(FewChildLists{20}, few_child_lists_view);
  const std::uint64_t many = fewest_turn_allocations(FewChildLists{120}, few_child_lists_view);
  EXPECT_LE(many, few) << "120 containers " << many << ", 20 containers " << few;
}

// A node whose handler set changed takes its twin's cold record with the new set when nothing
// else holds it, and the record keeps reading the newest handlers across turns.
TEST(Commit, ANodeWhoseHandlersChangedTakesItsTwinsRecordWithTheNewSet) {
  Harness<Pressable> h(Pressable{}, apply_pressable_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const auto node = [&]() -> const types::Node& { return r.arena().nodes.at(r.find_path(h.state().key).value()); };
  const types::NodeCold* record = node().cold.get();
  for (int turn = 0; turn < 3; ++turn) {
    h.runtime().run_with_tx([](states::States& s, el::tx::Tx&) {
      s.get<Pressable>().handlers = std::make_shared<el::handler_set::Handlers>();
      return true;
    });
    h.advance(0.01 * (turn + 1));
    ASSERT_TRUE(node().cold);
    EXPECT_EQ(node().cold.get(), record) << "turn " << turn << ": the old record, not a new one";
    EXPECT_EQ(node().cold->handlers, h.state().handlers) << "turn " << turn << ": it holds this turn's handlers";
    EXPECT_EQ(node().cold.use_count(), 1) << "turn " << turn;
  }
}

// A commit that stops half way hands the records it took back to the old nodes, each with the
// handler set it had, so the old list answers input as before.
TEST(Commit, ACommitStoppedHalfWayGivesTakenRecordsBackWithTheirOldHandlers) {
  Harness<Pressable> h(Pressable{}, apply_pressable_view);
  RuntimeCore& r = h.runtime();
  const Rc<const el::handler_set::Handlers> was = std::make_shared<el::handler_set::Handlers>();
  std::vector<types::Node> old(3);
  std::vector<types::Node> arena(2);
  arena[1].cold = std::make_shared<types::NodeCold>(types::NodeCold{std::make_shared<el::handler_set::Handlers>()});
  const types::NodeCold* record = arena[1].cold.get();
  test_access(r).commit().apply_scratch.handler_swaps.push_back({2, 1, was});
  test_access(r).commit().apply_scratch.handler_swaps.push_back({0, 5, was});  // its new node was never made
  test_access(r).commit().give_back_cold_records(old, arena);
  EXPECT_FALSE(arena[1].cold);
  ASSERT_TRUE(old[2].cold);
  EXPECT_EQ(old[2].cold.get(), record);
  EXPECT_EQ(old[2].cold->handlers, was);
  EXPECT_FALSE(old[0].cold);
  EXPECT_TRUE(r.commit().apply_scratch.handler_swaps.empty());
}

// The root takes the window's size before its style is compared, so an unchanged window keeps
// the root's cached layout and a resized one lays out again.
TEST(Commit, TheRootKeepsItsLayoutUntilTheWindowChangesSize) {
  Harness<Rows> h(Rows{}, apply_rows_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  apply_rebuild(h, [](Rows&) {});
  // A style set again after the commit's pass marks its slot and throws its cache away.
  EXPECT_EQ(r.layout().layout_store.touched_count(), 0U) << "an unchanged window leaves the root's style as it was";
  EXPECT_FALSE(r.layout().layout_store.slot(r.layout().layout_root).cache.empty());
  EXPECT_FLOAT_EQ(r.arena().nodes.at(1).box.width(), 400.0F);

  test_access(r).window().width = 250.0F;
  apply_rebuild(h, [](Rows&) {});
  EXPECT_FLOAT_EQ(r.arena().nodes.at(0).box.width(), 250.0F);
  EXPECT_FLOAT_EQ(r.arena().nodes.at(1).box.width(), 250.0F) << "the list follows the narrower window";
}

// The scene calls of one commit, as (key, call) for the keyed nodes.
std::vector<std::pair<std::string, std::string>> calls_of(RuntimeCore& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& call : *r.motion().scene.calls) {
    for (const auto& [path, id] : r.arena().path_ids) {
      if (id == call.id) out.emplace_back(path, call.what);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool called(RuntimeCore& r, std::string_view path, std::string_view what) {
  const auto calls = calls_of(r);
  return std::ranges::any_of(calls, [&](const auto& c) { return c.first == path && c.second == what; });
}

TEST(Commit, ReorderedSiblingsKeepTheirIdsAndAResetKeyEntersAgain) {
  Harness<Rows> h(Rows{}, apply_rows_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const auto id_of = [&](std::string_view path) { return r.arena().nodes[*r.find_path(path)].id; };
  const types::NodeId a = id_of("list/a");
  const types::NodeId c = id_of("list/c");
  test_access(r).motion().scene.calls.emplace();
  apply_rebuild(h, [](Rows& rows) { rows.keys = {"c", "b", "a"}; });
  EXPECT_EQ(id_of("list/a"), a);
  EXPECT_EQ(id_of("list/c"), c);
  for (const auto& [path, what] : calls_of(r)) {
    EXPECT_NE(what, "insert_delayed") << path;
    EXPECT_NE(what, "remove") << path;
  }
  EXPECT_TRUE(std::ranges::any_of(*r.motion().scene.calls, [&](const auto& call) {
    return call.id == a && std::string_view(call.what) == "set_frame_drawn" && call.animated;
  })) << "a moved row animates its box";
  EXPECT_FALSE(called(r, "list/b", "set_frame_drawn")) << "the middle row stays where it was";

  // Once the rows have come to rest, an idle turn pairs every node as unchanged: the scene hears
  // nothing.
  settle(h);
  test_access(r).motion().scene.calls.emplace();
  apply_rebuild(h, [](Rows&) {});
  EXPECT_TRUE(r.motion().scene.calls->empty());

  test_access(r).motion().scene.calls.emplace();
  test_access(r).presence().reset_keys = {"list"};
  apply_rebuild(h, [](Rows&) {});
  EXPECT_TRUE(r.presence().reset_keys.empty()) << "a reset holds for one commit";
  for (const char* path : {"list", "list/a", "list/b", "list/c"}) {
    EXPECT_TRUE(called(r, path, "unmount")) << path;
    EXPECT_TRUE(called(r, path, "insert_delayed")) << path << " enters as new";
  }
  EXPECT_EQ(id_of("list/a"), a) << "the id stays with the path";
}

struct ScrolledRows {
  std::vector<std::string> keys{"a", "b", "c", "d", "e"};
  float viewport = 50.0F;
  bool follows = false;  // pinned to its bottom
};

el::El scrolled_rows_view(ScrolledRows& s) {
  el::El list = el::group().key("list").column().h(s.viewport);
  list = s.follows ? std::move(list).scroll_pinned() : std::move(list).scroll_y();
  for (const std::string& k : s.keys) {
    el::El row = el::group().key(k).h(20.0F).bg({0, 0, 1, 1});
    row.style.set_flex_shrink(0.0F);  // the rows overflow the viewport, so that it scrolls
    std::move(list).child(std::move(row));
  }
  return el::group().column().child(std::move(list));
}

TEST(Commit, AScrollerKeepsItsStateAcrossRebuildsAndReorders) {
  Harness<ScrolledRows> h(ScrolledRows{}, scrolled_rows_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const auto rebuild = [&](std::function<void(ScrolledRows&)> change) {
    h.runtime().run_with_tx([change = std::move(change)](states::States& s, el::tx::Tx&) {
      change(s.get<ScrolledRows>());
      return true;
    });
    h.advance(0.01);
  };
  const types::NodeId list = r.arena().nodes[*r.find_path("list")].id;
  const auto id_of = [&](std::string_view path) { return r.arena().nodes[*r.find_path(path)].id; };
  const types::NodeId a = id_of("list/a");
  ASSERT_TRUE(r.scrolling().scrolls.contains(list)) << "the commit gives a new container its state";
  EXPECT_EQ(r.scrolling().scrolls.at(list).landed_viewport, (std::pair{r.arena().nodes[*r.find_path("list")].box.width(), 50.0F}));
  test_access(r).scrolling().scrolls.at(list).y = 30.0;

  test_access(r).motion().scene.calls.emplace();
  rebuild([](ScrolledRows& s) { s.keys = {"e", "d", "c", "b", "a"}; });
  EXPECT_EQ(id_of("list/a"), a) << "a reordered row keeps its id";
  for (const auto& [path, what] : calls_of(r)) {
    EXPECT_NE(what, "insert_delayed") << path;
    EXPECT_NE(what, "remove") << path;
  }
  ASSERT_TRUE(r.scrolling().scrolls.contains(list));
  EXPECT_EQ(r.scrolling().scrolls.at(list).y, 30.0) << "the offset survives the rebuild";

  // A slack kept for another viewport is landed again for the new one; the offset stays.
  rebuild([](ScrolledRows& s) { s.viewport = 40.0F; });
  EXPECT_EQ(r.scrolling().scrolls.at(list).landed_viewport->second, 40.0F);
  EXPECT_EQ(r.scrolling().scrolls.at(list).slack.landed_bottom, 40.0F);
  EXPECT_EQ(r.scrolling().scrolls.at(list).y, 30.0);

  // A step that resets pinned state pins a follower again and drops its pending offset; one that
  // forces asks for a follow-up scroll.
  rebuild([](ScrolledRows& s) { s.follows = true; });
  types::ScrollState& st = test_access(r).scrolling().scrolls.at(list);
  st.pinned = false;
  st.pending_target = 5.0;
  test_access(r).commit().step_context.reset_pinned = true;
  test_access(r).commit().step_context.force = true;
  rebuild([](ScrolledRows&) {});
  EXPECT_TRUE(r.scrolling().scrolls.at(list).pinned);
  EXPECT_FALSE(r.scrolling().scrolls.at(list).pending_target);
  EXPECT_TRUE(r.scrolling().scrolls.at(list).follow_up);

  rebuild([](ScrolledRows& s) { s.keys.clear(); });
  EXPECT_TRUE(r.scrolling().scrolls.contains(list)) << "an emptied container keeps its state";
}

TEST(Commit, AVirtualListSeesTheRowsOfItsWindowAndAMovedLaunchFliesOnFromWhereItShows) {
  Harness<Rows> h(Rows{}, apply_rows_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  el::virtual_list::VirtualList& feed = test_access(r).virtual_rows().virtual_lists.emplace_back("list", el::virtual_list::VirtualList{}).second;
  std::vector<std::string> keys;
  for (int k = 0; k < 40; ++k) keys.push_back("r" + std::to_string(k));
  (void)feed.set_keys(keys, r.arena().commit_count, false, 0.0F);
  feed.set_estimate(10.0F);
  feed.viewport_height = 30.0F;
  (void)feed.select(false, nullptr, 200.0F);
  ASSERT_GT(feed.start(), 0U);
  ASSERT_LT(feed.end(), keys.size());
  feed.set_mounted({"r0", "gone"});
  const types::NodeId a = r.arena().nodes[*r.find_path("list/a")].id;
  // `a` is still in the air on a travel path when its frame moves.
  const types::Rect box = r.arena().nodes[*r.find_path("list/a")].box;
  test_access(r).motion().scene.travel_from_rect(a, {box.x0, box.y0 - 100.0F, box.width(), box.height()},
                           kivra_motion::scene::LayoutAnim{kivra_motion::scene::spring_spec(0.4F, 0.0F),
                                                           kivra_motion::scene::spring_spec(0.4F, 0.0F)});
  flights::register_flight(test_access(r).flight().flights, a, apply_frame_of(r, "list/a"));
  flights::Launched flying;
  flying.node = a;
  flying.sampled = 1;
  flying.last_shift = {5.0F, 7.0F};
  test_access(r).flight().launches.launched.push_back(flying);

  apply_rebuild(h, [](Rows& rows) { rows.tall = 30.0F; });
  const std::set<std::string> window(keys.begin() + static_cast<std::ptrdiff_t>(feed.start()),
                                     keys.begin() + static_cast<std::ptrdiff_t>(feed.end()));
  EXPECT_EQ(r.virtual_rows().virtual_lists.front().second.mounted_keys(), window) << "rows outside the window are no longer visible";
  ASSERT_NE(test_access(r).flight().launches.find(a), nullptr);
  EXPECT_EQ(test_access(r).flight().launches.find(a)->launch_shift, (flights::Pair{5.0F, 7.0F})) << "the relaunch starts where it was drawn";
  ASSERT_EQ(r.flight().flights.size(), 1U) << "a flier still in the air flies on";
  EXPECT_EQ(r.flight().flights[0].frame, apply_frame_of(r, "list/a")) << "with its entry on the new frame";
}

TEST(Commit, RemovedNodesLeaveWithTheirParentsChildExitAndSnapsSetEverythingAtOnce) {
  Harness<Rows> h(Rows{}, apply_rows_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  test_access(r).motion().scene.calls.emplace();
  apply_rebuild(h, [](Rows& rows) {
    rows.keys = {"a", "c"};
    rows.child_exit = true;
  });
  EXPECT_TRUE(std::ranges::any_of(*r.motion().scene.calls, [&](const auto& c) {
    return std::string_view(c.what) == "remove" && c.animated;
  })) << "it leaves with its parent's child exit";
  ASSERT_EQ(r.arena().nodes.size(), 5U) << "the root, the list, two rows and the one leaving";
  const types::Node& gone = test_access(r).arena().nodes.back();
  const types::NodeId gone_id = gone.id;
  EXPECT_TRUE(gone.leaving);
  EXPECT_EQ(gone.parent, *r.find_path("list")) << "under its parent's new place";
  EXPECT_EQ(r.arena().id_index.at(gone.id), 4U);
  EXPECT_EQ(gone.cold, nullptr) << "it answers no input";
  EXPECT_EQ(r.commit().retained_tree.nodes.size(), 4U) << "it is not laid out again";

  // A snapping commit: waiting nodes land, properties are set, nothing animates.
  test_access(r).motion().scene.calls.emplace();
  test_access(r).commit().step_context.snap = true;
  apply_rebuild(h, [](Rows& rows) {
    rows.keys = {"c", "a"};
    rows.tall = 30;
  });
  test_access(r).commit().step_context.snap = false;
  EXPECT_TRUE(called(r, "list/a", "land_waiting"));
  EXPECT_TRUE(called(r, "list/a", "set"));
  for (const auto& call : *r.motion().scene.calls) EXPECT_FALSE(call.animated) << call.what;
  EXPECT_EQ(r.arena().nodes.size(), 5U) << "still leaving";
  test_access(r).motion().scene.unmount(gone_id);
  apply_rebuild(h, [](Rows&) {});
  EXPECT_EQ(r.arena().nodes.size(), 4U) << "a node that left is gone once the scene lets it go";
}

// A menu that fades out, holding an item (with a label) without an exit of its own and a badge
// with a quicker one; `note` adds a row before it, moving every node after it.
struct Menu {
  bool open = true;
  bool note = false;
};

el::El leaving_menu_view(Menu& m) {
  el::El root = el::group().size(300, 300);
  if (m.note) std::move(root).child(el::group().key("note").size(50, 10));
  if (!m.open) return root;
  kivra_motion::transition::Transition fade;
  fade.exit = {0.3F, 0.0F};
  fade.exit_pose.opacity = 0.0F;
  kivra_motion::transition::Transition quick = fade;
  quick.exit = {0.1F, 0.0F};
  return std::move(root).child(
      el::group().key("menu").size(200, 100).column().bg({1, 1, 1, 1}).transition(fade)
          .child(el::group().key("item").size(180, 20).bg({1, 0, 0, 1}).child(el::group().key("label").size(40, 10).bg({0, 1, 0, 1})))
          .child(el::group().key("badge").size(20, 20).bg({0, 0, 1, 1}).transition(quick)));
}

// The menu keeps what it holds until its exit ends: the item and its label are drawn under the
// menu's fading opacity, the badge plays its own fade under it, and all of them go with the menu.
TEST(Commit, WhatALeavingNodeHoldsIsDrawnUnderItsExitAndGoesWhenItEnds) {
  Harness<Menu> h(Menu{}, leaving_menu_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const std::vector<std::string> held{"menu/item", "menu/item/label", "menu/badge"};
  std::map<std::string, types::NodeId> ids;
  for (const std::string& path : held) ids[path] = r.arena().nodes.at(r.find_path(path).value()).id;
  const types::NodeId menu = r.arena().nodes.at(r.find_path("menu").value()).id;
  r.run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<Menu>().open = false;
    return true;
  });
  h.advance(0.0);
  const double closed = r.motion().scene.time();
  while (r.motion().scene.time() < closed + 0.05 - 1e-9) h.advance(1.0 / 60);
  ASSERT_TRUE(r.arena().id_index.contains(menu)) << "the menu plays its exit";
  const std::uint32_t menu_at = r.arena().id_index.at(menu);
  const float menu_opacity = r.paint().drawn_opacity(menu_at);
  ASSERT_GT(menu_opacity, 0.05F);
  ASSERT_LT(menu_opacity, 0.99F);
  for (const std::string& path : held) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(r.arena().id_index.contains(ids[path])) << "still there while the menu leaves";
    const std::uint32_t at = r.arena().id_index.at(ids[path]);
    const types::Node& node = test_access(r).arena().nodes[at];
    EXPECT_TRUE(node.leaving);
    EXPECT_EQ(node.cold, nullptr) << "it answers no input";
    ASSERT_TRUE(node.parented());
    EXPECT_EQ(r.arena().nodes.at(node.parent).id, path == "menu/item/label" ? ids["menu/item"] : menu) << "under its own parent";
    EXPECT_TRUE(NodeSteps::is_exiting(r, at));
    if (path != "menu/badge") EXPECT_NEAR(r.paint().drawn_opacity(at), menu_opacity, 1e-5F) << "at the menu's opacity";
    if (path == "menu/badge") {
      EXPECT_GT(r.paint().drawn_opacity(at), 0.0F);
      EXPECT_LT(r.paint().drawn_opacity(at), menu_opacity) << "its own fade under the menu's";
    }
  }
  const auto drawn = [&](std::size_t channel) {
    return std::ranges::count_if(r.draw_list(), [&](const render::Instance& i) {
      return i.kind() == 0.0F && i.fill[channel] > 0.0F && i.fill[(channel + 1) % 3] == 0.0F && i.fill[(channel + 2) % 3] == 0.0F;
    });
  };
  EXPECT_EQ(drawn(0), 1) << "the item is painted mid-exit";
  EXPECT_EQ(drawn(1), 1) << "and its label";
  for (int i = 0; i < 200 && r.arena().id_index.contains(menu); ++i) h.advance(1.0 / 60);
  EXPECT_FALSE(r.arena().id_index.contains(menu)) << "the exit ends";
  for (const std::string& path : held) EXPECT_FALSE(r.arena().id_index.contains(ids[path])) << path << " goes with the menu";
  EXPECT_EQ(r.arena().nodes.size(), 1U);
  EXPECT_EQ(drawn(0) + drawn(1) + drawn(2), 0);
}

// What the leaving menu holds follows its parent's new place when a commit moves the nodes before
// it, and is taken back whole when the menu opens again before its exit ends.
TEST(Commit, ALeavingMenusItemsFollowACommitAndComeBackWhenItOpensAgain) {
  Harness<Menu> h(Menu{}, leaving_menu_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const std::size_t open_nodes = r.arena().nodes.size();
  const types::NodeId menu = r.arena().nodes.at(r.find_path("menu").value()).id;
  const types::NodeId item = r.arena().nodes.at(r.find_path("menu/item").value()).id;
  const types::NodeId label = r.arena().nodes.at(r.find_path("menu/item/label").value()).id;
  const types::NodeId badge = r.arena().nodes.at(r.find_path("menu/badge").value()).id;
  h.with_tx([](Menu& m, el::tx::Tx&) { m.open = false; });
  h.advance(0.02);
  h.with_tx([](Menu& m, el::tx::Tx&) { m.note = true; });
  h.advance(0.02);
  const auto parent_of = [&](types::NodeId id) { return r.arena().nodes.at(r.arena().nodes.at(r.arena().id_index.at(id)).parent).id; };
  ASSERT_TRUE(r.arena().id_index.contains(label)) << "still leaving after a commit that moved the nodes before it";
  EXPECT_EQ(parent_of(label), item);
  EXPECT_EQ(parent_of(item), menu);
  ASSERT_TRUE(r.arena().id_index.contains(badge));
  EXPECT_EQ(parent_of(badge), menu) << "one playing its own exit too";
  EXPECT_NEAR(r.paint().drawn_opacity(r.arena().id_index.at(label)), r.paint().drawn_opacity(r.arena().id_index.at(menu)), 1e-5F);

  h.with_tx([](Menu& m, el::tx::Tx&) { m.open = true; });
  for (int i = 0; i < 120; ++i) h.advance(1.0 / 60);
  EXPECT_EQ(r.arena().nodes.size(), open_nodes + 1) << "the note, and each of the menu's nodes once";
  for (const char* path : {"menu", "menu/item", "menu/item/label", "menu/badge"}) {
    SCOPED_TRACE(path);
    const auto at = r.find_path(path);
    ASSERT_TRUE(at);
    EXPECT_FALSE(r.arena().nodes[*at].leaving);
    EXPECT_FALSE(NodeSteps::is_exiting(r, *at));
    EXPECT_NEAR(r.paint().drawn_opacity(*at), 1.0F, 1e-4F);
  }
  EXPECT_EQ(r.arena().nodes.at(*r.find_path("menu/item/label")).id, label) << "the label came back as itself";
}

// The exit mask a frame keeps across commits in which no node begins leaving is the one asked of
// the scene node by node: before and after a commit that adds a node, while the menu leaves, once
// its exit ends and after it opens again.
TEST(Commit, TheExitMaskKeptAcrossCommitsNamesTheNodesTheSceneHasLeaving) {
  Harness<Menu> h(Menu{}, leaving_menu_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const auto check = [&](const char* when, std::size_t leaving) {
    SCOPED_TRACE(when);
    r.build_exit_mask();
    const std::vector<std::uint8_t>& mask = test_access(r).paint().exit_mask.mask;
    ASSERT_EQ(mask.size(), r.arena().nodes.size());
    std::size_t marked = 0;
    for (std::uint32_t i = 0; i < r.arena().nodes.size(); ++i) {
      bool exiting = false;
      for (std::uint32_t at = i;; at = r.arena().nodes[at].parent) {
        exiting = exiting || r.motion().scene.leaving(r.arena().nodes[at].id);
        if (!r.arena().nodes[at].parented()) break;
      }
      EXPECT_EQ(mask[i] & 1U, exiting ? 1U : 0U) << "node " << i;
      marked += mask[i] & 1U;
    }
    EXPECT_EQ(marked, leaving);
  };
  check("at rest", 0);
  h.with_tx([](Menu& m, el::tx::Tx&) { m.note = true; });
  h.advance(0.02);
  check("a node added", 0);
  h.with_tx([](Menu& m, el::tx::Tx&) { m.open = false; });
  h.advance(0.02);
  check("the menu leaving", 4);
  h.with_tx([](Menu& m, el::tx::Tx&) { m.note = false; });
  h.advance(0.02);
  check("a node removed while the menu leaves", 4);
  for (int i = 0; i < 60; ++i) h.advance(1.0 / 60);
  check("the exit ended", 0);
  h.with_tx([](Menu& m, el::tx::Tx&) { m.open = true; });
  h.advance(0.02);
  check("opened again", 0);
}

TEST(Commit, NodesEnteringOutOfSightOrQuietlyAppearWithoutAnimation) {
  // A 400 x 300 window: rows that enter 20 below its bottom edge are seen, 40 below are not. The
  // last paint's visible flags tell which old nodes were drawn: "below" lies out of sight.
  struct Tall {
    float first = 0;
    bool more = false;
  };
  Harness<Tall> h(Tall{}, [](Tall& t) {
    el::El root = el::group();
    std::move(root).child(el::group().key("old").size(10, 10));
    std::move(root).child(el::group().key("below").size(10, 10).absolute(0, 600));
    if (t.more) {
      std::move(root).child(el::group().key("near").size(10, 10).absolute(0, 320));
      std::move(root).child(el::group().key("far").size(10, 10).absolute(0, 340).child(el::group().key("kid").size(4, 4)));
      el::El quiet = el::group().key("quiet").size(10, 10).child(el::group().key("inner").size(4, 4));
      quiet.mount_quietly = true;
      std::move(root).child(std::move(quiet));
    }
    return root;
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  ASSERT_EQ(r.paint().paint_scratch.visible.size(), r.arena().nodes.size());
  EXPECT_EQ(r.paint().paint_scratch.visible.at(*r.find_path("below")), 0U) << "the paint culled it";
  EXPECT_EQ(r.paint().paint_scratch.visible.at(*r.find_path("old")), 1U);
  test_access(r).presence().unseen_presence_request = true;
  test_access(r).motion().scene.calls.emplace();
  h.runtime().run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<Tall>().more = true;
    return true;
  });
  h.advance(0.01);
  auto entered = [&](std::string_view path) {
    const types::NodeId id = r.arena().nodes[*r.find_path(path)].id;
    for (const auto& c : *r.motion().scene.calls) {
      if (c.id == id && std::string_view(c.what) == "insert_delayed") return std::optional<bool>(c.animated);
    }
    return std::optional<bool>();
  };
  EXPECT_EQ(entered("near"), true) << "within 32 of the viewport";
  EXPECT_EQ(entered("far"), false) << "nobody sees it enter";
  EXPECT_EQ(entered("far/kid"), false) << "it enters with its parent";
  EXPECT_EQ(r.presence().unseen_marks.at(*r.find_path("far/kid")), 0U) << "its parent is no old node: it is not judged";
  EXPECT_EQ(r.presence().unseen_marks.at(*r.find_path("far")), 1U);
  EXPECT_FALSE(r.arena().nodes[*r.find_path("near")].hidden);
  EXPECT_EQ(entered("quiet"), false) << "a quietly mounted row shows at once";
  EXPECT_EQ(entered("quiet/inner"), false) << "and so does what it holds";
  EXPECT_TRUE(r.arena().nodes[*r.find_path("quiet/inner")].hidden);

  EXPECT_FALSE(r.presence().unseen_presence_request) << "the commit took the request";
  r.run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<Tall>().more = false;
    return true;
  });
  h.advance(0.02);
  EXPECT_TRUE(r.presence().unseen_marks.empty()) << "unasked, nothing is decided";

  // Asked again over an old list that the last paint drew whole, there is nothing to decide.
  h.advance(0.02);
  test_access(r).presence().unseen_presence_request = true;
  test_access(r).paint().paint_scratch.visible.assign(test_access(r).arena().nodes.size(), 1);
  r.run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<Tall>().more = true;
    return true;
  });
  h.advance(0.02);
  EXPECT_TRUE(r.presence().unseen_marks.empty()) << "every old node drawn";
}

TEST(Commit, GroupRestAndGradientColoursAnimateWhereTheyChanged) {
  struct Look {
    float rest = 0.5F;
    color::Color top{1, 0, 0, 1};
    color::Color stop{0, 1, 0, 1};
  };
  Harness<Look> h(Look{}, [](Look& look) {
    el::El panel = el::group().key("panel").size(40, 40).group_opacity(look.rest, 1.0F).gradient(look.top, {0, 0, 1, 1});
    panel.cold_mut().gradient = el::visual::Gradient{.stops = {{1, 1, 1, 1}, look.stop}};
    return el::group().child(std::move(panel));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  struct Case {
    const char* what;
    std::function<void(Look&)> change;
  };
  for (const Case& c : {Case{"the group's resting opacity", [](Look& l) { l.rest = 0.8F; }},
                        Case{"the vertical gradient's top", [](Look& l) { l.top = {1, 1, 0, 1}; }},
                        Case{"the second gradient stop", [](Look& l) { l.stop = {0, 1, 1, 1}; }}}) {
    test_access(r).motion().scene.calls.emplace();
    r.run_with_tx([&](states::States& s, el::tx::Tx&) {
      c.change(s.get<Look>());
      return true;
    });
    h.advance(0.01);
    const auto calls = calls_of(r);
    EXPECT_EQ(std::ranges::count(calls, std::pair<std::string, std::string>{"panel", "animate"}), 1) << c.what;
  }
}

TEST(Commit, ClearingDropsEachOldNodeOutsideMovedSpansOnce) {
  struct Case {
    std::vector<memo_reuse::ReusedSpan> spans;
    std::vector<std::size_t> dropped;
  };
  auto moved = [](std::uint64_t start, std::uint64_t count) {
    return memo_reuse::ReusedSpan{0, start, count, false, true};
  };
  const Case cases[] = {
      {{}, {0, 1, 2, 3, 4, 5}},
      {{moved(0, 6)}, {}},
      {{moved(4, 1), moved(1, 2), moved(2, 2)}, {0, 5}},
      {{moved(3, 10)}, {0, 1, 2}},
      {{memo_reuse::ReusedSpan{0, 1, 3, true, false}}, {0, 1, 2, 3, 4, 5}},
  };
  std::vector<std::pair<std::size_t, std::size_t>> scratch;
  for (const Case& c : cases) {
    std::vector<types::Node> old(6);
    for (std::size_t i = 0; i < old.size(); ++i) old[i].id = types::NodeId{i};
    std::vector<std::size_t> dropped;
    const std::size_t capacity = old.capacity();
    const auto emptied = apply_scratch::clear_old_nodes(std::move(old), c.spans, scratch,
                                                        [&](types::Node& n) { dropped.push_back(n.id.value); });
    EXPECT_EQ(dropped, c.dropped);
    EXPECT_TRUE(emptied.empty());
    EXPECT_EQ(emptied.capacity(), capacity);
  }
}

}  // namespace
}  // namespace kivra::runtime
