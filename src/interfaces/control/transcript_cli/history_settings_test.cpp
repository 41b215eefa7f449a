#include "control/transcript_cli/history_settings.hpp"

#include <gtest/gtest.h>

namespace tavrin::control::transcript_cli {
namespace {

using app_settings::HistoryRetention;

TEST(HistorySettings, ReadsOnlyTheRetention) {
  EXPECT_EQ(read_history_settings("{}")->history_retention, HistoryRetention::forever);
  auto broken_others = read_history_settings(
      R"({"sound_effects": "yes", "meetings": [1, {"x": null}], "history_retention": {"week": null}})");
  ASSERT_TRUE(broken_others.has_value()) << broken_others.error().text();
  EXPECT_EQ(broken_others->history_retention, HistoryRetention::week);

  const struct {
    const char* bytes;
    const char* error;
  } failures[] = {
      {R"({"history_retention": "day"} x)", "trailing characters"},
      {R"({"history_retention": "day", "history_retention": "day"})", "duplicate field `history_retention`"},
      {R"({"history_retention": "year"})", "unknown variant `year`, expected one of `off`, `day`, `week`, `month`, `forever`"},
      {R"({"sound_effects": tru})", "expected ident"},
      {"[]]", "trailing characters"},
  };
  for (const auto& f : failures) {
    auto bad = read_history_settings(f.bytes);
    ASSERT_FALSE(bad.has_value()) << f.bytes;
    EXPECT_EQ(bad.error().message(), f.error) << f.bytes;
  }
}

}  // namespace
}  // namespace tavrin::control::transcript_cli
