#include "kivra_ui/replace_words/dialog.hpp"

#include <gtest/gtest.h>

#include "desktop/i18n.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::kivra_ui {
namespace {

namespace fs = std::filesystem;

class ReplaceWords : public ScratchWindowTest {
 protected:
  static const ViewContext& context() {
    static const ViewContext value{kivra_theme_rozodedu::kit(false), 1.0F};
    return value;
  }
};

TEST_F(ReplaceWords, OpeningWithoutPairsShowsOneEmptyRowAskingForTheFocus) {
  auto state = attached();
  replace_words::open(state);
  EXPECT_TRUE(state.replacements.dialog_open);
  ASSERT_EQ(state.replacements.rows.size(), 1U);
  EXPECT_TRUE(state.replacements.rows[0].first.focused());
  EXPECT_FALSE(state.replacements.rows[0].second.focused());
  EXPECT_EQ(replace_words::dialog(state, context()).size(), 2U) << "the scrim and the dialog";
  state.commit_second_list_edit();
  EXPECT_TRUE(state.replacements.rows.empty()) << "a row blank on both sides is gone after Done";
  EXPECT_TRUE(replace_words::dialog(state, context()).empty());
}

TEST_F(ReplaceWords, DoneSavesThePairsWithAHeardText) {
  auto state = attached();
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);
  replace_words::open(state);
  state.replacements.rows[0].first.set_text(" tav rin ");
  state.replacements.rows[0].second.set_text("Tavrin");
  replace_words::push_empty_pair(state);
  state.replacements.rows[1].second.set_text("x");
  EXPECT_FALSE(state.replacements.rows[0].first.focused()) << "only the new row asks for the focus";
  state.commit_second_list_edit();
  const auto saved = stored().replacements;
  ASSERT_EQ(saved.size(), 1U);
  EXPECT_EQ(saved[0].matched_phrase, "tav rin");
  EXPECT_EQ(saved[0].output, "Tavrin");
  EXPECT_EQ(state.replacements.rows.size(), 2U) << "the row without a heard text stays in the editor";
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);  // the save applied the system's
  EXPECT_EQ(replace_words::pair_count_label(state), "1 pair");

  // Removing a row saves at once; an unknown key changes nothing.
  replace_words::remove_pair(state, state.replacements.rows[0].key);
  EXPECT_TRUE(stored().replacements.empty());
  replace_words::remove_pair(state, 999);
  EXPECT_EQ(state.replacements.rows.size(), 1U);
}

TEST_F(ReplaceWords, TheColumnStopsGrowingAtTwelveRowsAndANewRowIsScrolledTo) {
  auto state = attached();
  replace_words::open(state);
  for (int i = 0; i < 11; ++i) replace_words::push_empty_pair(state);
  kivra::el::tx::Tx tx;
  replace_words::add_pair(state, tx);
  EXPECT_EQ(state.replacements.rows.size(), 13U);
  EXPECT_TRUE(state.replacements.new_row_requested);
  ASSERT_EQ(tx.keyed_scrolls.size(), 1U);
  EXPECT_EQ(tx.keyed_scrolls[0].key, "pair-scroll");
  EXPECT_EQ(replace_words::column_height(1), 42.0F);
  EXPECT_EQ(replace_words::column_height(8), 294.0F);
  EXPECT_EQ(replace_words::column_height(12), 294.0F);

  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);
  const struct {
    std::size_t pairs;
    const char* english;
  } labels[] = {{0, "None"}, {1, "1 pair"}, {2, "2 pairs"}};
  for (const auto& row : labels) {
    state.saved.replacements.assign(row.pairs, app_settings::TextReplacement{"a", "b"});
    EXPECT_EQ(replace_words::pair_count_label(state), row.english);
  }
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::estonian);
  EXPECT_EQ(replace_words::pair_count_label(state), "2 paari");
}

// A save that fails keeps the rows and shows why; the update step writes them once it can.
TEST_F(ReplaceWords, AFailedSaveKeepsTheRowsUntilTheFolderIsBack) {
  auto state = attached();
  support::TempDir elsewhere;
  const auto folder = elsewhere / "data";
  support::write_file(folder, "a file where the data folder was");
  state.settings_path = folder / "settings.json";
  replace_words::open(state);
  state.replacements.rows[0].first.set_text("tav rin");
  state.replacements.rows[0].second.set_text("Tavrin");
  state.commit_second_list_edit();
  EXPECT_TRUE(state.error_text.has_value());
  ASSERT_EQ(state.replacements.rows.size(), 1U);

  fs::remove(folder);
  fs::create_directories(folder);
  kivra::el::tx::Tx tx;
  state.update(tx, 10.0);
  state.update(tx, 11.0);
  const auto written = app_settings::persistence::read_settings(folder / "settings.json", {});
  ASSERT_TRUE(written) << written.error().alternate();
  ASSERT_EQ(written->replacements.size(), 1U);
  EXPECT_EQ(written->replacements[0].output, "Tavrin");
}

}  // namespace
}  // namespace tavrin::kivra_ui
