#include "kivra_ui/state/language_label.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "desktop/i18n.hpp"
#include "transcription/models.hpp"

namespace tavrin::transcription::models {
namespace {

TEST(TranscriptionModel, NamesAndLabels) {
  namespace i18n = desktop::i18n;
  const auto saved = i18n::UI_LANGUAGE.load();
  struct Case {
    const char* code;
    const char* english;
    const char* estonian;
    const char* russian;
  };
  const std::vector<Case> cases = {
      {"auto", "Auto", "Automaatne", "Авто"},
      {"en", "English", "Inglise", "Английский"},
      {"et", "Estonian", "Eesti", "Эстонский"},
      {"ru", "Russian", "Vene", "Русский"},
      {"fi", "Finnish", "Soome", "Финский"},
      {"zh", "Mandarin Chinese", "Mandariini hiina", "Китайский (мандарин)"},
      {"no", "Norwegian", "Norra", "Норвежский"},
      {"nn", "Norwegian Nynorsk", "Uusnorra", "Новонорвежский"},
      {"ja", "Japanese", "Jaapani", "Японский"},
      {"jw", "Javanese", "Jaava", "Яванский"},
      {"xx", "xx", "xx", "xx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(language_name(c.code), c.code == std::string_view("auto") ? "Auto" : c.english) << c.code;
    i18n::UI_LANGUAGE = i18n::UiLanguage::english;
    EXPECT_EQ(kivra_ui::language_label(c.code), c.english) << c.code;
    i18n::UI_LANGUAGE = i18n::UiLanguage::estonian;
    EXPECT_EQ(kivra_ui::language_label(c.code), c.estonian) << c.code;
    i18n::UI_LANGUAGE = i18n::UiLanguage::russian;
    EXPECT_EQ(kivra_ui::language_label(c.code), c.russian) << c.code;
  }
  i18n::UI_LANGUAGE = saved;
}

// The warning names a language by its own name, in every interface language; a code outside
// the table by its English name.
TEST(TranscriptionModel, TheWarningsNamesAreTheLanguagesOwn) {
  namespace i18n = desktop::i18n;
  const auto saved = i18n::UI_LANGUAGE.load();
  const std::pair<const char*, const char*> cases[] = {
      {"de", "Deutsch"}, {"et", "eesti"}, {"ru", "русский"}, {"id", "Bahasa Indonesia"}, {"ms", "Malay"}, {"xx", "xx"}};
  for (const auto ui : {i18n::UiLanguage::english, i18n::UiLanguage::russian}) {
    i18n::UI_LANGUAGE = ui;
    for (const auto& [code, name] : cases) EXPECT_EQ(kivra_ui::language_display_name(code), name) << code;
  }
  i18n::UI_LANGUAGE = saved;
}

}  // namespace
}  // namespace tavrin::transcription::models
