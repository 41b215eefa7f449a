#include "kivra_ui/pieces/speaker_name.hpp"

#include <gtest/gtest.h>

#include "support/ui_language.hpp"

namespace tavrin::kivra_ui {
namespace {

TEST(MeetingLabels, SpeakersAreNamedByNameNumberOrTrack) {
  support::UiLanguageGuard language;
  struct Case {
    bool microphone;
    std::optional<std::string> speaker;
    std::optional<std::string> name;
    std::string expected;
  };
  const Case cases[] = {
      {false, "7", std::nullopt, "Speaker 8"},
      {false, "SPEAKER_02", std::nullopt, "Speaker 3"},
      {false, "guest", std::nullopt, "Speaker guest"},
      {false, "SPEAKER_4294967295", std::nullopt, "Speaker 4294967296"},
      {true, "SPEAKER_00", "Ann", "Ann"},
      {true, std::nullopt, std::nullopt, "Me"},
      {false, std::nullopt, std::nullopt, "Them"},
  };
  for (const Case& c : cases) EXPECT_EQ(speaker_display_name(c.microphone, c.speaker, c.name), c.expected);
}

}  // namespace
}  // namespace tavrin::kivra_ui
