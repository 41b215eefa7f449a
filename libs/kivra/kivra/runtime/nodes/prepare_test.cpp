#include "kivra/runtime/nodes/prepare.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kivra/el/input_spec.hpp"
#include "kivra/pixels/pixels.hpp"
#include "kivra/text/text_spec.hpp"

namespace kivra::runtime::flatten {
namespace {

using el::text_spec::TextSpec;
using kivra_layout::style::CompactStyle;
using kivra_layout::style::Length;
using kivra_layout::style::Unit;

Rc<TextSpec> spec_of(std::string text) {
  auto spec = std::make_shared<TextSpec>();
  spec->text = std::move(text);
  return spec;
}

TEST(TextPreparation, SecureTextShowsBulletsAndKeepsNoHash) {
  Rc<TextSpec> secret = spec_of("hunter2");
  secret->concealed = true;
  secret->cached_hash = el::text_spec::LayoutHash{1, 42};
  secret->extras_mut().edit_records.push_back({"hunter", "hunter2", "2"});
  const Rc<TextSpec> shared = secret;
  const TextMeasure m = prepare_text(secret, nullptr, 1);
  EXPECT_EQ(m, (TextMeasure{true, 0, true}));
  EXPECT_EQ(secret->source_text(), el::text_spec::kConcealed);
  EXPECT_FALSE(secret->cached_hash);
  EXPECT_TRUE(secret->extras->edit_records.empty());
  EXPECT_EQ(shared->text, "hunter2") << "a shared spec is copied before it changes";

  // A plain text caches its hash at the scale and keeps it while the scale stays.
  Rc<TextSpec> plain = spec_of("Hello");
  const TextMeasure first = prepare_text(plain, nullptr, 2);
  ASSERT_TRUE(plain->cached_hash);
  EXPECT_EQ(plain->cached_hash->scale, 2);
  EXPECT_NE(first.key, 0U);
  const Rc<TextSpec> kept = plain;
  EXPECT_EQ(prepare_text(plain, nullptr, 2), first);
  EXPECT_EQ(plain, kept) << "an unchanged text is not copied";
  Rc<TextSpec> wrapped = spec_of("Hello");
  wrapped->wrap = true;
  EXPECT_EQ(prepare_text(wrapped, nullptr, 2).key, first.key ^ 1U) << "the wrap flag is in the key";
  EXPECT_EQ(prepare_text(plain, nullptr, 1).has_text, true);
  EXPECT_NE(plain->cached_hash->hash, kept->cached_hash->hash) << "another scale, another hash";

  Rc<TextSpec> none;
  EXPECT_EQ(prepare_text(none, nullptr, 1), TextMeasure{});
}

TEST(TextPreparationDeathTest, LiveTextMustBePlainSingleLine) {
  const auto lt = live::LiveText::new_("3 items");
  auto bound = [&](auto change) {
    Rc<TextSpec> spec = spec_of("0 items");
    spec->live = lt;
    change(*spec);
    return spec;
  };
  Rc<TextSpec> plain = bound([](TextSpec&) {});
  EXPECT_TRUE(prepare_text(plain, nullptr, 1).has_text);
  constexpr const char* message = "live_text requires plain single-line text; use truncate_fade for overflow";
  Rc<TextSpec> wrapping = bound([](TextSpec& s) { s.wrap = true; });
  EXPECT_DEATH(prepare_text(wrapping, nullptr, 1), message);
  Rc<TextSpec> revealing = bound([](TextSpec& s) { s.word_reveal_speed = 0; });
  EXPECT_DEATH(prepare_text(revealing, nullptr, 1), message);
  Rc<TextSpec> nan = bound([](TextSpec& s) { s.word_reveal_speed = std::numeric_limits<float>::quiet_NaN(); });
  EXPECT_DEATH(prepare_text(nan, nullptr, 1), message);
}

TEST(FlattenStyles, PixelImagesGetTheirRatio) {
  struct Case {
    Length width, height;
    std::uint32_t w, h;
    float ratio;
  };
  const Case cases[] = {
      {Length::points(80), Length{}, 200, 100, 2.0F},
      {Length{}, Length{}, 200, 100, 0.0F},
      {Length::points(80), Length::points(40), 200, 100, 0.0F},
      {Length::points(80), Length{}, 0, 100, 0.0F},
  };
  for (const Case& c : cases) {
    CompactStyle style;
    style.set_width(c.width);
    style.set_height(c.height);
    pixels::Pixels image;
    image.set(c.w, c.h, std::vector<std::uint8_t>(std::size_t{c.w} * c.h * 4));
    EXPECT_EQ(apply_pixel_ratio(style, image), c.ratio) << c.w << "x" << c.h;
    const auto* boxed = style.boxed();
    EXPECT_EQ(boxed != nullptr && boxed->aspect_ratio ? *boxed->aspect_ratio : 0.0F, c.ratio);
  }
  pixels::Pixels empty;
  empty.set(0, 100, {});
  EXPECT_EQ(pixel_ratio(empty), 0.0F);
}

TEST(FlattenStyles, FittedKeepsTheAspect) {
  const CompactStyle base = fit_style(CompactStyle{}, true);
  const auto placeholder = base.to_style();
  EXPECT_EQ(placeholder.grow, 1.0F);
  EXPECT_EQ(placeholder.min_width, Length::points(0));
  EXPECT_EQ(placeholder.basis, Length::points(0)) << "its main-axis maximum is automatic";
  struct Case {
    float width, height, fitted_width, fitted_height;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case c : {Case{300, 100, 200, 100}, Case{150, 100, 150, 75}, Case{nan, 100, 200, 100}, Case{nan, nan, 0, 0}}) {
    const auto s = fitted(base, 2, c.width, c.height).to_style();
    EXPECT_EQ(s.width, Length::points(c.fitted_width)) << c.width << "x" << c.height;
    EXPECT_EQ(s.height, Length::points(c.fitted_height));
    EXPECT_EQ(s.grow, 0.0F);
    EXPECT_EQ(s.shrink, 0.0F);
    EXPECT_TRUE(s.basis.is_auto());
    EXPECT_FALSE(s.aspect_ratio);
  }
}

TEST(FlattenStyles, HorizontalScrollChildrenSizeToContent) {
  CompactStyle only;
  only.set_width(Length::percent(1.0F));
  scroll_child_style(only, false, false);
  auto s = only.to_style();
  EXPECT_EQ(s.width.unit, Unit::Calc) << "content-sized";
  EXPECT_EQ(s.min_width, Length::percent(1.0F));
  EXPECT_EQ(s.shrink, 0.0F);

  CompactStyle one_of_many;
  scroll_child_style(one_of_many, true, true);
  s = one_of_many.to_style();
  EXPECT_EQ(s.width.unit, Unit::Calc);
  EXPECT_TRUE(s.min_width.is_auto()) << "an automatic child among several keeps its minimum";
  EXPECT_TRUE(s.align_self);
}

}  // namespace
}  // namespace kivra::runtime::flatten
