#include "kivra/runtime/nodes/node_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/scroll/sticky.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/runtime/frame/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"
#include "kivra/runtime/pointer/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

constexpr std::uint32_t kOrderTop = 99;

TEST(NodeOrder, SiblingOrderBackPlacedChildrenAndRaisedRoots) {
  using node_order::Place;
  struct Case {
    const char* what;
    std::vector<std::uint32_t> parents;
    std::vector<Place> places;  // empty: the back-placed mark is clear
    std::vector<std::uint32_t> raised;
    std::vector<std::uint32_t> order;  // empty: arena order
    std::uint32_t main = 0;
  };
  const Place o = Place::Ordinary;
  const Place b = Place::Back;
  const Place c = Place::BackBottom;
  const Case cases[] = {
      {"a plain tree is arena order", {kOrderTop, 0, 1, 0}, {}, {}, {}, 0},
      {"pre-order differs from arena order", {kOrderTop, 0, 0, 1}, {}, {}, {0, 1, 3, 2}, 4},
      {"a raised top-level root after the main tree", {kOrderTop, 0, kOrderTop, 2}, {}, {0}, {2, 3, 0, 1}, 2},
      {"a raised subtree after later siblings", {kOrderTop, 0, 1, 0}, {}, {1}, {0, 3, 1, 2}, 2},
      {"a raised root inside another is walked after it", {kOrderTop, 0, 1, 2, 1}, {}, {1, 2}, {0, 1, 4, 2, 3}, 1},
      {"back-placed children first, layer kind 2 below the rest",
       {kOrderTop, 0, 0, 0},
       {o, o, b, c},
       {},
       {0, 3, 2, 1},
       4},
  };
  for (const Case& k : cases) {
    std::vector<std::uint32_t> parents = k.parents;
    for (std::uint32_t& p : parents) p = p == kOrderTop ? static_cast<std::uint32_t>(parents.size()) : p;
    std::vector<std::uint32_t> out{7, 7};
    std::uint32_t main = 5;
    node_order::compute(parents, k.places, k.raised, out, main);
    EXPECT_EQ(out, k.order) << k.what;
    if (!k.order.empty()) {
      EXPECT_EQ(main, k.main) << k.what;
    }
  }
}

TEST(NodeOrder, RootsAreSortedWithoutDuplicatesAndStuckRowsGoLast) {
  std::vector<std::uint32_t> few{5, 1, 5, 3};
  node_order::sort_roots(few);
  EXPECT_EQ(few, (std::vector<std::uint32_t>{1, 3, 5}));
  std::vector<std::uint32_t> many;
  for (std::uint32_t k = 30; k-- > 0;) many.push_back(k % 25);
  node_order::sort_roots(many);
  EXPECT_EQ(many.size(), 25U);
  EXPECT_TRUE(std::ranges::is_sorted(many));
  // 0 holds 1 (stuck) and 3; 1 holds 2: the stuck row follows its sibling, its child with it.
  const std::vector<std::uint32_t> parents{4, 0, 1, 0};
  const std::vector<std::uint32_t> order{0, 1, 2, 3};
  EXPECT_EQ(node_order::late_children_last(order, parents, [](std::uint32_t n) { return n == 1; }),
            (std::vector<std::uint32_t>{0, 3, 1, 2}));
}

struct OrderCards {
  bool raise = false;
};

el::handler_kinds::Action order_press() {
  return std::make_shared<const std::function<void(states::States&, el::tx::Tx&)>>([](states::States&, el::tx::Tx&) {});
}

// Three overlapping cards: a, then b raised (with a child), then c over both in tree order.
el::El order_cards_view(OrderCards& cards) {
  el::El b = el::group().key("b").absolute(20, 0).size(60, 60).bg({0, 1, 0, 1}).on_press(order_press());
  if (cards.raise) b = std::move(b).raised();
  return el::group()
      .size(200, 100)
      .child(el::group().key("a").absolute(0, 0).size(60, 60).bg({1, 0, 0, 1}).on_press(order_press()))
      .child(std::move(b).child(el::group().key("b-inner").size(10, 10).bg({0, 0.5F, 0, 1})))
      .child(el::group().key("c").absolute(40, 0).size(60, 60).bg({0, 0, 1, 1}).on_press(order_press()));
}

// The draw positions of the cards' fills, by green and blue channel.
std::ptrdiff_t order_fill_at(const RuntimeCore& r, float green, float blue) {
  const auto& draws = r.paint().display.draws;
  const auto at = std::ranges::find_if(draws, [&](const render::Instance& d) {
    return d.kind() == 0.0F && d.fill[0] == 0.0F && d.fill[1] == green && d.fill[2] == blue && d.fill[3] == 1.0F;
  });
  return at == draws.end() ? -1 : at - draws.begin();
}

TEST(NodeOrder, ARaisedSubtreeIsPaintedAboveLaterSiblingsAndPickedFirst) {
  testing::Harness<OrderCards> h(OrderCards{}, order_cards_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  EXPECT_TRUE(r.paint().node_order.empty()) << "arena order needs no list";
  // A flight entry whose node is not in the index raises nothing.
  test_access(r).flight().flights.push_back(flights::Flight{types::NodeId{987654}, {0, 0, 10, 10}});
  NodeSteps::order_children(r);
  EXPECT_TRUE(r.paint().node_order.empty()) << "an unknown flier leaves arena order";
  EXPECT_TRUE(r.paint().raised_roots.empty());
  test_access(r).flight().flights.clear();
  const auto key_at = [&](float x, float y) -> std::string {
    const auto hit = PointerSteps::hit_target(r, x, y);
    return hit && r.arena().nodes[*hit].key ? *r.arena().nodes[*hit].key : "";
  };
  EXPECT_EQ(key_at(50, 30), "c") << "in tree order the last card is on top";
  EXPECT_LT(order_fill_at(r, 1, 0), order_fill_at(r, 0, 1));

  h.runtime().run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<OrderCards>().raise = true;
    return true;
  });
  h.advance(0.01);
  ASSERT_FALSE(r.paint().node_order.empty());
  const std::uint32_t b = r.find_path("b").value();
  EXPECT_EQ(r.paint().raised_roots, (std::vector<std::uint32_t>{b}));
  EXPECT_EQ(r.paint().node_order.back(), b + 1) << "its subtree comes with it";
  EXPECT_GT(order_fill_at(r, 1, 0), order_fill_at(r, 0, 1)) << "b is drawn after c";
  EXPECT_GT(order_fill_at(r, 0.5F, 0), order_fill_at(r, 1, 0)) << "and its child after it";
  EXPECT_EQ(key_at(50, 30), "b") << "and picked first";
  EXPECT_EQ(key_at(90, 30), "c") << "where only c lies, c";
}


struct BackPlaced {};

// Beside an ordinary card a, two back-placed ones, b and c, and d with a layer of its own.
el::El back_placed_view(BackPlaced&) {
  el::El d = el::group().key("d").size(10, 10);
  d.rare_mut().layer = std::uint64_t{2} << 40;
  return el::group()
      .size(200, 100)
      .child(el::group().key("a").size(10, 10))
      .child(el::group().key("b").size(10, 10).placement(2))
      .child(el::group().key("c").size(10, 10).placement(2))
      .child(std::move(d));
}

TEST(NodeOrder, APinnedRowKeepsTheLayerKindItWasStuckIn) {
  testing::Harness<BackPlaced> h(BackPlaced{}, back_placed_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  ASSERT_TRUE(r.paint().back_placed_children);
  const auto pinned = [](const char* row, std::optional<std::uint64_t> layer) {
    sticky::Keep k;
    k.key = "x";
    k.container = "list";
    k.stuck_row = row;
    k.stuck_row_layer = layer;
    return k;
  };
  constexpr std::uint64_t kKind1 = std::uint64_t{1} << 40;
  constexpr std::uint64_t kKind2 = std::uint64_t{2} << 40;
  struct Case {
    const char* what;
    std::vector<sticky::Keep> keeps;
    const char* node;
    std::uint8_t kind;
  };
  const Case cases[] = {
      {"no record, no layer of its own", {}, "c", 0},
      {"a pinned row stuck in a kind-2 layer", {pinned("c", kKind2 | 7)}, "c", 2},
      {"a kind-1 layer", {pinned("c", kKind1)}, "c", 1},
      {"only bits 40 and 41 count", {pinned("c", std::uint64_t{7} << 40)}, "c", 3},
      {"a record for another row", {pinned("b", kKind2)}, "c", 0},
      {"a record without a layer", {pinned("c", std::nullopt)}, "c", 0},
      {"a node's own layer without a record", {}, "d", 2},
      {"the record before the node's own layer", {pinned("d", kKind1)}, "d", 1},
  };
  for (const Case& k : cases) {
    test_access(r).scrolling().keeps = k.keeps;
    EXPECT_EQ(NodeSteps::sticky_layer_kind(r, r.find_path(k.node).value()), k.kind) << k.what;
  }
  // The root, then a, b, c, d: the back-placed go first, the one in a kind-2 layer before the other.
  const std::uint32_t a = r.find_path("a").value();
  const std::uint32_t b = r.find_path("b").value();
  const std::uint32_t c = r.find_path("c").value();
  const std::uint32_t d = r.find_path("d").value();
  test_access(r).scrolling().keeps.clear();
  NodeSteps::order_children(r);
  EXPECT_EQ(r.paint().node_order, (std::vector<std::uint32_t>{r.arena().nodes[a].parent, b, c, a, d}));
  test_access(r).scrolling().keeps = {pinned("c", kKind2)};
  NodeSteps::order_children(r);
  EXPECT_EQ(r.paint().node_order, (std::vector<std::uint32_t>{r.arena().nodes[a].parent, c, b, a, d}));
}


struct PinnedHeader {};

// A list 100 points high whose header, in a layer of kind 2, sticks to its top over ten rows.
el::El pinned_header_view(PinnedHeader&) {
  const auto kept_height = [](el::El e) {
    e.style.set_flex_shrink(0.0F);
    return e;
  };
  el::El head = el::group().key("head").size(100, 20).bg({0, 0, 1, 1}).sticky(el::Sticky{});
  head.rare_mut().layer = (std::uint64_t{2} << 40) | 5;
  head = std::move(head).child(el::group().key("title").size(40, 10).bg({1, 1, 1, 1}));
  el::El list = el::group().key("list").column().size(100, 100).scroll_y().child(kept_height(std::move(head)));
  for (int k = 0; k < 10; ++k) {
    list = std::move(list).child(kept_height(el::group().key("row-" + std::to_string(k)).size(100, 40)));
  }
  return el::group().size(200, 200).child(std::move(list));
}

TEST(NodeOrder, AKeptPositionRecordsTheLayerOfTheRowItPins) {
  testing::Harness<PinnedHeader> h(PinnedHeader{}, pinned_header_view, 200, 200);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[r.find_path("list").value()].id).y = 30.0;
  h.advance(0.016);
  ASSERT_GT(r.paint().paint_scratch.stuck_shift[r.find_path("list/head").value()], 0.0F) << "the header is stuck";
  el::tx::Tx tx;
  tx.keeps.push_back("list/head/title");
  test_access(r).scrolling().anchored_rebuild = true;
  FrameSteps::capture_keeps(r, tx);
  ASSERT_EQ(r.scrolling().keeps.size(), 1U);
  EXPECT_EQ(r.scrolling().keeps[0].stuck_row, "list/head");
  EXPECT_EQ(r.scrolling().keeps[0].stuck_row_layer, (std::uint64_t{2} << 40) | 5);
  EXPECT_EQ(NodeSteps::sticky_layer_kind(r, r.find_path("list/head").value()), 2);
}

}  // namespace
}  // namespace kivra::runtime
