#include "kivra_ui/state/day_label.hpp"

#include <gtest/gtest.h>

#include "desktop/i18n.hpp"
#include "support/time_zone.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui {
namespace {

TEST(MeetingLabels, DaysAroundMidnightInLocalTime) {
  support::UiLanguageGuard language;
  support::ScopedTimeZone zone("Europe/Tallinn");
  // 2026-12-21 23:59:30 and 2026-12-22 00:00:30 in Tallinn (UTC+2).
  const std::uint64_t before = 1'797'890'370'000;
  const std::uint64_t after = before + 60'000;
  EXPECT_EQ(day_label(before, after), "Yesterday");
  EXPECT_EQ(day_label(after, after), "Today");
  EXPECT_EQ(upcoming_day_label(after, before), "Tomorrow");
  EXPECT_EQ(upcoming_day_label(before, before), "Today");
  EXPECT_NE(upcoming_day_label(after + 86'400'000, before), "Tomorrow");
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::russian);
  EXPECT_EQ(upcoming_day_label(after, before), "Завтра");
}

}  // namespace
}  // namespace tavrin::kivra_ui
