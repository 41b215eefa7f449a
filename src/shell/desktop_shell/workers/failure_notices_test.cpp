#include "desktop_shell/workers/failure_notices.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/i18n.hpp"
#include "paste/clipboard.hpp"
#include "support/ui_language.hpp"

namespace tavrin::desktop_shell::inline workers {
namespace {

using Kind = kivra_hud::HudUpdate::Kind;

// Each failure the HUD shows reaches the window while it is on screen and the desktop's
// notifications while it is not; a text left on the clipboard is always a notification; the
// HUD's other updates reach neither.
TEST(FailureNotices, AFailureGoesToTheWindowOnScreenElseToTheDesktop) {
  support::UiLanguageGuard language;
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);
  struct Row {
    const char* name;
    kivra_hud::HudUpdate update;
    bool window_visible;
    std::vector<std::string> in_window;
    std::vector<std::string> notified;
  } rows[] = {
      {"a job that failed, window shown", kivra_hud::HudUpdate::failure(Kind::job_failed, 4, "Your Tavrin sign-in expired."), true,
       {"Your Tavrin sign-in expired."}, {}},
      {"a job that failed, window hidden", kivra_hud::HudUpdate::failure(Kind::job_failed, 4, "Your Tavrin sign-in expired."),
       false, {}, {"Dictation failed|Your Tavrin sign-in expired."}},
      {"a microphone break, window hidden", kivra_hud::HudUpdate::failure(Kind::failed, 0, "Microphone audio was interrupted."),
       false, {}, {"Dictation failed|Microphone audio was interrupted."}},
      {"a failure without its text", {Kind::failed}, false, {}, {}},
      {"a job that finished", kivra_hud::HudUpdate::job(Kind::job_finished, 4), false, {}, {}},
      {"a text left on the clipboard, window shown",
       kivra_hud::HudUpdate::failure(Kind::job_on_clipboard, 4, "Press Ctrl+V."), true, {}, {"Dictation copied|Press Ctrl+V."}},
  };
  for (const Row& row : rows) {
    std::vector<std::string> in_window, notified;
    FailureOutlets outlets;
    outlets.window_visible = [&] { return row.window_visible; };
    outlets.show_in_window = [&](std::string text) { in_window.push_back(std::move(text)); };
    outlets.notify = [&](std::string summary, std::string body) { notified.push_back(summary + "|" + body); };
    tell_failure(outlets, row.update);
    EXPECT_EQ(in_window, row.in_window) << row.name;
    EXPECT_EQ(notified, row.notified) << row.name;
  }
}

// A copy that no clipboard took is told as a notification in the interface language, whether or
// not the window is on screen.
TEST(FailureNotices, ACopyNoClipboardTookIsANotificationInTheInterfaceLanguage) {
  support::UiLanguageGuard language;
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::russian);
  std::vector<std::string> notified;
  FailureOutlets outlets;
  outlets.window_visible = [] { return true; };
  outlets.show_in_window = [](std::string text) { ADD_FAILURE() << "shown in the window: " << text; };
  outlets.notify = [&](std::string summary, std::string body) { notified.push_back(summary + "|" + body); };
  tell_copy_failure(outlets, paste::NO_CLIPBOARD_ROAD);
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0], "Не удалось скопировать|" + std::string(desktop::i18n::translate(paste::NO_CLIPBOARD_ROAD)));
  EXPECT_EQ(notified[0].find("Tavrin couldn't"), std::string::npos) << notified[0];
}

}  // namespace
}  // namespace tavrin::desktop_shell::workers
