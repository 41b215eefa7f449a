#include "kivra_ui/meetings/labels.hpp"

#include <gtest/gtest.h>

#include "desktop/i18n.hpp"
#include "kivra_ui/pieces/day_label.hpp"
#include "kivra_ui/fixtures/test_tree.hpp"
#include "vision/webcam.hpp"
#include "support/time_zone.hpp"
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

TEST(MeetingLabels, MessagesAreTranslatedLineByLineAndEmptyLinesStay) {
  support::UiLanguageGuard language;
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::estonian);
  EXPECT_EQ(meetings::translate_lines("Today\n\nYesterday"), "Täna\n\nEile");
  EXPECT_EQ(meetings::translate_lines("Today\n"), "Täna\n");
  EXPECT_EQ(meetings::translate_lines(""), "");
}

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

TEST(MeetingLabels, TheCameraNoticeExplainsARecordingWithoutTheCamera) {
  support::UiLanguageGuard language;
  namespace status = vision::webcam::status;
  const std::string denied =
      "Camera access was not granted; recording audio only. Allow camera access in system settings to identify "
      "in-person speakers visually.";
  const std::string unavailable = "No camera was available for this meeting; recording audio only.";
  const std::pair<vision::webcam::CameraStatus, std::optional<std::string>> cases[] = {
      {status::Denied{}, denied},
      {status::Unavailable{"no video device"}, unavailable},
      {status::Unavailable{"busy: /dev/video0"}, unavailable},
      {status::Off{}, std::nullopt},
      {status::On{}, std::nullopt},
  };
  for (const auto& [camera, expected] : cases) {
    vision::webcam::set_camera_status(camera);
    EXPECT_EQ(meetings::camera_notice(), expected);
  }
  vision::webcam::set_camera_status(status::Off{});
}

TEST(MeetingLabels, AnUnreadableFileIsNamedWithItsDetailWhenKnown) {
  support::UiLanguageGuard language;
  EXPECT_EQ(meetings::UnreadableFile{}.message(), "Tavrin couldn't read this file");
  EXPECT_EQ(meetings::UnreadableFile{"not audio"}.message(), "Tavrin couldn't read this file: not audio");
  // The template is translated first; the detail goes in as it is.
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::estonian);
  EXPECT_EQ(meetings::UnreadableFile{"{}"}.message(), "Tavrin ei saanud seda faili lugeda: {}");
}

TEST(MeetingLabels, TheStartRecordingContentHoldsTheBeaconTheSourcesAndTheLabel) {
  support::UiLanguageGuard language;
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::estonian);
  const kivra::el::El content = meetings::start_recording_content({}, kivra::el::Color{1, 1, 1, 1});
  for (const char* key : {"beacon", "speaker", "microphone", "label"})
    EXPECT_NE(first_run::test_tree::find(content, key), nullptr) << key;
  EXPECT_TRUE(first_run::test_tree::shows(&content, "Alusta salvestamist"));
}

}  // namespace
}  // namespace tavrin::kivra_ui
