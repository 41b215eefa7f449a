#include "control/cli/language.hpp"

#include <gtest/gtest.h>

#include "control/cli/cli.hpp"
#include "control/cli/dispatch.hpp"
#include "control/cli/replies.hpp"
#include "desktop/i18n.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace tavrin::control::cli {
namespace {

using desktop::i18n::UI_LANGUAGE;
using desktop::i18n::UiLanguage;

TEST(CommandLineLanguage, ComesFromTheSettingsTextOrNone) {
  const struct {
    const char* text;
    std::optional<std::string> code;
  } cases[] = {
      {R"({"ui_language": "et", "meetings": {"enabled": true}})", "et"},
      {R"({"ui_language": "ru"})", "ru"},
      {R"({"meetings": {"enabled": true}})", std::nullopt},
      {R"({"ui_language": null})", std::nullopt},
      {R"({"ui_language": 7})", std::nullopt},
      {R"(["ui_language", "et"])", std::nullopt},
      {R"({"ui_language": "et")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ui_language_of(c.text), c.code) << c.text;
}

TEST(CommandLineLanguage, IsSetFromTheDataFoldersSettingsOrTheSystem) {
  support::UiLanguageGuard guard;
  support::TempDir data;
  support::ScopedEnv folder("TAVRIN_APPLICATION_SUPPORT_DIR", data.path().string());
  support::ScopedEnv list("LANGUAGE", "");
  support::ScopedEnv locale("LC_ALL", "ru_RU.UTF-8");

  set_command_line_language();  // no file: the system's Russian
  EXPECT_EQ(UI_LANGUAGE.load(), UiLanguage::russian);
  support::write_file(data.path() / "settings.json", R"({"ui_language": "et"})");
  set_command_line_language();
  EXPECT_EQ(UI_LANGUAGE.load(), UiLanguage::estonian);
  support::write_file(data.path() / "settings.json", "{\"ui_language\": \"et\"");  // cut short
  set_command_line_language();
  EXPECT_EQ(UI_LANGUAGE.load(), UiLanguage::russian);
}

TEST(CommandLineLanguage, HelpRepliesAndUsageErrorsInEstonianAndRussian) {
  support::UiLanguageGuard guard;

  UI_LANGUAGE.store(UiLanguage::russian);
  auto help = read_command_line({"tavrin", "service", "--help"});
  ASSERT_FALSE(help.has_value());
  EXPECT_NE(help.error().text.find("Запустить службу локального API без интерфейса\n"), std::string::npos)
      << help.error().text;
  // The labels pad by characters, so the Cyrillic columns line up as the English ones do.
  StatusReport status;
  status.app_version = "1.0.4";
  status.pid = 7;
  status.listener = {false, "Listening", {}};
  status.window = {true, "history"};
  const std::string text = status_text(status);
  EXPECT_TRUE(text.starts_with("Tavrin 1.0.4 (pid 7)\nСлушатель    ждёт: Listening\n")) << text;
  EXPECT_NE(text.find("\nОкно         открыто (history)\n"), std::string::npos) << text;
  // The values are in the reader's language with their labels, in all three languages.
  status.features.meetings = true;
  status.meeting = {"idle", std::nullopt, std::nullopt};
  status.update = "current";
  status.permissions = {false, "needs-request", "ready", true};
  status.features.history_retention = "week";
  struct Row {
    UiLanguage language;
    const char* meeting;
    const char* permissions;
    const char* update;
    const char* history;
  };
  for (const Row& row : {Row{UiLanguage::english, "Meeting      idle\n", "microphone needs-request, accessibility ready",
                             "Update       current\n", "history week"},
                         Row{UiLanguage::estonian, "ootel\n", "mikrofon vajab luba, hõlbustus valmis", "ajakohane\n",
                             "ajalugu nädal"},
                         Row{UiLanguage::russian, "Встреча      простаивает\n", "микрофон нужен запрос, спец. возможности готово",
                             "Обновление   актуально\n", "история неделя"}}) {
    UI_LANGUAGE.store(row.language);
    const std::string shown = status_text(status);
    for (const char* part : {row.meeting, row.permissions, row.update, row.history}) {
      EXPECT_NE(shown.find(part), std::string::npos) << part << "\n" << shown;
    }
  }
  UI_LANGUAGE.store(UiLanguage::russian);

  UI_LANGUAGE.store(UiLanguage::estonian);
  EXPECT_EQ(reply_text(payload::Vocabulary{}), "Sõnavara on tühi; `tavrin vocabulary add <term>` lisab termini\n");
  EXPECT_EQ(reply_text(payload::Done{desktop::i18n::translate_with("Started Tavrin (pid {})", "42"), true}),
            "Tavrin käivitati (pid 42)\n");
  ::testing::internal::CaptureStderr();
  command::Dictation print;
  print.action = DictationAction::start;
  print.print = true;
  EXPECT_EQ(dispatch(Command(print), {}), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tavrin: --print töötab ainult koos käsuga `tavrin dictation stop`\n");
}

}  // namespace
}  // namespace tavrin::control::cli
