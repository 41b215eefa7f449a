#include <gtest/gtest.h>

#include "kivra/runtime/paint/bands.hpp"
#include "kivra/runtime/paint/paint_slots.hpp"
#include "kivra/runtime/paint/primitives.hpp"
#include "kivra/runtime/paint/shadow_paint.hpp"
#include "kivra/runtime/paint/soft_edges.hpp"

namespace kivra::runtime {
namespace {

using render::Instance;
using render::Vec4;

el::Shadow shadow(float x, float y, float blur, float spread) {
  el::Shadow out;
  out.x = x;
  out.y = y;
  out.blur = blur;
  out.spread = spread;
  return out;
}

shadow_paint::ShadowCaster box_at(Vec4 rect, float length, float blur) {
  shadow_paint::ShadowCaster c;
  c.rect = rect;
  c.length_scale = length;
  c.blur_scale = blur;
  return c;
}

TEST(EffectPrimitives, ShadowForms) {
  struct Case {
    const char* what;
    el::Shadow shadow;
    shadow_paint::ShadowCaster caster;
    std::size_t count;
    float kind;
    Vec4 rect;
    Vec4 params;
  };
  shadow_paint::ShadowCaster cut = box_at({10, 10, 40, 20}, 1, 1);
  cut.cut_out = 1;
  cut.cut_out_radius = -6;
  const Case cases[] = {
      {"nothing to draw", shadow(0, 0, 0, 0), box_at({10, 10, 40, 20}, 2, 2), 0, 0, {}, {}},
      {"spread ring at s = 2", shadow(0, 0, 0, 2), box_at({10, 10, 40, 20}, 2, 2), 1, 0, {6, 6, 48, 28}, {4, 0, 0, 1}},
      {"hard copy one point lower", shadow(0, 1, 0, 0), box_at({10, 10, 40, 20}, 1, 1), 1, 0, {10, 11, 40, 20}, {0, 0, 0, 1}},
      {"cut-out turns a hard copy into a shadow", shadow(0, 1, 0, 0), cut, 1, 1, {10, 11, 40, 20}, {0, 1, 0.5F, 1}},
      {"blur 8 at blur scale 2", shadow(0, 0, 8, 0), box_at({10, 10, 40, 20}, 2, 2), 1, 1, {10, 10, 40, 20}, {0, 1, 8, 1}},
      {"a faint blur keeps sigma 0.5", shadow(0, 0, 0.2F, 0), box_at({10, 10, 40, 20}, 1, 1), 1, 1, {10, 10, 40, 20}, {0, 1, 0.5F, 1}},
  };
  for (const Case& c : cases) {
    std::vector<Instance> out;
    shadow_paint::push_shadow(out, c.shadow, {0, 0, 0, 1}, c.caster);
    ASSERT_EQ(out.size(), c.count) << c.what;
    if (c.count == 0) continue;
    EXPECT_EQ(out[0].kind(), c.kind) << c.what;
    EXPECT_EQ(out[0].rect, c.rect) << c.what;
    EXPECT_EQ(out[0].params, c.params) << c.what;
  }
  std::vector<Instance> ring;
  shadow_paint::push_shadow(ring, shadow(0, 0, 0, 2), {0, 0, 0, 1}, box_at({10, 10, 40, 20}, 2, 2));
  EXPECT_EQ(ring[0].fill, Vec4{}) << "the spread ring is a border with a transparent fill";
  EXPECT_EQ(ring[0].border[3], 1.0F);
  std::vector<Instance> with_cut;
  shadow_paint::push_shadow(with_cut, shadow(0, 1, 0, 0), {0, 0, 0, 1}, cut);
  EXPECT_EQ(with_cut[0].uv, (Vec4{0, -1, 40, 20})) << "the box relative to the shadow stays clear";
  EXPECT_EQ(with_cut[0].radii[3], -6.0F);
}

TEST(EffectPrimitives, ShadowRadiiFollowTheSpread) {
  shadow_paint::ShadowCaster c = box_at({0, 0, 40, 40}, 1, 1);
  c.radii = {4, 0, 4, -3};
  std::vector<Instance> out;
  shadow_paint::push_shadow(out, shadow(0, 0, 2, -6), {0, 0, 0, 1}, c);
  EXPECT_EQ(out[0].radii, (Vec4{0, 0, 0, 0}));
  out.clear();
  shadow_paint::push_shadow(out, shadow(0, 0, 2, 3), {0, 0, 0, 1}, c);
  EXPECT_EQ(out[0].radii, (Vec4{7, 0, 7, 0}));
}

TEST(EffectPrimitives, LargeBlurredShadowsAreBanded) {
  shadow_paint::ShadowCaster c = box_at({0, 0, 300, 200}, 1, 1);
  c.radii = {8, 8, 8, 8};
  c.box_radii = c.radii;
  c.banded = true;
  std::vector<Instance> out;
  shadow_paint::push_shadow(out, shadow(0, 0, 8, 0), {0, 0, 0, 1}, c);
  ASSERT_EQ(out.size(), 4U);
  // Inner rectangle (9, 9) to (291, 191); margin 3 x 4 + 1.
  EXPECT_EQ(out[0].uv, (Vec4{-13, -13, -313, 9})) << "top";
  EXPECT_EQ(out[1].uv, (Vec4{-13, 9, -9, 191})) << "left";
  EXPECT_EQ(out[2].uv, (Vec4{291, 9, -313, 191})) << "right";
  EXPECT_EQ(out[3].uv, (Vec4{-13, 191, -313, 213})) << "bottom";
  for (const Instance& band : out) EXPECT_EQ(band.params, (Vec4{0, 1, 4, 1}));
  out.clear();
  c.rect = {0, 0, 150, 100};
  shadow_paint::push_shadow(out, shadow(0, 0, 8, 0), {0, 0, 0, 1}, c);
  EXPECT_EQ(out.size(), 1U) << "an inner height of 82 is not worth bands";
  out.clear();
  c.rect = {0, 0, 300, 200};
  c.cut_out = 1;
  shadow_paint::push_shadow(out, shadow(0, 0, 8, 0), {0, 0, 0, 1}, c);
  EXPECT_EQ(out.size(), 1U) << "a shadow with a cut-out is never split";
  EXPECT_FLOAT_EQ(bands::corner_extent({-10, 0, 0, 0}), 15.286648F);
  EXPECT_EQ(bands::corner_extent({-0.0F, 0, 0, 0}), 0.0F);
}

TEST(EffectPrimitives, RingsBandAroundTheirMiddle) {
  Instance ring = paint_helpers::rect_inst({0, 0, 400, 300}, {}, render::kNoClip, {}, 0);
  ring.border = {1, 0, 0, 1};
  ring.params[0] = 2;
  std::vector<Instance> out;
  bands::push_ring(out, ring);
  ASSERT_EQ(out.size(), 4U);
  // Inset 2 + 0 + 0.5 + 1; margin 2 x 0 + 1.
  EXPECT_EQ(out[1].uv, (Vec4{-1, 3.5F, -3.5F, 296.5F}));
  EXPECT_EQ(out[2].uv, (Vec4{396.5F, 3.5F, -401, 296.5F}));
  out.clear();
  ring.rect = {0, 0, 100, 100};
  bands::push_ring(out, ring);
  EXPECT_EQ(out.size(), 1U);
}

TEST(EffectPrimitives, EffectSlots) {
  const el::effect::EffectSlot effect{2, {1, 2, 3, 4}, true};
  const paint_slots::SlotGeometry at{{5, 6, 70, 80}, {4, 4, 4, 4}, {0, 0, 50, 50}, {1, 2, 3, 0}};
  struct Case {
    float opacity;
    std::vector<float> kinds;
    bool layered;
    std::size_t index;
    float opener_alpha;
  };
  for (const Case& c : {Case{1, {12}, false, 0, 0}, Case{0.5F, {8, 12, 9}, true, 1, 0.5F}, Case{-0.2F, {8, 12, 9}, true, 1, 0}}) {
    std::vector<Instance> out;
    const auto [layered, index] = paint_slots::push_effect(out, effect, 0x00030002U, at, 2, c.opacity);
    ASSERT_EQ(out.size(), c.kinds.size()) << c.opacity;
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].kind(), c.kinds[i]) << c.opacity;
    EXPECT_EQ(layered, c.layered);
    EXPECT_EQ(index, c.index);
    const Instance& slot = out[index];
    EXPECT_EQ(slot.border, (Vec4{2, 3, 0, 0})) << "the code's low and high halves";
    EXPECT_EQ(slot.params, (Vec4{1, 12, 4, 2}));
    EXPECT_EQ(slot.uv, (Vec4{1, 2, 3, 4}));
    if (layered) {
      EXPECT_EQ(out[0].fill[3], c.opener_alpha);
      EXPECT_EQ(slot.clip, render::kNoClip) << "inside its layer the slot is unclipped";
    }
  }
}

TEST(EffectPrimitives, BackdropBlur) {
  std::vector<Instance> out;
  const paint_slots::BackdropBox box{{10, 10, 40, 20}, {16, 16, 16, 16}, false};
  EXPECT_EQ(paint_slots::push_backdrop_blur(out, box, {}, std::nullopt, 20, 2, 0.7F), 10.0F);
  EXPECT_EQ(paint_slots::push_backdrop_blur(out, {box.rect, box.radii, true}, {}, std::nullopt, 20, 2, 0.7F), -10.0F);
  EXPECT_EQ(out[0].params, (Vec4{40, 13, 0, 2}));
  EXPECT_EQ(out[0].fill[3], 0.7F);
  EXPECT_EQ(out[1].radii[0], -16.0F);
  const paint_slots::RoundedClip rounded{{0, 0, 100, 100}, {8, 8, 8, 8}};
  out.clear();
  paint_slots::push_backdrop_blur(out, box, {{10, 10, 90, 90}, {}, render::kNoClip}, rounded, 1, 1, 1);
  EXPECT_EQ(out[0].clip, (Vec4{10, 10, 90, 90}));
  EXPECT_EQ(out[0].fade[3], 0U) << "a clip inside the rounded one drops the corners";
  out.clear();
  paint_slots::push_backdrop_blur(out, box, {{-5, -5, 200, 200}, {}, render::kNoClip}, rounded, 1, 1, 1);
  EXPECT_EQ(out[0].clip, rounded.rect);
  EXPECT_NE(out[0].fade[3], 0U) << "a clip around the rounded one keeps the corners";
}

TEST(EffectPrimitives, NoFadeWidthsNeverFade) {
  for (const Vec4& r : {Vec4{-10, -10, 10, 10}, Vec4{0, 0, 1e6F, 1e6F}}) {
    EXPECT_FALSE(soft_edges::in_fade(r, render::kNoClip, {}, {0, 0, 100, 100}));
  }
}

TEST(EffectPrimitives, CaretGeometry) {
  struct Case {
    const char* what;
    float box_x0;
    float cursor_x;
    float zoom;
    float scale;
    Vec4 drawn;
  };
  const Case cases[] = {
      {"s = 2: three wide", 10, 4, 1, 2, {14, 0.1F * 30, 3, 24}},
      {"s = 1: two wide", 10, 4, 1, 1, {14, 0.1F * 30, 2, 24}},
      {"keeps the box's quarter pixel", 10.25F, 4, 1, 1, {14.25F, 3, 2, 24}},
      {"a tiny offset lands whole", 10.01F, 4, 1, 1, {14, 3, 2, 24}},
      {"zoomed: exact and at least one wide", 10, 4, 0.5F, 1, {12, 0.1F * 15, 1, 12}},
  };
  for (const Case& c : cases) {
    paint_helpers::CaretInput in;
    in.box = {c.box_x0, 0, c.box_x0 + 100, 40};
    in.line_x = c.box_x0;
    in.cursor = {c.cursor_x, 0, c.cursor_x + 1, 30};
    in.zoom = c.zoom;
    in.scale = c.scale;
    in.snap = true;
    const paint_helpers::Caret got = paint_helpers::input_caret(in);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got.drawn[i], c.drawn[i], 1e-4) << c.what << " " << i;
  }
  // Without a cursor height the line box is 1.25 x 14 points at s = 2.
  paint_helpers::CaretInput in;
  in.top = 100;
  in.cursor = {0, 0, 1, 0};
  in.font_size = 14;
  in.scale = 2;
  const paint_helpers::Caret got = paint_helpers::input_caret(in);
  EXPECT_FLOAT_EQ(got.drawn[3], 28.0F);
  EXPECT_FLOAT_EQ(got.drawn[1], 103.5F);
  EXPECT_FLOAT_EQ(got.ime[3], 17.5F) << "the input method gets the whole line in points";
}

}  // namespace
}  // namespace kivra::runtime
