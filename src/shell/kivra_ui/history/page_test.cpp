// The dictation history page on the headless harness, over a "history.json" written by the real
// store in a scratch folder: the statistics card, the empty states, the clear confirmation, the
// list's rows and copy, and the detail's facts, versions and the result of transcribing again.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "history/history.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/history/actions.hpp"
#include "kivra_ui/window/element_listing.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_ui/history/page.hpp"
#include "kivra_ui/language/options.hpp"
#include "kivra_ui/state/language_label.hpp"
#include "kivra_ui/main_view.hpp"
#include "kivra_ui/general/page_actions.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"
#include "policy/policy.hpp"
#include "support/scoped_env.hpp"
#include "tavrin/account/account.hpp"

namespace tavrin::kivra_ui {
namespace {

using ::tavrin::history::HistoryRetention;
using ::tavrin::history::NewHistoryEntry;

kivra::el::El history_window(DesktopWindowState& state) {
  return main_window_view(ViewContext{kivra_theme_rozodedu::kit(false), 1.0F}, state);
}

class HistoryPage : public ScratchWindowTest {
 protected:
  void SetUp() override { support::write_file(data_ / "settings.json", R"({"ui_language": "en"})"); }
  // The state over a store holding `entries` (oldest first), on the history pane.
  DesktopWindowState over(const std::vector<NewHistoryEntry>& entries, HistoryRetention retention = HistoryRetention::forever) {
    store_ = ::tavrin::history::History::open_at(data_ / "history.json", retention);
    for (const auto& entry : entries) EXPECT_TRUE(store_->record(entry));
    return on_pane(retention);
  }
  // A new window state over the same store.
  DesktopWindowState on_pane(HistoryRetention retention = HistoryRetention::forever) {
    auto state = attached();
    state.edit.history_retention = retention;
    state.saved.history_retention = retention;
    state.section = static_cast<std::uint8_t>(Pane::history);
    state.history.store = store_;
    history::reload(state);
    return state;
  }
  kivra::testing::Harness<DesktopWindowState>& show(DesktopWindowState state) {
    harness_.emplace(std::move(state), history_window, 980, 1600);
    frame();
    return *harness_;
  }
  void frame() { harness_->advance(1.0 / 60); }
  // Runs the window's update until the transcribe-again job has its outcome.
  void settle() {
    for (int i = 0; i < 3000 && !harness_->state().transcribe_again.status; ++i) {
      kivra::el::tx::Tx tx;
      harness_->state().update(tx, 1.0 + i * 0.01);
      if (!harness_->state().transcribe_again.status) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(harness_->state().transcribe_again.status);
    reshow();
  }
  // The window again over the state as it is now, for changes made outside its handlers.
  void reshow() {
    auto state = std::move(harness_->state());
    show(std::move(state));
  }
  std::optional<std::string> text(std::string_view key) {
    for (const auto& e : keyed_elements(harness_->runtime())) {
      if (e.key == key) return e.text;
    }
    return std::nullopt;
  }
  bool shows(std::string_view key) { return text(key).has_value(); }
  // A click on the element keyed `key` inside the one keyed `within`.
  void click_in(std::string_view within, std::string_view key) {
    for (const auto& e : keyed_elements(harness_->runtime())) {
      if (e.key != key || e.key_path.find(std::string(within) + "/") == std::string::npos) continue;
      harness_->press_at(e.x + e.width / 2, e.y + e.height / 2);
      harness_->release_at(e.x + e.width / 2, e.y + e.height / 2);
      frame();
      return;
    }
    ADD_FAILURE() << key << " is not listed inside " << within;
  }
  static NewHistoryEntry entry(std::string final_text, std::string raw_text = {}) {
    NewHistoryEntry e;
    e.final_text = std::move(final_text);
    e.raw_text = raw_text.empty() ? e.final_text : std::move(raw_text);
    e.audio_ms = 1200;
    e.inference_ms = 300;
    return e;
  }

  std::shared_ptr<::tavrin::history::History> store_;
  std::optional<kivra::testing::Harness<DesktopWindowState>> harness_;
};

TEST(HistoryStats, TheLinesRoundThePercentAndDashAMissingPace) {
  ::tavrin::history::DictationStats stats;
  stats.dictations = 8;
  stats.words = 120;
  stats.changed_before_paste = 3;
  stats.streak_days = 2;
  EXPECT_EQ(history::stats_lines(stats),
            (std::vector<std::string>{"Dictations: 8 · Words: 120 · Words per minute: –",
                                      "Changed before pasting: 38% · Daily streak: 2"}));
  stats.words_per_minute = 95;
  stats.top_apps = {{"Firefox", 5}, {"Kate", 3}};
  EXPECT_EQ(history::stats_lines(stats)[0], "Dictations: 8 · Words: 120 · Words per minute: 95");
  EXPECT_EQ(history::stats_lines(stats)[2], "Top apps: Firefox (5), Kate (3)");
}

TEST_F(HistoryPage, TheEmptyStatesFollowTheRetentionAndTheSearch) {
  struct Case {
    HistoryRetention retention;
    const char* query;
    const char* says;
    bool search;
  } cases[] = {
      {HistoryRetention::off, "", "History is off. Choose how long to keep dictations to see them here.", false},
      {HistoryRetention::week, "", "No dictations retained yet. Everything you dictate is kept here for 7 days.", false},
      {HistoryRetention::forever, "", "No dictations retained yet. Everything you dictate is kept here.", false},
      {HistoryRetention::forever, "zzz", "No dictations match.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    auto state = over({}, c.retention);
    state.history.search = c.query;
    show(std::move(state));
    EXPECT_EQ(text("history-empty"), c.says);
    EXPECT_EQ(shows("history-search"), c.search);
    EXPECT_FALSE(shows("history-stats"));
  }
}

TEST_F(HistoryPage, RowsShowOneLineAndCopyTheirTextAndTheStatsCardCountsThem) {
  auto state = over({entry("first"), entry("two\nlines")});
  state.edit.labs.history_stats = true;
  show(std::move(state));
  const auto newest = store_->recent(1).at(0).id;
  const std::string key = "history-entry" + std::to_string(newest);
  ASSERT_TRUE(shows(key));
  EXPECT_NE(text(key)->find("two lines"), std::string::npos) << *text(key);
  EXPECT_EQ(text("history-detail"), "Select a history entry.");
  EXPECT_NE(text("history-stats").value_or("").find("Dictations: 2"), std::string::npos);
  std::vector<std::string> lines;
  for (const auto& e : keyed_elements(harness_->runtime())) {
    if (e.key_path.find("history-stats/line") != std::string::npos) lines.push_back(e.key + ": " + e.text);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"line0: Dictations: 2 · Words: 3 · Words per minute: 75",
                                             "line1: Changed before pasting: 0% · Daily streak: 1"}));

  click_in(key, "row-copy");
  EXPECT_EQ(harness_->clipboard_text(), "two\nlines");
  EXPECT_EQ(harness_->state().history.copied, newest);

  harness_->click(key);
  frame();
  EXPECT_EQ(text("detail-title"), "Dictation");
  EXPECT_EQ(text("final"), "two\nlines");
  // The entry's text is selected in the kit's selection colour, which its dark ground keeps readable.
  const auto& r = harness_->runtime();
  const auto final_text = r.first_keyed("final");
  ASSERT_TRUE(final_text);
  const auto& spec = *r.arena().nodes[*final_text].text;
  ASSERT_TRUE(spec.extras && spec.extras->selection_color);
  EXPECT_EQ(*spec.extras->selection_color, kivra_theme_rozodedu::kit(false).selection());
}

// The list keeps each row from the last build while nothing the row shows has changed: a rebuild
// reuses every row, selecting one builds that row and the one it leaves again, and copying builds
// only the copied row again. A row's built subtree is told by the id its memo entry carries.
TEST_F(HistoryPage, UnchangedRowsAreKeptFromTheLastBuildAndOnlyChangedOnesAreBuiltAgain) {
  show(over({entry("first"), entry("second"), entry("third")}));
  const auto rows = store_->recent(3);
  ASSERT_EQ(rows.size(), 3U);
  const auto key_of = [](std::uint64_t id) { return "history-entry" + std::to_string(id); };
  // Per row: its built subtree and its time label.
  using Built = std::map<std::uint64_t, std::pair<std::uint64_t, std::string>>;
  const auto built = [&] {
    Built out;
    for (const auto& [memo_key, entry] : harness_->runtime().commit().memo.entries_map) {
      for (const auto& row : rows) {
        if (memo_key.starts_with("history-row" + std::to_string(row.id) + "/")) {
          EXPECT_FALSE(out.contains(row.id)) << "one entry per row: " << memo_key;
          out[row.id] = {entry.built->key, text(key_of(row.id)).value_or("")};
        }
      }
    }
    return out;
  };
  // A row whose time label moved on (a minute passed between the builds) is built again too.
  const auto kept = [](const Built& before, const Built& after, std::uint64_t id) {
    return before.at(id).second != after.at(id).second || before.at(id).first == after.at(id).first;
  };
  const Built first = built();
  ASSERT_EQ(first.size(), 3U);

  harness_->runtime().rebuild(kivra::el::tx::Tx{});
  const Built again = built();
  ASSERT_EQ(again.size(), 3U);
  for (const auto& row : rows) EXPECT_TRUE(kept(first, again, row.id)) << "row " << row.id << " was built again";
  EXPECT_NE(text(key_of(rows[1].id))->find("second"), std::string::npos);

  harness_->click(key_of(rows[1].id));
  frame();
  EXPECT_EQ(harness_->state().history.selected, rows[1].id);
  EXPECT_EQ(text("final"), "second");
  const Built selected = built();
  ASSERT_EQ(selected.size(), 3U);
  EXPECT_NE(selected.at(rows[1].id).first, again.at(rows[1].id).first) << "the selected row shows it";
  EXPECT_TRUE(kept(again, selected, rows[0].id));
  EXPECT_TRUE(kept(again, selected, rows[2].id));
  EXPECT_EQ(harness_->runtime().commit().memo.entries(), 3U) << "the selected row's old build went";

  click_in(key_of(rows[2].id), "row-copy");
  EXPECT_EQ(harness_->clipboard_text(), rows[2].final_text);
  const Built copied = built();
  EXPECT_NE(copied.at(rows[2].id).first, selected.at(rows[2].id).first) << "the copied row shows its check";
  EXPECT_TRUE(kept(selected, copied, rows[0].id));
  EXPECT_TRUE(kept(selected, copied, rows[1].id));
}

TEST_F(HistoryPage, ClearingTakesTheConfirmationAndEmptiesTheFile) {
  auto state = over({entry("keep me")});
  state.history.clear_armed = true;
  show(std::move(state));
  EXPECT_FALSE(shows("history-retention-field"));
  harness_->click("history-cancel-clear");
  frame();
  EXPECT_TRUE(shows("history-retention-field"));
  EXPECT_EQ(store_->len(), 1U);

  auto armed = on_pane();
  armed.history.clear_armed = true;
  show(std::move(armed));
  harness_->click("history-confirm-clear");
  frame();
  EXPECT_EQ(store_->len(), 0U);
  EXPECT_TRUE(shows("history-retention-field"));
  EXPECT_EQ(text("history-empty"), "No dictations retained yet. Everything you dictate is kept here.");
}

TEST_F(HistoryPage, TheDetailTellsHowTheDictationWasMade) {
  struct Case {
    const char* name;
    NewHistoryEntry entry;
    bool raw;
    std::optional<std::string> model_fact;
    std::string latency;
  };
  auto spaced = entry("Hello there", "  Hello there ");
  auto changed = entry("Hello, there.", "hello there");
  changed.model = "Tavrin";
  changed.total_ms = 1700;
  Case cases[] = {
      {"outer spaces only", spaced, false, std::nullopt, "1200 ms audio · 300 ms inference"},
      {"cleaned up", changed, true, "Tavrin", "1200 ms audio · 300 ms inference · 1700 ms total"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = over({c.entry});
    state.history.selected = state.history.rows.at(0).id;
    show(std::move(state));
    EXPECT_EQ(shows("raw"), c.raw);
    const auto facts = text("detail-body").value_or("");
    EXPECT_EQ(facts.find("Speech model") != std::string::npos, c.model_fact.has_value()) << facts;
    EXPECT_NE(facts.find(c.latency), std::string::npos) << facts;
    EXPECT_FALSE(shows("again")) << "keep-recordings is off";
  }

  // A search that hides the selected entry.
  auto state = over({entry("alpha"), entry("beta")});
  state.history.selected = state.history.rows.back().id;
  state.history.search = "beta";
  history::reload(state);
  state.history.selected = store_->recent(2).back().id;
  show(std::move(state));
  EXPECT_EQ(text("history-detail"), "Select a history entry.");
}

// A finished transcription of the kept recording replaces the text, which keeps the old one as a
// version; "Use this version" brings it back.
TEST_F(HistoryPage, ReplaceKeepsTheOldTextAsAVersionThatCanComeBack) {
  auto kept = entry("old words");
  kept.samples = std::vector<float>(1600, 0.0F);
  auto state = over({kept});
  const auto id = state.history.rows.at(0).id;
  state.history.selected = id;
  state.history.job_entry = id;
  state.history.job_key = "Tavrin";
  state.transcribe_again.status = JobStatus{"new words", false};
  state.edit.labs.keep_recordings = true;
  show(std::move(state));
  ASSERT_TRUE(shows("again-text"));
  EXPECT_EQ(text("again-label"), "Transcribed again with Tavrin");
  EXPECT_EQ(text("again-text"), "new words");
  harness_->click("again-replace");
  frame();
  EXPECT_EQ(store_->final_text(id), "new words");
  ASSERT_EQ(store_->recent(1).at(0).versions.size(), 1U);
  EXPECT_EQ(store_->recent(1).at(0).versions[0].final_text, "old words");
  ASSERT_TRUE(shows("version0"));
  EXPECT_NE(text("version0")->find("Unknown model"), std::string::npos) << *text("version0");
  click_in("version0", "use");
  EXPECT_EQ(store_->final_text(id), "old words");
}


// A "history.json" that cannot be read says so above what the page still shows, where it would
// otherwise pass for an empty history. "Clear all history…" waits for a row or a search.
TEST_F(HistoryPage, AnUnreadableFileIsSaidAndClearingWaitsForARowOrASearch) {
  std::filesystem::create_directories(data_ / "history.json");
  auto state = over({});
  show(std::move(state));
  const auto notice = text("history-error").value_or("");
  EXPECT_TRUE(notice.starts_with("History could not be loaded. ")) << notice;
  EXPECT_GT(notice.size(), std::string("History could not be loaded. ").size()) << "with the reason";
  EXPECT_TRUE(shows("history-empty")) << "the rest of the page is drawn";

  const auto clear_item = [&] {
    std::optional<std::string> key;
    for (const auto& e : keyed_elements(harness_->runtime())) {
      if (e.key.starts_with("history-retention-item") && e.text.find("Clear all history") != std::string::npos) key = e.key;
    }
    return key;
  };
  struct Case {
    const char* name;
    std::vector<NewHistoryEntry> entries;
    const char* query;
    bool arms;
  } cases[] = {{"no rows, no search", {}, "", false}, {"a search", {}, "zzz", true}, {"a row", {entry("one")}, "", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(data_ / "history.json");
    auto listed = over(c.entries);
    listed.history.search = c.query;
    history::reload(listed);
    listed.open_popup = OpenLayer(2);
    show(std::move(listed));
    const auto key = clear_item();
    ASSERT_TRUE(key);
    harness_->click(*key);
    frame();
    EXPECT_EQ(harness_->state().history.clear_armed, c.arms);
  }
}

// The retention menu offers the Labs switch for kept audio only where the policy leaves Labs on;
// without it one separator stays, before the clear item.
TEST_F(HistoryPage, DisableLabsTakesKeepAudioTooOutOfTheRetentionMenu) {
  struct Case {
    const char* name;
    policy::PolicyFlags policy;
    bool keep;
    std::size_t separators;
  } cases[] = {{"no policy", {}, true, 2}, {"DisableLabs", policy::DISABLE_LABS, false, 1},
               {"another key", policy::DISABLE_MEETINGS, true, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = over({entry("one")});
    state.policy = c.policy;
    state.open_popup = OpenLayer(2);
    show(std::move(state));
    bool keep = false;
    std::size_t separators = 0;
    for (const auto& e : keyed_elements(harness_->runtime())) {
      if (e.key_path.find("history-retention-menu/") == std::string::npos) continue;
      if (e.key.starts_with("history-retention-item") && e.text.find("Keep audio too") != std::string::npos) keep = true;
      if (e.key.starts_with("sep")) ++separators;
    }
    EXPECT_EQ(keep, c.keep);
    EXPECT_EQ(separators, c.separators);
  }
}

// Transcribing a kept recording again, as the user goes through it: the choice, the job under way
// (whose field then opens nothing), an empty result, and a recording that has gone meanwhile.
TEST_F(HistoryPage, TranscribeAgainGoesFromTheChoiceThroughTheJobToItsOutcome) {
  auto kept = entry("old words");
  kept.samples = std::vector<float>(1600, 0.0F);
  auto state = over({kept});
  const auto id = state.history.rows.at(0).id;
  // Two replacements in Estonian: the model and language name the current text and the version
  // the second one kept.
  ASSERT_TRUE(store_->replace_text(id, "middle words", "Tavrin", "et"));
  ASSERT_TRUE(store_->replace_text(id, "old words", "Tavrin", "et"));
  history::reload(state);
  state.history.selected = id;
  state.edit.labs.keep_recordings = true;
  state.saved.transcription.language = "et";
  // The cloud model is offered to a signed-in account.
  const support::ScopedEnv no_secret_store("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  ::tavrin::tavrin::account::reload_for_tests();
  ASSERT_TRUE(::tavrin::tavrin::account::save(
      {"client-0", "access-0", "refresh-0", 0, "user@example.com", "Test User", false}));
  show(std::move(state));
  const std::string named = "Tavrin · " + language_label("et");
  EXPECT_NE(text("detail-body").value_or("").find("Speech model"), std::string::npos);
  EXPECT_NE(text("detail-body").value_or("").find(named), std::string::npos) << text("detail-body").value_or("");
  // The newest version first: the text the second replacement took over, then the first one's.
  EXPECT_TRUE(text("version0").value_or("").starts_with(named + " · ")) << text("version0").value_or("");
  EXPECT_TRUE(text("version1").value_or("").starts_with("Unknown model · ")) << text("version1").value_or("");

  // The model list, then its one model: the choice waits on the settings' language.
  harness_->click("history-again");
  frame();
  EXPECT_FALSE(shows("again-start"));
  click_in("again-model-content", "option0");
  EXPECT_FALSE(shows("again-model-content")) << "the list closed";
  EXPECT_EQ(text("again-language"), "Tavrin · Language: " + language_label("et"));
  ASSERT_TRUE(shows("again-start"));
  // The language list names each language; picking one changes the choice.
  harness_->click("again-language");
  frame();
  ASSERT_TRUE(shows("again-language-list-content"));
  const auto options = language::language_options();
  const auto english = std::ranges::find(options, std::string("en"), &language::LanguageOption::code);
  ASSERT_NE(english, options.end());
  for (const auto& e : keyed_elements(harness_->runtime())) {
    if (e.key.starts_with("option") && e.key_path.find("again-language-list-content/") != std::string::npos &&
        e.text == english->label) {
      harness_->press_at(e.x + e.width / 2, e.y + e.height / 2);
      harness_->release_at(e.x + e.width / 2, e.y + e.height / 2);
      break;
    }
  }
  frame();
  EXPECT_EQ(harness_->state().history.picker_language, "en");
  EXPECT_FALSE(shows("again-language-list-content"));
  harness_->state().history.picker_language = "et";

  // The job under way: the field says so and opens no second choice.
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  harness_->state().history.picker.reset();  // as "Transcribe" does, with a worker of the test's
  history::transcribe_again(harness_->state(), id, "Tavrin", "et",
                            [released](const std::filesystem::path&, std::string) {
                              released.wait();
                              return std::expected<std::string, std::string>("");
                            });
  reshow();
  EXPECT_EQ(text("history-again"), "Transcribing with Tavrin…");
  EXPECT_FALSE(shows("again-pending"));
  harness_->click("history-again");
  frame();
  EXPECT_FALSE(harness_->state().history.picker);
  release->set_value();
  settle();
  EXPECT_EQ(text("again-text"), "No speech was found.");
  EXPECT_FALSE(shows("again-actions")) << "nothing to copy or replace";

  // The recording removed meanwhile: the job fails before any request, the entry stays.
  const auto recording = store_->recording_path(id);
  ASSERT_TRUE(recording);
  std::filesystem::remove(*recording);
  harness_->click("history-again");
  frame();
  click_in("again-model-content", "option0");
  harness_->click("again-start");
  frame();
  settle();
  EXPECT_EQ(text("again-error"), "Could not transcribe again: The recording is gone.");
  EXPECT_EQ(store_->final_text(id), "old words");
  ::tavrin::tavrin::account::sign_out();
}

}  // namespace
}  // namespace tavrin::kivra_ui

namespace tavrin::kivra_ui {
namespace {

// The page's operations as its handlers call them, over the real store in the scratch folder:
// what each does with a store that refuses writes, with no store at all, and with a press whose
// entry, version or pending choice is gone.
TEST_F(HistoryPage, TheOperationsKeepAFailingStoresTextAndDoNothingForWhatIsGone) {
  auto state = over({entry("one"), entry("two")});
  const auto first = state.history.rows.at(1).id;

  // The retention already set only closes the menu; another is saved, applied and listed.
  const std::string before = support::read_file(data_ / "settings.json");
  state.open_popup = OpenLayer(2);
  history::set_retention(state, HistoryRetention::forever);
  EXPECT_FALSE(state.open_popup);
  EXPECT_EQ(support::read_file(data_ / "settings.json"), before) << "nothing saved";
  history::set_retention(state, HistoryRetention::week);
  EXPECT_EQ(state.saved.history_retention, HistoryRetention::week);
  EXPECT_NE(support::read_file(data_ / "settings.json"), before);
  EXPECT_EQ(state.history.rows.size(), 2U);

  // A copy: the text on the clipboard, the mark, the error cleared. A row whose entry went
  // before the window was built again copies nothing.
  state.history_error = "earlier";
  state.history.selected = first;
  show(std::move(state));
  click_in("history-detail", "history-copy");
  EXPECT_EQ(harness_->clipboard_text(), "one");
  EXPECT_EQ(harness_->state().history.copied, first);
  EXPECT_FALSE(harness_->state().history_error);
  const auto second = harness_->state().history.rows.at(0).id;
  std::erase_if(harness_->state().history.rows, [&](const auto& e) { return e.id == second; });
  click_in("history-entry" + std::to_string(second), "row-copy");
  EXPECT_EQ(harness_->clipboard_text(), "one") << "a gone entry copies nothing";
  EXPECT_EQ(harness_->state().history.copied, first);
  history::reload(harness_->state());

  // "Transcribe" and a language with nothing pending do nothing but close the list; a model the
  // list does not offer starts no choice.
  auto& pane = harness_->state().history;
  harness_->state().open_popup = OpenLayer(4);
  history::choose_again_language(harness_->state(), "English");
  EXPECT_FALSE(harness_->state().open_popup);
  EXPECT_FALSE(pane.picker);
  history::replace_with_again(harness_->state(), first);
  EXPECT_EQ(store_->final_text(first), "one") << "no finished run of this entry";

  // Writes refused: the store's file replaced by a folder with a file in it, which even root
  // cannot write over. A delete keeps the store's text as the page's error and goes on.
  std::filesystem::remove(data_ / "history.json");
  std::filesystem::create_directories(data_ / "history.json");
  support::write_file(data_ / "history.json" / "keep", "x");
  harness_->state().history_error.reset();
  history::delete_entry(harness_->state(), first);
  ASSERT_TRUE(harness_->state().history_error);
  EXPECT_FALSE(harness_->state().history_error->empty());

  // "Clear all history…" arms; chosen again while armed it clears at once. Without a store the
  // listed rows empty.
  auto alone = attached();
  alone.history.rows = harness_->state().history.rows;
  alone.history.listed = harness_->state().history.listed;
  ASSERT_FALSE(alone.history.rows.empty());
  history::clear_history_action(alone);
  EXPECT_TRUE(alone.history.clear_armed);
  EXPECT_FALSE(alone.history.rows.empty());
  history::clear_history_action(alone);
  EXPECT_FALSE(alone.history.clear_armed);
  EXPECT_TRUE(alone.history.rows.empty());
  EXPECT_TRUE(alone.history.listed.empty());
}

}  // namespace
}  // namespace tavrin::kivra_ui
