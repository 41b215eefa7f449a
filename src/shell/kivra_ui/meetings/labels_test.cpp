#include "kivra_ui/meetings/labels.hpp"

#include <gtest/gtest.h>

#include "desktop/i18n.hpp"
#include "kivra_ui/fixtures/test_tree.hpp"
#include "kivra_ui/meetings_host/meetings_host.hpp"
#include "vision/webcam.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui {
namespace {

TEST(MeetingLabels, MessagesAreTranslatedLineByLineAndEmptyLinesStay) {
  support::UiLanguageGuard language;
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::estonian);
  EXPECT_EQ(meetings::translate_lines("Today\n\nYesterday"), "Täna\n\nEile");
  EXPECT_EQ(meetings::translate_lines("Today\n"), "Täna\n");
  EXPECT_EQ(meetings::translate_lines(""), "");
  // A failure stored as its chain of causes, in whatever language it was written: each cause
  // that has a translation is shown in the interface language, the rest as it was.
  EXPECT_EQ(meetings::translate_lines("Transcription failed.: the connection failed: host 10.0.0.1"),
            "Transkribeerimine ebaõnnestus.: ühendus ebaõnnestus: host 10.0.0.1");
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::russian);
  EXPECT_EQ(meetings::translate_lines("Saved speakers are not in this build yet."), "Сохранённых говорящих в этой сборке пока нет.");
}

TEST(MeetingLabels, TheCameraNoticeExplainsARecordingWithoutTheCamera) {
  support::UiLanguageGuard language;
  namespace webcam = vision::webcam;
  const std::string denied =
      "Camera access was not granted; recording audio only. Allow camera access in system settings to identify "
      "in-person speakers visually.";
  const std::string unavailable = "No camera was available for this meeting; recording audio only.";
  // Only a watch's outcome gives a notice: Idle, as before any watch, has none.
  const std::pair<webcam::WebcamStatus, std::optional<std::string>> cases[] = {
      {webcam::PermissionDenied{}, denied},
      {webcam::Failed{"webcam stream produced no frames"}, unavailable},
      {webcam::Failed{"marvex-helper not found"}, unavailable},
      {webcam::Idle{}, std::nullopt},
      {webcam::Running{}, std::nullopt},
  };
  for (const auto& [camera, expected] : cases) {
    webcam::set_status(camera);
    EXPECT_EQ(meetings_host::camera_notice(), expected);
  }
  webcam::set_status(webcam::Idle{});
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
    EXPECT_NE(test_tree::find(content, key), nullptr) << key;
  EXPECT_TRUE(test_tree::shows(&content, "Alusta salvestamist"));
}

}  // namespace
}  // namespace tavrin::kivra_ui
