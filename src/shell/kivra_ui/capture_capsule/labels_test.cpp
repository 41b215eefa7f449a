#include "kivra_ui/capture_capsule/labels.hpp"

#include <gtest/gtest.h>

#include "desktop/i18n.hpp"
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

}  // namespace
}  // namespace tavrin::kivra_ui::capture_capsule
