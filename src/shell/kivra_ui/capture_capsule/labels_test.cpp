#include "kivra_ui/capture_capsule/labels.hpp"

#include <gtest/gtest.h>

#include "desktop/i18n.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui::capture_capsule {
namespace {

TEST(CapsuleLabels, SizesInDecimalUnits) {
  support::UiLanguageGuard language;
  struct Case {
    std::uint64_t bytes;
    desktop::i18n::UiLanguage ui;
    std::string expected;
  };
  const Case cases[] = {
      {0, desktop::i18n::UiLanguage::english, "0 MB"},
      {1'999'999, desktop::i18n::UiLanguage::english, "1 MB"},
      {999'499'999, desktop::i18n::UiLanguage::english, "999 MB"},
      {999'500'000, desktop::i18n::UiLanguage::english, "1.0 GB"},
      {999'500'000, desktop::i18n::UiLanguage::estonian, "1,0 GB"},
      {2'540'000'000, desktop::i18n::UiLanguage::estonian, "2,5 GB"},
      {999'500'000'000, desktop::i18n::UiLanguage::english, "1.0 TB"},
      {420'000'000, desktop::i18n::UiLanguage::russian, "420 МБ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    desktop::i18n::UI_LANGUAGE.store(c.ui);
    EXPECT_EQ(size_label(c.bytes), c.expected);
  }
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);
  EXPECT_EQ(low_disk_notice(750'000'000), "Low disk space: 750 MB left. Recording stops at 500 MB.");
}

TEST(CapsuleLabels, ThePaletteOfEachAppearance) {
  using kivra::color::Color;
  const auto light = palette(false);
  const auto dark = palette(true);
  EXPECT_EQ(light[0], (Color{0.8469F, 0.8148F, 0.7454F, 1}));
  EXPECT_EQ(dark[0], (Color{0.0222F, 0.0194F, 0.0144F, 1}));
  EXPECT_EQ(light[4], (Color{0.5841F, 0.2874F, 0.0356F, 1}));
  EXPECT_EQ(dark[11], (Color{0.3325F, 0.5647F, 0.3140F, 1}));
  // The warm accent at its fixed strengths, light and dark.
  const float light_alpha[] = {1, 0.22F, 0.16F, 0.38F};
  const float dark_alpha[] = {1, 1, 0.24F, 0.18F, 0.34F};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(light[i == 0 ? 3 : i + 4], (Color{0.6724F, 0.3613F, 0.0685F, light_alpha[i]}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(dark[i + 3], (Color{0.6724F, 0.3613F, 0.0685F, dark_alpha[i]}));
  EXPECT_EQ(dark[2], (Color{0.6724F, 0.3613F, 0.0685F, 0.09F}));
}

TEST(CapsuleLabels, ThePlayButtonSaysWhatAPressDoes) {
  support::UiLanguageGuard language;
  const auto& kit = kivra_theme_rozodedu::kit(false);
  for (const bool playing : {false, true}) {
    const kivra::el::El button = play_button(kit, {}, playing);
    EXPECT_EQ(button.key_text, "play");
    EXPECT_EQ(button.label_text, playing ? "Stop" : "Play");
  }
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::estonian);
  EXPECT_EQ(play_button(kit, {}, false).label_text, "Esita");
}

}  // namespace
}  // namespace tavrin::kivra_ui::capture_capsule
