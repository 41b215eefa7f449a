// The General page's keyboard language rows on the headless harness, over the running app's
// window state on a scratch data folder: the options each input source offers with the suggested
// language marked, what picking one saves, "Auto" only while chosen, the model's accepted codes,
// and the rows' keys counted from the caller's first index.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kivra/testing/harness.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/window/element_listing.hpp"
#include "kivra_ui/general/input_sources.hpp"
#include "kivra_ui/language/options.hpp"
#include "kivra_ui/state/language_label.hpp"
#include "kivra_ui/main_view.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"

namespace tavrin::kivra_ui::input_sources_test {
namespace {

using kivra::el::El;
using Mappings = std::map<std::string, std::string>;
using general::input_source_language_items;
using general::InputSourceLanguageItem;

const ViewContext& context() {
  static const ViewContext value{kivra_theme_rozodedu::kit(false), 1.0F};
  return value;
}

El view(DesktopWindowState& state) { return main_window_view(context(), state); }

class InputSourceRows : public ScratchWindowTest {
 protected:
  void show(const std::string& settings, std::vector<general::InputSource> sources) {
    support::write_file(data_ / "settings.json", settings);
    auto state = attached();
    state.host_record.input_sources = std::move(sources);
    state.section = static_cast<std::uint8_t>(Pane::general);
    harness_.emplace(std::move(state), view, 980, 2400);
    harness_->advance(1.0 / 60);
  }
  // Opens row k's select and lists its options' labels, in order.
  std::vector<std::string> options(std::size_t k) {
    harness_->click("input-source-language" + std::to_string(k));
    frame();
    frame();
    std::vector<std::string> labels;
    for (const auto& e : keyed_elements(harness_->runtime())) {
      if (e.key == "label" && e.key_path.find("/option") != std::string::npos) labels.push_back(e.text);
    }
    return labels;
  }
  // Picks the option with the label in row k's open select.
  void pick(std::size_t k, const std::string& label) {
    const auto labels = options(k);
    const auto at = std::ranges::find(labels, label);
    ASSERT_NE(at, labels.end()) << label;
    harness_->click("option" + std::to_string(at - labels.begin()));
    frame();
    frame();
  }
  std::optional<std::string> text(std::string_view key, std::string_view under = "") {
    for (const auto& e : keyed_elements(harness_->runtime())) {
      if (e.key == key && e.key_path.find(under) != std::string::npos) return e.text;
    }
    return std::nullopt;
  }
  Mappings mappings() { return stored().keyboard_language.mappings; }
  void frame() {
    harness_->runtime().request_rebuild();
    harness_->advance(1.0 / 60);
  }
  void close_select() {
    harness_->state().open_popup.reset();
    frame();
  }

  std::optional<kivra::testing::Harness<DesktopWindowState>> harness_;
};

const char* kEnglish = R"({"ui_language": "en"})";

TEST_F(InputSourceRows, TheSuggestionIsMarkedOnlyWhileTheSourceIsNotMapped) {
  show(kEnglish, {{"us", "English (US)", {"en_US", "et"}}});
  EXPECT_EQ(text("name", "/input-source0/"), "English (US)");
  auto labels = options(0);
  ASSERT_EQ(labels.size(), 25U) << "Don't switch and the 24 languages without Auto";
  EXPECT_EQ(labels[0], "Don't switch");
  EXPECT_EQ(labels[1], "English \u00b7 Suggested");
  EXPECT_EQ(labels[2], "Spanish");
  EXPECT_EQ(std::ranges::count(labels, "Auto"), 0);
  close_select();

  // The list shows its first options without scrolling: German stands for any language.
  pick(0, "German");
  EXPECT_FALSE(harness_->state().open_popup) << "choosing closes the select";
  EXPECT_EQ(mappings(), (Mappings{{"us", "de"}}));
  EXPECT_EQ(text("input-source-language0"), "German");
  labels = options(0);
  ASSERT_GE(labels.size(), 2U);
  EXPECT_EQ(labels[1], "English");
  EXPECT_EQ(std::ranges::count_if(labels, [](const std::string& l) { return l.find("Suggested") != std::string::npos; }), 0);

  // Choosing the selected option saves again and keeps the mapping.
  const auto written = std::filesystem::last_write_time(data_ / "settings.json");
  close_select();
  std::filesystem::last_write_time(data_ / "settings.json", written - std::chrono::seconds(5));
  pick(0, "German");
  EXPECT_EQ(mappings(), (Mappings{{"us", "de"}}));
  EXPECT_NE(std::filesystem::last_write_time(data_ / "settings.json"), written - std::chrono::seconds(5));

  close_select();
  pick(0, "Don't switch");
  EXPECT_TRUE(mappings().empty());
  EXPECT_EQ(text("input-source-language0"), "Don't switch");
  labels = options(0);
  ASSERT_GE(labels.size(), 2U);
  EXPECT_EQ(labels[1], "English \u00b7 Suggested");
}

// The items of one source's menu: the suggestion is marked only before any choice, and the chosen
// language is checked, the suggested one too.
TEST(InputSourceLanguageItems, MarkTheSuggestionBeforeAChoiceAndCheckTheChosenLanguage) {
  const support::UiLanguageGuard language;
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);
  const auto items = [](const std::optional<std::string>& chosen) {
    std::vector<InputSourceLanguageItem> out;
    for (const std::string code : {"en", "et", "ru"}) input_source_language_items(out, code, "et", chosen, "ee");
    return out;
  };
  const auto before = items(std::nullopt);
  ASSERT_EQ(before.size(), 3U);
  EXPECT_EQ(before[1].label, language_label("et") + " \u00b7 Suggested");
  EXPECT_EQ(before[0].label, language_label("en"));
  EXPECT_EQ(before[1].source, "ee");
  EXPECT_EQ(before[1].code, "et");
  EXPECT_TRUE(std::ranges::none_of(before, &InputSourceLanguageItem::checked));

  for (const std::string chosen : {"ru", "et"}) {
    const auto after = items(chosen);
    for (const auto& item : after) {
      EXPECT_EQ(item.label, language_label(item.code)) << chosen;
      EXPECT_EQ(item.checked, item.code == chosen) << item.code;
    }
  }
}

TEST_F(InputSourceRows, AutoIsOfferedOnlyWhileChosenAndForeignTagsSuggestTheDictationLanguage) {
  show(R"({"ui_language": "en", "transcription": {"model": "tavrin", "language": "de"},
           "keyboard_language": {"enabled": true, "mappings": {"us": "auto"}}})",
       {{"us", "English (US)", {"en-US"}}, {"jp", "Japanese", {"ja", "ja_JP"}}});
  auto labels = options(0);
  ASSERT_GE(labels.size(), 2U);
  EXPECT_EQ(labels[1], "Auto") << "mapped to auto";
  EXPECT_EQ(text("input-source-language0"), "Auto");
  close_select();
  labels = options(1);
  EXPECT_EQ(std::ranges::count(labels, "Auto"), 0);
  EXPECT_NE(std::ranges::find(labels, "German \u00b7 Suggested"), labels.end());
  close_select();

  pick(0, "Don't switch");
  EXPECT_EQ(mappings(), Mappings{});
  EXPECT_EQ(std::ranges::count(options(0), "Auto"), 0) << "no longer offered once unmapped";
}

TEST_F(InputSourceRows, RowKeysCountFromTheFirstIndexAndTheSelectIsNamedForItsSource) {
  support::write_file(data_ / "settings.json", kEnglish);
  auto state = attached();
  std::vector<El> rows;
  std::vector<El> layers;
  general::input_source_language_rows({{"us", "English (US)", {"en"}}, {"ee", "Estonian", {"et"}}}, state, context(), 3,
                                      rows, layers);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].key_text, "input-source3");
  EXPECT_EQ(rows[1].key_text, "input-source4");
  show(kEnglish, {{"us", "English (US)", {"en"}}, {"ee", "Estonian", {"et"}}});
  const El root = view(harness_->state());
  std::function<const El*(const El&)> find = [&](const El& e) -> const El* {
    if (e.key_text == "input-source-language1-trigger") return &e;
    for (const auto& kid : e.kids) {
      if (const El* found = find(kid)) return found;
    }
    return nullptr;
  };
  const El* trigger = find(root);
  ASSERT_TRUE(trigger);
  EXPECT_EQ(trigger->label_text, "Estonian \u00b7 Language");
}

TEST(LanguageOptions, TheModelDecidesWhichCodesAreOffered) {
  static constexpr std::string_view kListed[] = {"en", "et", "auto", "EN"};
  static constexpr std::string_view kEvery[] = {"*"};
  struct Case {
    const char* name;
    language::ModelLanguages model;
    std::vector<std::string_view> codes;
    std::vector<std::string> offered;
  };
  const std::vector<Case> cases = {
      {"a list without detection", {"Listed", kListed, false}, {"auto", "en", "fr", "et", "en"}, {"en", "et", "en"}},
      {"exact codes only", {"Listed", kListed, false}, {"En", "EN"}, {"EN"}},
      {"every code with detection", {"Every", kEvery, true}, {"auto", "sl", "xx"}, {"auto", "sl"}},
      {"every code without detection", {"Every", kEvery, false}, {"auto", "en"}, {"en"}},
  };
  for (const auto& c : cases) EXPECT_EQ(language::language_options(c.codes, c.model), c.offered) << c.name;
  EXPECT_EQ(language::language_options(language::table_codes(), language::system_model()).size(), 25U);
  EXPECT_EQ(general::drop_auto_unless_chosen({"auto", "en", "auto"}, std::nullopt), (std::vector<std::string>{"en"}));
  EXPECT_EQ(general::drop_auto_unless_chosen({"auto", "en"}, "auto"), (std::vector<std::string>{"auto", "en"}));
  EXPECT_EQ(general::drop_auto_unless_chosen({"auto", "en"}, "AUTO"), (std::vector<std::string>{"en"}));
}

}  // namespace
}  // namespace tavrin::kivra_ui::input_sources_test
