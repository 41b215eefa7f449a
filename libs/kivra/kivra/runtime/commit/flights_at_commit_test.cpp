#include <gtest/gtest.h>

#include <algorithm>

#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;

struct FlightLists {
  bool right = false;       // the card shows in the right list
  bool twice = false;       // a second card under the same matched id, later in the tree
  bool badge = false;       // the badge a launch flies in
  bool late_badge = false;  // a second badge, under the right list
  bool label = false;       // a text badge, its text 12 points in
  std::optional<std::pair<float, float>> spring;
  std::optional<el::Color> right_colour;  // the right card's fill, blue unless set
  bool right_timing = false;              // the right card has its own colour transition
};

el::El flight_card(const FlightLists& lists, el::Color colour) {
  el::El c = el::group().key("card").size(80, 30).bg(colour);
  return lists.spring ? std::move(c).match_id("card", lists.spring->first, lists.spring->second)
                      : std::move(c).match_id("card");
}

// Two lists side by side, and a footer after them; the card shows in one of the lists, bluer on
// the right.
el::El flight_lists_view(FlightLists& lists) {
  el::El left = el::group().key("left").column().size(100, 200);
  el::El right = el::group().key("right").column().size(100, 200).absolute(200, 0);
  std::move(left).child(el::group().key("top").size(80, 40).bg({0.5F, 0.5F, 0.5F, 1}));
  if (lists.badge) std::move(left).child(el::group().key("badge").size(20, 20).bg({1, 1, 0, 1}));
  if (lists.label) std::move(left).child(el::group().key("label").child(el::text("New").px(12)));
  if (lists.late_badge) std::move(right).child(el::group().key("badge").size(20, 20).bg({1, 1, 0, 1}));
  if (!lists.right || lists.twice) std::move(left).child(flight_card(lists, {1, 0, 0, 1}));
  if (lists.right || lists.twice) {
    el::El card = flight_card(lists, lists.right_colour.value_or(el::Color{0, 0, 1, 1}));
    if (lists.right_timing) card = std::move(card).motion_visual(0.3F, 0.0F);
    std::move(right).child(std::move(card));
  }
  return el::group().size(400, 300).child(std::move(left)).child(std::move(right)).child(el::group().key("footer").size(10, 10));
}

void flights_change(Harness<FlightLists>& h, const std::function<void(FlightLists&)>& change) {
  h.runtime().run_with_tx([&](states::States& s, el::tx::Tx&) {
    change(s.get<FlightLists>());
    return true;
  });
  h.advance(0.01);
}

types::NodeId flight_id_of(const RuntimeCore& r, std::string_view path) { return r.arena().nodes.at(r.find_path(path).value()).id; }

TEST(FlightPlanning, ACardMovingToTheOtherListFliesFromWhereItWas) {
  Harness<FlightLists> h(FlightLists{}, flight_lists_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const types::NodeId was = flight_id_of(r, "left/card");
  ASSERT_EQ(r.commit().matched.size(), 1U) << "the first commit fills the matched list";
  EXPECT_EQ(r.commit().matched[0].second, was);
  EXPECT_TRUE(r.flight().flights.empty()) << "and flies nothing";
  const types::Rect old_box = r.arena().nodes[*r.find_path("left/card")].box;

  r.run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<FlightLists>().right = true;
    return true;
  });
  h.advance(0.0);
  const types::NodeId now = flight_id_of(r, "right/card");
  ASSERT_EQ(r.flight().flights.size(), 1U);
  EXPECT_EQ(r.flight().flights[0].node, now);
  EXPECT_EQ(r.commit().matched.front().second, now);
  EXPECT_FALSE(r.motion().scene.contains(was)) << "the old card hands its place over";
  const auto slot = r.motion().scene.slot(now);
  ASSERT_TRUE(slot);
  const auto& path = test_access(r).motion().scene.node(*slot).path;
  EXPECT_TRUE(path.active);
  EXPECT_FLOAT_EQ(path.from.x, old_box.x0) << "it starts where the old card was drawn";
  EXPECT_FLOAT_EQ(path.from.y, old_box.y0);
  EXPECT_TRUE(r.motion().scene.store.has_live_track(now, kivra_motion::props::PropId{64})) << "its colour morphs from red";
  ASSERT_FALSE(r.paint().node_order.empty()) << "a flier is painted above the main tree, after the footer";
  EXPECT_EQ(r.paint().node_order.back(), *r.find_path("right/card"));

  // The flight runs out and the entry goes with it; the node order goes back to arena order.
  for (int i = 0; i < 200 && !r.flight().flights.empty(); ++i) h.advance(0.05);
  EXPECT_TRUE(r.flight().flights.empty());
  EXPECT_TRUE(r.paint().node_order.empty());
}

TEST(FlightPlanning, AnArrivingCardMorphsItsColourOnlyWhenItDiffersAndHasNoTransitionOfItsOwn) {
  struct Case {
    const char* what;
    std::optional<el::Color> colour;
    bool own_timing;
    bool morphs;
  };
  const Case cases[] = {
      {"a bluer card", std::nullopt, false, true},
      {"a card already showing the old red", el::Color{1, 0, 0, 1}, false, false},
      {"a card with its own colour transition", std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    Harness<FlightLists> h(FlightLists{}, flight_lists_view);
    h.advance(0.0);
    flights_change(h, [&](FlightLists& l) {
      l.right = true;
      l.right_colour = c.colour;
      l.right_timing = c.own_timing;
    });
    RuntimeCore& r = h.runtime();
    const types::NodeId now = flight_id_of(r, "right/card");
    EXPECT_TRUE(flights::has_flight(r.flight().flights, now)) << c.what << " flies";
    EXPECT_EQ(r.motion().scene.store.has_live_track(now, kivra_motion::props::PropId{64}), c.morphs) << c.what;
  }
}

TEST(FlightPlanning, OnlyAnArrivingNodeFliesAndOnlyFromAGoneOne) {
  // The later of two cards with one id is matched, with one warning.
  Harness<FlightLists> h(FlightLists{}, flight_lists_view);
  RuntimeCore& r = h.runtime();
  test_access(r).tooling().warnings.emplace();
  h.advance(0.0);
  flights_change(h, [](FlightLists& l) { l.twice = true; });
  ASSERT_EQ(r.commit().matched.size(), 1U);
  EXPECT_EQ(r.commit().matched[0].second, flight_id_of(r, "right/card"));
  EXPECT_TRUE(r.flight().flights.empty()) << "the left card kept its node";
  ASSERT_EQ(r.tooling().warnings->size(), 1U);
  EXPECT_EQ(r.tooling().warnings->front(),
            "duplicate matched id \"card\": the last element in tree order is matched; give each element its own id");
  // The id moves back to the left card, which is not arriving: nothing flies.
  flights_change(h, [](FlightLists& l) { l.twice = false; });
  EXPECT_EQ(r.commit().matched[0].second, flight_id_of(r, "left/card"));
  EXPECT_TRUE(r.flight().flights.empty());
  // An unchanged commit keeps the card on its node: nothing flies.
  flights_change(h, [](FlightLists&) {});
  EXPECT_TRUE(r.flight().flights.empty());
}

TEST(FlightPlanning, ReducedMotionStartsNothingAndDropsTheLaunches) {
  Harness<FlightLists> h(FlightLists{}, flight_lists_view);
  RuntimeCore& r = h.runtime();
  h.advance(0.0);
  r.set_reduced_motion(true);
  test_access(r).flight().launches.requests.push_back({"badge", {300, 250}});
  flights_change(h, [](FlightLists& l) {
    l.right = true;
    l.badge = true;
  });
  EXPECT_TRUE(r.flight().flights.empty());
  EXPECT_TRUE(r.flight().launches.requests.empty());
  EXPECT_TRUE(r.flight().launches.launched.empty());
  EXPECT_EQ(r.commit().matched.front().second, flight_id_of(r, "right/card")) << "the matched list still follows the tree";
}

TEST(FlightPlanning, ALaunchFliesANewElementFromItsPoint) {
  Harness<FlightLists> h(FlightLists{}, flight_lists_view);
  RuntimeCore& r = h.runtime();
  h.advance(0.0);
  test_access(r).flight().launches.requests.push_back({"badge", {300, 250}});
  test_access(r).flight().launches.requests.push_back({"nothing-by-this-name", {1, 1}});
  r.run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<FlightLists>().badge = true;
    return true;
  });
  h.advance(0.0);
  const types::NodeId badge = flight_id_of(r, "left/badge");
  EXPECT_TRUE(r.flight().launches.requests.empty());
  ASSERT_EQ(r.flight().flights.size(), 1U) << "a request that selects nothing is dropped";
  EXPECT_EQ(r.flight().flights[0].node, badge);
  ASSERT_EQ(r.flight().launches.launched.size(), 1U);
  EXPECT_EQ(r.flight().launches.launched[0].node, badge);
  EXPECT_EQ(r.flight().launches.launched[0].launch_shift, (flights::Pair{0, 0})) << "nothing above it scrolls";
  const auto& path = test_access(r).motion().scene.node(*test_access(r).motion().scene.slot(badge)).path;
  EXPECT_FLOAT_EQ(path.from.x, 300.0F) << "no text and no zoom: the point itself";
  EXPECT_FLOAT_EQ(path.from.y, 250.0F);

  // A badge that was already there is not launched, even with a new one later in the tree.
  test_access(r).flight().launches.requests.push_back({"badge", {0, 0}});
  const std::size_t before = r.flight().flights.size();
  flights_change(h, [](FlightLists& l) { l.late_badge = true; });
  EXPECT_FALSE(flights::has_flight(r.flight().flights, flight_id_of(r, "right/badge")));
  EXPECT_LE(r.flight().flights.size(), before);
  // One that comes back while it leaves is launched.
  const types::NodeId first_badge = flight_id_of(r, "left/badge");
  test_access(r).motion().scene.hold_leaving(first_badge);
  test_access(r).flight().launches.requests.push_back({"badge", {10, 10}});
  flights_change(h, [](FlightLists&) {});
  EXPECT_TRUE(flights::has_flight(r.flight().flights, first_badge));
}

TEST(FlightPlanning, ALaunchIntoAZoomedListStartsAtThePointTakenBackThroughTheZoom) {
  Harness<FlightLists> h(FlightLists{}, flight_lists_view);
  RuntimeCore& r = h.runtime();
  h.advance(0.0);
  // The last paint drew the left list at twice its size about its centre (50, 100).
  types::Inh& list = test_access(r).arena().inherited.at(*r.find_path("left"));
  list.zoom = 2.0F;
  list.zoom_shift = {-50.0F, -100.0F};
  test_access(r).flight().launches.requests.push_back({"badge", {300, 250}});
  flights_change(h, [](FlightLists& l) { l.badge = true; });
  const types::NodeId badge = flight_id_of(r, "left/badge");
  ASSERT_TRUE(flights::has_flight(r.flight().flights, badge));
  const auto& path = test_access(r).motion().scene.node(*test_access(r).motion().scene.slot(badge)).path;
  EXPECT_FLOAT_EQ(path.from.x, 175.0F) << "(300 + 50) / 2";
  EXPECT_FLOAT_EQ(path.from.y, 175.0F) << "(250 + 100) / 2";
}

TEST(FlightPlanning, ALaunchedTextLeavesFromThePoint) {
  Runtime<FlightLists> runtime(FlightLists{}, testing::text_config(400, 300), flight_lists_view);
  testing::HarnessCore h{runtime};
  h.advance(0.0);
  RuntimeCore& r = runtime;
  test_access(r).flight().launches.requests.push_back({"label", {300, 250}});
  r.run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<FlightLists>().label = true;
    return true;
  });
  h.advance(0.0);
  const types::NodeId label = flight_id_of(r, "left/label");
  ASSERT_TRUE(flights::has_flight(r.flight().flights, label));
  EXPECT_NEAR(r.motion().scene.node(*r.motion().scene.slot(label)).path.from.x, 300.0F - 12.0F, 0.5F) << "its text 12 points in";
}

TEST(FlightPlanning, AnInstantSpringLandsAtOnceAndALeavingFlierStays) {
  struct Case {
    std::pair<float, float> spring;
    bool flies_on;
  };
  for (const Case& c : {Case{{1e-6F, 0.0F}, false}, Case{{1e-6F, 0.2F}, true}}) {
    FlightLists start;
    start.spring = c.spring;
    Harness<FlightLists> h(start, flight_lists_view);
    RuntimeCore& r = h.runtime();
    h.advance(0.0);
    r.run_with_tx([](states::States& s, el::tx::Tx&) {
      s.get<FlightLists>().right = true;
      return true;
    });
    h.advance(0.0);
    EXPECT_EQ(!r.flight().flights.empty(), c.flies_on) << c.spring.second << ": before any time passed";
  }
  // A leaving node keeps its entry after its travel ended; one that stays does not.
  Harness<FlightLists> h(FlightLists{}, flight_lists_view);
  RuntimeCore& r = h.runtime();
  h.advance(0.0);
  const types::NodeId top = flight_id_of(r, "left/top");
  const types::NodeId card_id = flight_id_of(r, "left/card");
  test_access(r).flight().flights = {{top, {}}, {card_id, {}}};
  test_access(r).flight().launches.launched = {flights::Launched{top}, flights::Launched{card_id}};
  test_access(r).motion().scene.hold_leaving(top);
  r.advance_frame(0, 0.016);
  ASSERT_EQ(r.flight().flights.size(), 1U);
  EXPECT_EQ(r.flight().flights[0].node, top);
  ASSERT_EQ(r.flight().launches.launched.size(), 1U) << "the launch record goes with its entry";
}

}  // namespace
}  // namespace kivra::runtime
