#include "kivra_ui/vocabulary/dialog.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop/i18n.hpp"
#include "base/json.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/window/element_listing.hpp"
#include "kivra_ui/main_view.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"
#include "support/nlohmann_json.hpp"

namespace tavrin::kivra_ui {
namespace {

namespace fs = std::filesystem;

class VocabularyDialog : public ScratchWindowTest {
 protected:
  VocabularyDialog() {
    support::write_file(data_ / "settings.json", R"({"ui_language": "en", "meetings": {"enabled": true}})");
  }
  static const ViewContext& context() {
    static const ViewContext value{kivra_theme_rozodedu::kit(false), 1.0F};
    return value;
  }
  // The window on the Meetings settings, drawn tall enough for the dialog and the rows.
  kivra::testing::Harness<DesktopWindowState>& show(DesktopWindowState state) {
    state.section = static_cast<std::uint8_t>(Pane::meetings);
    state.meetings_view = true;
    harness_.emplace(std::move(state), [](DesktopWindowState& s) { return main_window_view(context(), s); }, 1200, 900);
    frame();
    return *harness_;
  }
  void frame() {
    harness_->runtime().request_rebuild();
    harness_->advance(1.0 / 60);
  }
  // Turns enough for the dialog's entrance (it grows from 96 %) to end.
  void settle() {
    frame();
    for (int i = 0; i < 60; ++i) harness_->advance(1.0 / 60);
  }
  std::optional<control::developer::response::Element> element(std::string_view key, std::string_view within = {}) {
    for (const auto& e : keyed_elements(harness_->runtime())) {
      if (e.key == key && (within.empty() || e.key_path.find(std::string(within) + "/") != std::string::npos)) return e;
    }
    return std::nullopt;
  }
  DesktopWindowState& window() { return harness_->state(); }
  std::string file() const { return support::read_file(data_ / "settings.json"); }
  nlohmann::json saved_vocabulary() const {
    return nlohmann::json::parse(file()).value("vocabulary", nlohmann::json::array());
  }

  std::optional<kivra::testing::Harness<DesktopWindowState>> harness_;
};

// The row opens the dialog on one empty row whose term field has the focus; typed terms are
// saved with their spellings by Done, and the row then counts them.
TEST_F(VocabularyDialog, TheRowOpensOnOneFocusedRowAndDoneSavesTheTermWithItsSpellings) {
  show(attached());
  EXPECT_EQ(element("vocabulary-control")->text, "None");
  EXPECT_FALSE(element("vocabulary-scrim"));
  harness_->click("vocabulary-control");
  frame();
  ASSERT_TRUE(window().vocabulary.dialog_open);
  ASSERT_EQ(window().vocabulary.rows.size(), 1U);
  EXPECT_TRUE(window().vocabulary.rows[0].first.focused());
  EXPECT_FALSE(window().vocabulary.rows[0].second.focused());
  EXPECT_TRUE(element("vocabulary-scrim"));
  EXPECT_EQ(element("vocabulary", "vocabulary-layer")->role, "dialog");
  EXPECT_FALSE(element("account", "vocabulary")) << "no term is saved yet";

  window().vocabulary.rows[0].first.set_text("cappuccino");
  window().vocabulary.rows[0].second.set_text("capuchin, cap a chino");
  frame();
  harness_->click("close-vocabulary");
  frame();
  EXPECT_FALSE(window().vocabulary.dialog_open);
  EXPECT_EQ(saved_vocabulary(), nlohmann::json::parse(R"([{"term":"cappuccino","sounds_like":["capuchin","cap a chino"]}])"));
  EXPECT_EQ(element("vocabulary-control")->text, "1 term");

  // Opened again, the saved term shows with the account sentence.
  harness_->click("vocabulary-control");
  frame();
  ASSERT_EQ(window().vocabulary.rows.size(), 1U);
  EXPECT_EQ(element("account", "vocabulary")->text,
            "Sent to your Tavrin account as the dictionary “Tavrin Desktop” when a meeting is transcribed");
}

// The vocabulary's rules apply to the rows: what they leave out shows the limits note.
TEST_F(VocabularyDialog, TheRowsFollowTheVocabularysLimits) {
  std::string seventeen;
  for (int i = 0; i < 17; ++i) seventeen += "s" + std::to_string(i) + ", ";
  const std::string long_term(65, 'k');
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> rows;
    const char* saved;
    bool limits;
  } cases[] = {
      {"a 65-character term is cut to 64", {{long_term, ""}}, nullptr, true},
      {"17 spellings keep 16", {{"t", seventeen}}, nullptr, true},
      {"terms equal but for case merge, the second row's spellings after the first's",
       {{"Kivra", "keevra"}, {"kivra", "kiwra, Keevra"}}, R"([{"term":"Kivra","sounds_like":["keevra","kiwra"]}])", false},
      {"commas and blanks around one word give that word", {{"t", ", , word ,,"}},
       R"([{"term":"t","sounds_like":["word"]}])", false},
      {"a blank term with spellings is left out", {{"  ", "x"}}, "[]", false},
      {"inner white space is one space", {{"  cap   a  chino ", ""}}, R"(["cap a chino"])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ListRow> rows;
    std::uint64_t id = 0;
    for (const auto& [term, spellings] : c.rows) {
      rows.push_back(ListRow{kivra::edit::TextEdit(term), kivra::edit::TextEdit(spellings), id++, false});
    }
    const auto out = terms_from_rows(rows);
    EXPECT_EQ(out.something_dropped, c.limits);
    if (c.saved) EXPECT_EQ(nlohmann::json::parse(c.saved), nlohmann::json::parse(base::json::write_text(out.terms).value()));
  }
  {
    std::vector<ListRow> rows;
    rows.push_back(ListRow{kivra::edit::TextEdit(long_term), kivra::edit::TextEdit(seventeen), 0, false});
    const auto out = terms_from_rows(rows);
    ASSERT_EQ(out.terms.size(), 1U);
    EXPECT_EQ(out.terms[0].term(), std::string(64, 'k'));
    EXPECT_EQ(out.terms[0].sounds_like().size(), 16U);
  }

  // In the dialog: the note shows while a row would lose something, and Done saves the cut form.
  show(attached());
  vocabulary::open_dialog(window());
  window().vocabulary.rows[0].first.set_text(long_term);
  frame();
  EXPECT_EQ(element("limits")->text, "Up to 16 spellings per term are saved, and 64 characters per term or spelling.");
  window().commit_first_list_edit();
  EXPECT_EQ(saved_vocabulary(), nlohmann::json::array({std::string(64, 'k')}));
}

// Closing with only blank rows writes nothing and leaves no rows; a row with spellings but no term
// is not saved and stays; Remove saves at once with the dialog left open.
TEST_F(VocabularyDialog, ClosingAndRemovingSaveOnlyWhatChanged) {
  auto state = attached();
  const auto before = file();
  vocabulary::open_dialog(state);
  vocabulary::push_empty_row(state);
  state.commit_first_list_edit();
  EXPECT_EQ(file(), before);
  EXPECT_TRUE(state.vocabulary.rows.empty());
  vocabulary::open_dialog(state);
  ASSERT_EQ(state.vocabulary.rows.size(), 1U) << "the next opening adds one empty row";

  state.vocabulary.rows[0].second.set_text("capuchin");
  vocabulary::push_empty_row(state);
  state.vocabulary.rows[1].first.set_text("Kivra");
  EXPECT_FALSE(state.vocabulary.rows[0].first.focused()) << "only the new row asks for the focus";
  state.commit_first_list_edit();
  EXPECT_EQ(saved_vocabulary(), nlohmann::json::array({"Kivra"}));
  ASSERT_EQ(state.vocabulary.rows.size(), 2U) << "the row without a term stays";

  vocabulary::open_dialog(state);
  vocabulary::remove_term_row(state, state.vocabulary.rows[1].key);
  EXPECT_TRUE(state.vocabulary.dialog_open);
  EXPECT_EQ(saved_vocabulary(), nlohmann::json::array());
  const auto after = file();
  vocabulary::remove_term_row(state, 999);
  EXPECT_EQ(file(), after) << "an unknown row removes nothing";
  EXPECT_EQ(state.vocabulary.rows.size(), 1U);
}

// The column grows a row at a time up to eight rows; "Add term" marks the row new and scrolls to it;
// the row counts the saved terms.
TEST_F(VocabularyDialog, TheColumnStopsAtEightRowsAndTheRowCountsSavedTerms) {
  show(attached());
  vocabulary::open_dialog(window());
  for (int i = 0; i < 2; ++i) vocabulary::push_empty_row(window());
  settle();
  EXPECT_FLOAT_EQ(element("term-column")->height, 114.0F);
  for (int i = 0; i < 5; ++i) vocabulary::push_empty_row(window());
  kivra::el::tx::Tx tx;
  vocabulary::add_term_row(window(), tx);
  settle();
  EXPECT_FLOAT_EQ(element("term-column")->height, 294.0F);
  vocabulary::push_empty_row(window());
  settle();
  EXPECT_FLOAT_EQ(element("term-column")->height, 294.0F);
  EXPECT_TRUE(window().vocabulary.new_row_requested);
  EXPECT_EQ(window().vocabulary.new_row_key, window().vocabulary.rows[8].key);
  ASSERT_EQ(tx.keyed_scrolls.size(), 1U);
  EXPECT_EQ(tx.keyed_scrolls[0].key, "term-scroll");

  auto& state = window();
  const struct {
    std::size_t terms;
    const char* english;
    const char* estonian;
  } labels[] = {{0, "None", nullptr}, {1, "1 term", "1 termin"}, {3, "3 terms", "3 terminit"}};
  for (const auto& row : labels) {
    state.saved.vocabulary.assign(row.terms, app_settings::SavedEntry(std::string("a")));
    desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);
    EXPECT_EQ(vocabulary::term_count_label(state), row.english);
    if (row.estonian) {
      desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::estonian);
      EXPECT_EQ(vocabulary::term_count_label(state), row.estonian);
    }
  }
}

// Opening the dialog withdraws the host's prompt, closes the pop-up layer with its cue and
// commits the replacements dialog first.
TEST_F(VocabularyDialog, OpeningWithdrawsTheHostsPromptClosesThePopUpAndCommitsTheReplacements) {
  std::vector<std::uint16_t> posted;
  bool connected = true;
  auto state = attached();
  state.feedback = FeedbackChannel{[&] { return connected; }, [&](std::uint16_t code) { posted.push_back(code); }};
  state.host_prompt_pending = true;
  state.open_popup = OpenLayer(0);
  state.replacements.dialog_open = true;
  state.replacements.rows.push_back(ListRow{kivra::edit::TextEdit("tav rin"), kivra::edit::TextEdit("Tavrin"), 0, false});
  vocabulary::open_dialog(state);
  EXPECT_EQ(hosts_.main->count(host::ShellRequest::Kind::withdraw_host_prompt), 1U);
  EXPECT_FALSE(state.host_prompt_pending);
  EXPECT_FALSE(state.open_popup);
  EXPECT_EQ(posted, std::vector<std::uint16_t>{6});
  EXPECT_FALSE(state.replacements.dialog_open);
  EXPECT_EQ(stored().replacements.size(), 1U);
  EXPECT_TRUE(state.vocabulary.dialog_open);

  // No cue without an open layer, while a dictation runs, or once the player is gone; no prompt,
  // no withdrawal.
  struct Case {
    bool layer;
    bool busy;
    bool connected;
  };
  for (const auto& c : {Case{false, false, true}, Case{true, true, true}, Case{true, false, false}}) {
    SCOPED_TRACE(std::to_string(c.layer) + std::to_string(c.busy) + std::to_string(c.connected));
    posted.clear();
    connected = c.connected;
    state.vocabulary.dialog_open = false;
    if (c.layer) state.open_popup = OpenLayer(0);
    state.runtime_status = desktop::RuntimeStatus{};
    state.runtime_status->busy = c.busy;
    vocabulary::open_dialog(state);
    EXPECT_TRUE(posted.empty());
    EXPECT_FALSE(state.open_popup);
    EXPECT_TRUE(state.vocabulary.dialog_open);
  }
  EXPECT_EQ(hosts_.main->count(host::ShellRequest::Kind::withdraw_host_prompt), 1U);
}

// The story opens over a preview with the sample terms; its edits and Done write nothing.
TEST_F(VocabularyDialog, TheStoryTakesTheDemoTermsAndWritesNothing) {
  const auto before = file();
  auto state = DesktopWindowState::preview();
  vocabulary::open_with_demo(state, true);
  ASSERT_EQ(state.vocabulary.rows.size(), 5U);
  EXPECT_EQ(state.vocabulary.rows[0].second.text(), "capuchin, cap a chino");
  EXPECT_EQ(state.vocabulary.rows[3].second.text(), "");
  for (const auto& row : state.vocabulary.rows) EXPECT_FALSE(row.first.focused());
  state.vocabulary.rows[2].first.set_text("Kivra UI");
  state.commit_first_list_edit();
  EXPECT_EQ(state.saved.vocabulary[2].term(), "Kivra UI");
  EXPECT_EQ(file(), before);

  auto empty = DesktopWindowState::preview();
  vocabulary::open_with_demo(empty, false);
  ASSERT_EQ(empty.vocabulary.rows.size(), 1U);
  EXPECT_FALSE(empty.vocabulary.rows[0].first.focused()) << "a story shows no focused field";
}

}  // namespace
}  // namespace tavrin::kivra_ui
