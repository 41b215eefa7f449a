#include "kivra/runtime/paint/turn.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kivra/runtime/paint/bands.hpp"
#include "kivra/runtime/paint/paint.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/runtime/pointer/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

constexpr float kQuarter = static_cast<float>(M_PI / 2);

void expect_near_box(const render::Vec4& got, const render::Vec4& want, const char* what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-3F) << what << " component " << i;
}

TEST(Turns, BoxesClipsAndCompositionThroughATurn) {
  const render::Vec4 box{100, 100, 200, 140};
  expect_near_box(turn::Turn::about(0.0F, 37.0F, -5.0F).bbox(box), box, "angle 0 about any pivot");
  expect_near_box(turn::Turn::about(kQuarter, 150, 120).bbox(box), {130, 70, 170, 170},
                  "a quarter turn of 100 x 40 about its centre: 40 x 100, same centre");

  std::vector<turn::Turn> turns;
  const turn::TurnSource source{{100, 100, 100, 40}, 150, 120, render::kNoClip};
  EXPECT_EQ(turn::compose_turn(turns, 0, std::nullopt, source).second, 0U) << "not rotated: no turn";
  EXPECT_TRUE(turns.empty());
  const auto [outer, outer_ref] = turn::compose_turn(turns, 0, kQuarter, source);
  const auto [inner, inner_ref] = turn::compose_turn(turns, outer_ref, kQuarter, source);
  EXPECT_EQ(inner_ref, 2U);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->clip, render::kNoClip) << "two unbounded clips compose to an unbounded clip";
  expect_near_box(inner->bbox(box), box, "two quarter turns about one pivot: half a turn");
  EXPECT_EQ(turn::compose_turn(turns, inner_ref, std::nullopt, source).second, inner_ref) << "a child keeps its parent's";

  // A clipped child: its clip seen through the parent narrows the parent's.
  const turn::TurnSource clipped{{100, 100, 100, 40}, 150, 120, {100, 100, 200, 140}};
  const auto [narrowed, ref] = turn::compose_turn(turns, outer_ref, 0.0F, clipped);
  ASSERT_TRUE(narrowed);
  expect_near_box(narrowed->clip, {130, 70, 170, 170}, "the child's clip turned by the parent");

  std::vector<types::Inh> inherited(2);
  inherited[0].clip = types::Rect{0, 0, 50, 50};
  inherited[1].clip = types::Rect{100, 100, 200, 140};
  inherited[1].turn = outer_ref;
  EXPECT_EQ(turn::screen_clip_of(std::nullopt, inherited, turns), render::kNoClip);
  EXPECT_EQ(turn::screen_clip_of(0U, inherited, turns), (render::Vec4{0, 0, 50, 50})) << "no turn: the clip as stored";
  expect_near_box(turn::screen_clip_of(1U, inherited, turns), {130, 70, 170, 170}, "through the node's turn");
}

TEST(Turns, HitsLandOnTheTurnedBoxWithItsLeftAndTopEdges) {
  testing::Harness<int> h(0, [](int&) {
    el::El card = el::group().key("card").size(100, 40).absolute(100, 100).bg({1, 1, 1, 1}).focusable();
    card.visual.rotation = kQuarter;
    return el::group().size(400, 300).child(el::group().key("plain").size(50, 50).absolute(0, 0)).child(std::move(card));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const types::NodeId card = r.arena().nodes[*r.find_path("card")].id;
  const types::Rect box{100, 100, 200, 140};
  EXPECT_TRUE(PointerSteps::hit_contains_turned(r, card, box, 150, 160)) << "below the unturned box, on the turned one";
  EXPECT_FALSE(PointerSteps::hit_contains_turned(r, card, box, 190, 120)) << "on the unturned box, off the turned one";
  const std::uint32_t card_at = *r.find_path("card");
  EXPECT_EQ(PointerSteps::hit_target(r, 150, 160), card_at) << "picking finds the turned card where it shows";
  EXPECT_NE(PointerSteps::hit_target(r, 190, 120), card_at) << "and not in the corners of its turned bounds";
  const types::Rect shown = PointerSteps::turned_bounds(r, card, box);
  EXPECT_NEAR(shown.x0, 130, 1e-3F);
  EXPECT_NEAR(shown.y1, 170, 1e-3F);

  const types::NodeId plain = r.arena().nodes[*r.find_path("plain")].id;
  const types::Rect square{0, 0, 50, 50};
  EXPECT_TRUE(PointerSteps::hit_contains_turned(r, plain, square, 0, 0)) << "the left and top edges hit";
  EXPECT_FALSE(PointerSteps::hit_contains_turned(r, plain, square, 50, 10)) << "the right edge misses";
  EXPECT_FALSE(PointerSteps::hit_contains_turned(r, plain, square, 10, 50)) << "the bottom edge misses";
  EXPECT_TRUE(PointerSteps::hit_contains_turned(r, types::NodeId{987654}, box, 190, 120)) << "an unknown id: the plain box";

  // The turn's clip keeps its left and top edges and loses its right and bottom ones.
  const std::uint32_t ref = r.arena().inherited.at(card_at).turn;
  ASSERT_GT(ref, 0U);
  test_access(r).paint().paint_scratch.turns.at(ref - 1).clip = {140, 80, 160, 160};
  EXPECT_TRUE(PointerSteps::hit_contains_turned(r, card, box, 140, 100)) << "the clip's left edge";
  EXPECT_TRUE(PointerSteps::hit_contains_turned(r, card, box, 150, 80)) << "the clip's top edge";
  EXPECT_FALSE(PointerSteps::hit_contains_turned(r, card, box, 160, 100)) << "the clip's right edge, on the turned box";
  EXPECT_FALSE(PointerSteps::hit_contains_turned(r, card, box, 150, 160)) << "the clip's bottom edge, on the turned box";
}

TEST(Turns, ATurnedLayerOpensUnderAPlainOneOnlyWhenAClipIsInForce) {
  const render::Vec4 rect{100, 100, 100, 40};
  struct Case {
    const char* what;
    render::Vec4 clip;
    std::size_t instances;
  };
  const Case cases[] = {
      {"nothing clips", render::kNoClip, 1},
      {"a bounded clip, carried by a plain layer", {0, 0, 300, 300}, 2},
  };
  for (const Case& c : cases) {
    std::vector<render::Instance> draws;
    std::vector<paint::Scope> scopes;
    render::Vec4 clip = c.clip;
    turn::open_turned_layer(draws, scopes, 3, rect, kQuarter, {150, 120, 0, 0}, clip, render::kNoClip);
    ASSERT_EQ(draws.size(), c.instances) << c.what;
    EXPECT_EQ(scopes.size(), c.instances) << c.what << ": each layer is a scope";
    if (c.instances == 2) EXPECT_EQ(draws.front().clip, c.clip) << c.what;
    const render::Instance& turned = draws.back();
    EXPECT_EQ(turned.border, (render::Vec4{0, kQuarter, 150, 120})) << c.what << ": angle in y, pivot in z and w";
    EXPECT_EQ(turned.clip, render::kNoClip) << c.what;
    EXPECT_EQ(clip, render::kNoClip) << c.what << ": inside, the subtree starts unclipped";
  }
}

TEST(Turns, OnlyALargeEnoughHoleInsideTheShapeIsBanded) {
  struct Case {
    const char* what;
    render::Vec4 hole;
    std::size_t instances;
  };
  const Case cases[] = {
      {"exactly 96 x 96", {2, 2, 98, 98}, 4},
      {"95.9 wide", {2, 2, 97.9F, 98}, 1},
      {"starting at x0 = 0", {0, 2, 96, 98}, 1},
  };
  for (const Case& c : cases) {
    render::Instance ring;
    ring.rect = {10, 10, 100, 100};
    std::vector<render::Instance> out;
    bands::push_banded(out, ring, c.hole, 1.0F);
    EXPECT_EQ(out.size(), c.instances) << c.what;
  }
}

}  // namespace
}  // namespace kivra::runtime
