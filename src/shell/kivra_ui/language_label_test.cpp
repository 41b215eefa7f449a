#include "kivra_ui/language_label.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tavrin::transcription::models
