// The live text overlay's view: the plate and its sentence while a language is heard, the empty
// root otherwise.

#include <gtest/gtest.h>

#include "desktop/i18n.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/fixtures/test_tree.hpp"
#include "kivra_ui/pieces/live_language_plate.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui::live_language_plate_test {
namespace {

using kivra::el::El;
using test_tree::find;

TEST(LiveLanguagePlate, AHeardLanguageShowsThePlateAndNoneLeavesTheEmptyRoot) {
  const support::UiLanguageGuard language;
  desktop::i18n::set_language("en");
  const ViewContext context{kivra_theme_rozodedu::kit(true), 0.5F};
  struct Case {
    std::optional<std::string> code;
    std::optional<std::string> sentence;
  } cases[] = {{std::nullopt, std::nullopt}, {"de", "Sounds like Deutsch"}, {"ms", "Sounds like Malay"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code.value_or("none"));
    const El root = live_language_plate(LiveTextState{c.code}, context);
    EXPECT_EQ(root.key_text, "live-text");
    if (!c.sentence) {
      EXPECT_TRUE(root.kids.empty()) << "the root alone";
      continue;
    }
    ASSERT_EQ(root.kids.size(), 1U);
    EXPECT_EQ(root.kids.front().key_text, "plate");
    const El* text = find(root, "language-warning-text");
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(text->text_part);
    EXPECT_EQ(text->text_part->text, *c.sentence);
    const El* dot = find(root, "dot");
    ASSERT_NE(dot, nullptr);
    EXPECT_NE(find(root, "language-warning"), nullptr);
    EXPECT_EQ(text->text_part->color, context.theme.text_accent) << "the dot's colour";
  }
  desktop::i18n::set_language("et");
  const El estonian = live_language_plate(LiveTextState{"de"}, context);
  EXPECT_EQ(find(estonian, "language-warning-text")->text_part->text, "Kõlab nagu Deutsch");
}

}  // namespace
}  // namespace tavrin::kivra_ui::live_language_plate_test
