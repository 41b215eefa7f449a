// The first run's language pickers on the headless harness over the running app's window state
// on a scratch folder: the interface language menu of the brand column (its trigger, the one
// checked item, a pick that saves) and the dictation language select of the practice page (a
// pick of the current language closes it and asks nothing; another goes to the running app).

#include "kivra_ui/first_run/language_pickers.hpp"

#include "kivra/edit/keys.hpp"
#include "kivra/el/tx.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kivra/testing/harness.hpp"
#include "desktop/onboarding/steps.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/window/element_listing.hpp"
#include "kivra_ui/state/language_label.hpp"
#include "kivra_ui/main_view.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"

namespace tavrin::kivra_ui::first_run {
namespace {

namespace steps = desktop::onboarding;
using kivra::el::El;
using RequestKind = host::ShellRequest::Kind;

El pickers_view(DesktopWindowState& state) { return main_window_view(ViewContext{kivra_theme_rozodedu::kit(false), 1.0F}, state); }

// The labels of the menu's check items and which of them are checked, as the tree holds them.
void checked_items_of(const El& e, std::vector<std::pair<std::string, bool>>& out) {
  if (std::string_view(e.role) == "menuitemcheckbox") {
    out.emplace_back(e.label_text.value_or(""), e.a11y.toggled == 1);
  }
  for (const auto& kid : e.kids) checked_items_of(kid, out);
}

class FirstRunLanguagePickers : public ScratchWindowTest {
 protected:
  // The first run on its practice page over the settings as changed.
  void show(const std::function<void(app_settings::AppSettings&)>& change) {
    support::write_file(data_ / "settings.json", "{}");
    auto state = attached();
    auto settings = state.saved;
    change(settings);
    ASSERT_TRUE(state.save_settings(settings));
    state.onboarding_model = steps::scene_state(steps::OnboardingStep::Setup, 0x01'0101, true, true);
    state.first_run.emplace();
    state.first_run->page = Page::sentence;
    harness_.emplace(std::move(state), pickers_view, 1000, 760);
    frame();
  }
  void frame() { harness_->advance(1.0 / 60); }
  void press(std::string_view key) {
    harness_->click(key);
    frame();
  }
  DesktopWindowState& window() { return harness_->state(); }
  std::optional<std::string> text(std::string_view key) {
    for (const auto& e : keyed_elements(harness_->runtime())) {
      if (e.key == key) return e.text;
    }
    return std::nullopt;
  }
  std::vector<std::pair<std::string, bool>> menu_items() {
    std::vector<std::pair<std::string, bool>> items;
    checked_items_of(pickers_view(window()), items);
    return items;
  }
  std::optional<kivra::testing::Harness<DesktopWindowState>> harness_;
};

TEST_F(FirstRunLanguagePickers, TheInterfaceMenuChecksTheLanguageSetOrSystemAndSavesAPick) {
  // "de" is no choice of the menu: the trigger reads System, and only System is checked.
  show([](app_settings::AppSettings& s) { s.ui_language = "de"; });
  ASSERT_TRUE(text("first-run-language-trigger"));
  EXPECT_NE(text("first-run-language-trigger")->find("System"), std::string::npos);
  EXPECT_TRUE(menu_items().empty()) << "closed until pressed";
  press("first-run-language-trigger");
  ASSERT_TRUE(window().open_popup);
  EXPECT_EQ(menu_items(), (std::vector<std::pair<std::string, bool>>{
                              {"System", true}, {"Eesti", false}, {"English", false}, {"Русский", false}}));

  press("first-run-language-item1");
  EXPECT_FALSE(window().open_popup) << "a pick closes the menu";
  EXPECT_EQ(stored().ui_language, "et");
  press("first-run-language-trigger");
  const auto items = menu_items();
  ASSERT_EQ(items.size(), 4U);
  EXPECT_EQ(items[1], (std::pair<std::string, bool>{"Eesti", true}));
}

// Return and Space on the focused interface picker open it, on a page whose default button
// (here the sentence page's Next) would otherwise take Return.
TEST_F(FirstRunLanguagePickers, ReturnAndSpaceOpenTheFocusedPickerRatherThanTheDefaultButton) {
  for (const bool space : {false, true}) {
    SCOPED_TRACE(space ? "Space" : "Return");
    show([](app_settings::AppSettings&) {});
    harness_->with_tx([](DesktopWindowState& s, kivra::el::tx::Tx& tx) {
      s.first_run->sentence = kivra::edit::TextEdit("Hello, this is my first dictated sentence.");
      tx.changed = true;
    });
    frame();
    const auto step = window().onboarding_model->step;
    std::optional<std::string> trigger;
    for (const auto& e : keyed_elements(harness_->runtime())) {
      if (e.role == "combobox" && e.key_path.find("first-run-language") != std::string::npos) trigger = e.key_path;
    }
    ASSERT_TRUE(trigger) << "the picker is on the account page";
    ASSERT_TRUE(text("next")) << "and so is the default button";
    auto& runtime = harness_->runtime();
    runtime.set_focus(*trigger, true);
    kivra::edit::keys::KeyEvent key;
    if (space) {
      key.key = key.value.text = " ";
    } else {
      key.named = true;
      key.key = "Enter";
      key.value.kind = kivra::edit::keys::Key::Kind::enter;
    }
    hosts_.main->log.clear();
    kivra::el::tx::Tx tx = runtime.new_tx();
    EXPECT_TRUE(runtime.route_key(key, false, tx));
    frame();
    EXPECT_TRUE(window().open_popup) << "the menu opened";
    EXPECT_EQ(window().onboarding_model->step, step) << "Next was not pressed";
    EXPECT_EQ(window().first_run->page, Page::sentence);
  }
}

TEST_F(FirstRunLanguagePickers, TheDictationSelectHandsAnotherLanguageToTheAppAndHidesWithoutItsLanguage) {
  // Its label speaks the interface language, as the page around it does.
  show([](app_settings::AppSettings& s) {
    s.transcription.language = "et";
    s.ui_language = "et";
  });
  ASSERT_TRUE(text("dictation-language"));
  EXPECT_NE(text("dictation-language")->find("Dikteerimise keel"), std::string::npos) << *text("dictation-language");
  show([](app_settings::AppSettings& s) {
    s.transcription.language = "et";
    s.ui_language = "en";
  });
  EXPECT_NE(text("dictation-language")->find("Dictation language"), std::string::npos) << *text("dictation-language");
  const auto before = support::read_file(data_ / "settings.json");

  // The current language: the list closes and nothing is asked.
  press("first-run-dictation-language-trigger");
  ASSERT_TRUE(window().open_popup);
  const auto options = keyed_elements(harness_->runtime());
  std::string estonian;
  std::string english;
  for (const auto& e : options) {
    if (!e.key.starts_with("option")) continue;
    if (e.text.find(language_label("et")) != std::string::npos && estonian.empty()) estonian = e.key;
    if (e.text.find(language_label("en")) != std::string::npos && english.empty()) english = e.key;
  }
  ASSERT_FALSE(estonian.empty());
  ASSERT_FALSE(english.empty());
  press(estonian);
  EXPECT_FALSE(window().open_popup);
  EXPECT_EQ(hosts_.main->count(RequestKind::change_transcription_language), 0U);

  // Another language goes to the running app, which saves it; the window writes nothing.
  press("first-run-dictation-language-trigger");
  press(english);
  EXPECT_FALSE(window().open_popup);
  ASSERT_EQ(hosts_.main->count(RequestKind::change_transcription_language), 1U);
  EXPECT_EQ(hosts_.main->log.back(), host::ShellRequest(RequestKind::change_transcription_language, 0, "en"));
  EXPECT_EQ(support::read_file(data_ / "settings.json"), before);

  // A language the model's options lack: no picker at all.
  show([](app_settings::AppSettings& s) { s.transcription.language = "xx"; });
  EXPECT_FALSE(text("dictation-language"));
}

}  // namespace
}  // namespace tavrin::kivra_ui::first_run
