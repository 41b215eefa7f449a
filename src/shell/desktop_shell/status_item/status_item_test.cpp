#include "desktop_shell/status_item/status_item.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "labs/labs.hpp"
#include "support/ui_language.hpp"

namespace tavrin::desktop_shell::status_item {
namespace {

std::string repeated(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(StatusMenuLabels, ShortenForMenu) {
  const std::string x48 = repeated("x", 48);
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"48 characters stay", x48, x48},
      {"49 become 47 and the ellipsis", repeated("x", 49), repeated("x", 47) + "\u2026"},
      {"white space at the ends does not count", " " + x48 + "\t\n", x48},
      {"Unicode white space is trimmed too", "\u3000Standup\u00A0", "Standup"},
      {"spaces before the cut are dropped", repeated("x", 45) + "   " + repeated("y", 10), repeated("x", 45) + "\u2026"},
      {"a space right after the cut is no concern", repeated("x", 47) + " yz", repeated("x", 47) + "\u2026"},
      {"multi-byte characters count once", repeated("\u00E9", 48), repeated("\u00E9", 48)},
      {"a cut keeps whole characters", repeated("\U0001F600", 50), repeated("\U0001F600", 47) + "\u2026"},
      {"blank text", " \t ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shortened = shorten_for_menu(c.text);
    EXPECT_EQ(shortened, c.expected);
    EXPECT_TRUE(base::unicode::is_valid_utf8(shortened));
    EXPECT_LE(base::unicode::char_count(shortened), kMenuLabelChars);
  }
}

TEST(StatusMenuLabels, ChapterItemTitles) {
  struct Case {
    const char* name;
    std::vector<meeting::Chapter> chapters;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"no chapters", {}, {}},
      {"the start", {{"Welcome", 0}}, {"00:00 \u00B7 Welcome"}},
      {"seconds are cut, not rounded", {{"Budget", 61'999}}, {"01:01 \u00B7 Budget"}},
      {"minutes past two digits", {{"Wrap-up", 7'504'000}}, {"125:04 \u00B7 Wrap-up"}},
      {"an empty title", {{"", 59'000}}, {"00:59 \u00B7 "}},
      {"the title is shortened", {{"  " + repeated("a", 49), 1'000}}, {"00:01 \u00B7 " + repeated("a", 47) + "\u2026"}},
      {"in the chapters' order", {{"B", 120'000}, {"A", 60'000}}, {"02:00 \u00B7 B", "01:00 \u00B7 A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chapter_item_titles(c.chapters), c.expected);
  }
}

TEST(StatusMenuLabels, DictationPreview) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"runs of white space become one space", " one  two\nthree\t", "one two three"},
      {"a long text is shortened after joining", repeated("ab ", 30), repeated("ab ", 15) + "ab\u2026"},
      {"only white space", " \n ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dictation_preview(c.text), c.expected);
  }
}

TEST(StatusMenuLabels, RowTitlesAndActions) {
  EXPECT_EQ(row_title(StatusRow::quit), "Quit Tavrin");
  EXPECT_EQ(row_title(StatusRow::meeting_separator), std::nullopt);
  EXPECT_EQ(row_title(StatusRow::separator), std::nullopt);
  EXPECT_EQ(row_title(StatusRow::settings), "Settings\u2026");

  struct Case {
    const char* name;
    std::int32_t code;
    std::int64_t tag;
    std::optional<StatusAction> expected;
  };
  const Case cases[] = {
      {"quit", 10, 0, StatusAction{StatusActionCode::quit, std::nullopt}},
      {"a chapter", 7, 2, StatusAction{StatusActionCode::copy_chapter, 2}},
      {"a recent dictation", 2, 41, StatusAction{StatusActionCode::copy_recent_dictation, 41}},
      {"a negative chapter tag sends nothing", 7, -1, std::nullopt},
      {"a negative history tag sends nothing", 2, -5, std::nullopt},
      {"an untagged code ignores the tag", 1, -1, StatusAction{StatusActionCode::paste_last, std::nullopt}},
      {"an unknown code", 11, 0, std::nullopt},
      {"a negative code", -1, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(action_for(c.code, c.tag), c.expected);
  }
}

TEST(StatusMenuLabels, UpdateRowTitle) {
  using Kind = UpdateMenuState::Kind;
  struct Case {
    UpdateMenuState state;
    std::string expected;
  };
  const Case cases[] = {
      {{Kind::other, "", ""}, "Check for Updates\u2026"},
      {{Kind::download_offered, "", ""}, "Download Update\u2026"},
      {{Kind::ready_to_install, "", ""}, "Restart to Update"},
      {{Kind::other_channel_offered, "stable", "1.2.0"}, "Switch to Stable 1.2.0\u2026"},
      {{Kind::other_channel_offered, "dev", "1.3.0-dev.4"}, "Switch to Dev 1.3.0-dev.4\u2026"},
      {{Kind::other_channel_offered, "beta", "2.0"}, "Switch to beta 2.0\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(update_row_title(c.state), c.expected);
  }
}

TEST(StatusMenuLabels, MenuShortcut) {
  struct Case {
    const char* name;
    std::string key;
    std::uint64_t mask;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"Control+Shift+V", "v", 0x60000, {"Control", "Shift", "v"}},
      {"Option and Command", "k", 0x180000, {"Alt", "Super", "k"}},
      {"F5", "\uF708", 0x40000, {"Control", "F5"}},
      {"F20", "\uF717", 0, {"F20"}},
      {"Space", " ", 0x80000, {"Alt", "space"}},
      {"punctuation by its keysym name", ",", 0x40000, {"Control", "comma"}},
      {"the Function bit has no name", "x", 0x800000, {"x"}},
      {"another character by code point", "\u00E4", 0, {"UE4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(menu_shortcut(c.key, c.mask), c.expected);
  }
}

TEST(StatusMenuLabels, Presentation) {
  const auto start = base::Clock::time_point{} + std::chrono::hours(5);
  const auto later = start + std::chrono::hours(1) + std::chrono::minutes(2) + std::chrono::seconds(3);
  const std::string title60 = repeated("m", 44) + "    " + repeated("n", 12);
  meeting_phase::Recording recording{title60, {{"Intro", 0}, {"Plan", 65'000}}, start};

  const Presentation idle = presentation(meeting_phase::Idle{}, true, 0, later);
  EXPECT_EQ(idle, (Presentation{"", {}, std::nullopt, std::nullopt, false, true, false}));
  EXPECT_FALSE(presentation(meeting_phase::Idle{}, false, 0, later).show_start);
  EXPECT_EQ(presentation(meeting_phase::Starting{}, true, 0, later),
            (Presentation{"", {}, "Starting meeting recording\u2026", std::nullopt, true, false, false}));
  EXPECT_EQ(presentation(meeting_phase::Transcribing{}, true, 0, later),
            (Presentation{"", {}, "Transcribing meeting\u2026", std::nullopt, false, false, false}));

  const Presentation shown = presentation(recording, true, 0, later);
  EXPECT_EQ(shown.button_title, " 62:03");
  // 60 characters: the first 47, whose trailing spaces go, and the ellipsis.
  EXPECT_EQ(shown.status_text, "Recording \u00B7 " + repeated("m", 44) + "\u2026 \u00B7 62:03");
  EXPECT_EQ(shown.chapters, (std::vector<std::string>{"00:00 \u00B7 Intro", "01:05 \u00B7 Plan"}));
  EXPECT_EQ(shown.low_disk, std::nullopt);
  EXPECT_TRUE(shown.recording);
  EXPECT_TRUE(shown.show_stop);
  EXPECT_FALSE(shown.show_start);
  EXPECT_EQ(presentation(recording, true, 0, start + std::chrono::seconds(307)).button_title, " 05:07");
  EXPECT_EQ(presentation(recording, true, 0, start + std::chrono::minutes(75)).button_title, " 75:00");
  EXPECT_EQ(presentation(recording, true, 0, start - std::chrono::seconds(3)).button_title, " 00:00");
  EXPECT_EQ(presentation(recording, true, 420'000'000, later).low_disk,
            "Low disk space: 420 MB left. Recording stops at 500 MB.");
}

TEST(StatusIcons, BothDecodeAndOnlyTheRecordingOneHasTheDot) {
  const auto icon = load_icon(normal_icon_png(), "Tavrin");
  const auto recording = load_icon(recording_icon_png(), "Tavrin is recording a meeting");
  ASSERT_TRUE(icon) << icon.error().alternate();
  ASSERT_TRUE(recording) << recording.error().alternate();
  for (const auto* decoded : {&icon->pixels, &recording->pixels}) {
    EXPECT_EQ(decoded->width, 36);
    EXPECT_EQ(decoded->height, 36);
    EXPECT_EQ(decoded->argb.size(), 36u * 36u * 4u);
  }
  const auto alpha = [](const platform::status_notifier::Icon& pixels, int x, int y) {
    return pixels.argb[static_cast<std::size_t>(y * 36 + x) * 4];
  };
  EXPECT_EQ(alpha(icon->pixels, 27, 27), 0);
  EXPECT_EQ(alpha(recording->pixels, 27, 27), 255) << "the dot over the lower-right corner";
  EXPECT_EQ(alpha(icon->pixels, 18, 18), 255) << "the filled hexagon at the centre";
  EXPECT_EQ(alpha(recording->pixels, 18, 18), 255);
  // The drawn pixels are one light neutral tone, and the clear ground carries no colour: a host
  // that reads the pixmap as premultiplied (swaybar) would otherwise draw it as a grey square.
  for (const auto* decoded : {&icon->pixels, &recording->pixels}) {
    const auto& argb = decoded->argb;
    std::size_t clear = 0;
    for (std::size_t at = 0; at < argb.size(); at += 4) {
      if (argb[at] != 0) {
        EXPECT_TRUE(argb[at + 1] == argb[at + 2] && argb[at + 2] == argb[at + 3]) << "pixel " << at / 4;
        continue;
      }
      ++clear;
      EXPECT_EQ(argb[at + 1] | argb[at + 2] | argb[at + 3], 0) << "pixel " << at / 4;
    }
    EXPECT_GT(clear, 36u * 36u / 4u);
  }
  EXPECT_EQ(recording->description, "Tavrin is recording a meeting");

  const std::uint8_t truncated[] = {0x89, 'P', 'N', 'G'};
  const auto broken = load_icon(truncated, "Tavrin");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "could not decode Tavrin status item icon");
  const auto cut = load_icon(normal_icon_png().first(normal_icon_png().size() / 2), "Tavrin");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), "could not decode Tavrin status item icon");
}

// The tray as the menu's tests see it: every snapshot it was given.
class RecordingSurface : public platform::status_notifier::Surface {
 public:
  explicit RecordingSurface(std::vector<platform::status_notifier::Snapshot>* published) : published_(published) {}
  void publish(platform::status_notifier::Snapshot next) override { published_->push_back(std::move(next)); }

 private:
  std::vector<platform::status_notifier::Snapshot>* published_;
};

class StatusMenuModel : public ::testing::Test {
 protected:
  void SetUp() override { saved_mask_ = labs::LABS_MASK.peek(); set_labs(false, false); }
  void TearDown() override {
    drop_menu();
    labs::LABS_MASK.store(saved_mask_);
  }

  static void set_labs(bool hide_icon, bool recent) {
    labs::LabsMask mask = 1;  // bit 0: the mask was computed
    if (recent) mask |= labs::LabsMask{1} << 19;
    if (hide_icon) mask |= labs::LabsMask{1} << 22;
    labs::LABS_MASK.store(mask);
  }

  void install(bool updates_managed = false, bool updates_offered = true) {
    StatusMenuParts parts;
    parts.updates_offered = updates_offered;
    parts.surface = std::make_unique<RecordingSurface>(&published_);
    parts.icon = {{1, 1, {255, 1, 1, 1}}, "Tavrin"};
    parts.recording_icon = {{1, 1, {255, 2, 2, 2}}, "Tavrin is recording a meeting"};
    parts.rows = build_rows(updates_managed, "Check for Updates\u2026");
    parts.updates_managed = updates_managed;
    parts.visible = !labs::hide_menu_bar_icon_enabled();
    build_menu(std::move(parts));
  }

  const platform::status_notifier::Snapshot& last() const { return published_.back(); }
  const platform::status_notifier::MenuItem& row(StatusRow kind) const {
    return last().rows.at(static_cast<std::size_t>(kind));
  }
  std::vector<int> hidden_rows() const {
    std::vector<int> hidden;
    for (std::size_t i = 0; i < last().rows.size(); ++i)
      if (!last().rows[i].visible) hidden.push_back(static_cast<int>(i));
    return hidden;
  }

  std::vector<platform::status_notifier::Snapshot> published_;
  labs::LabsMask saved_mask_ = 0;
  support::UiLanguageGuard language_;
};

TEST_F(StatusMenuModel, RowsStartAsTheMenuIsBuilt) {
  const auto rows = build_rows(false, "Check for Updates\u2026");
  ASSERT_EQ(rows.size(), kRowCount);
  const char* labels[] = {"Recording meeting", "Low disk space", "Stop & Transcribe", "Copy Section",
                          "Record Meeting", "Record Microphone Only", "", "Paste Last Dictation",
                          "Copy Recent Dictation", "Copy Last Meeting Transcript", "", "Settings\u2026",
                          "Check for Updates\u2026", "Quit Tavrin"};
  for (std::size_t i = 0; i < kRowCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].id, static_cast<std::int32_t>(i) + 1);
    EXPECT_EQ(rows[i].label, labels[i]);
    EXPECT_EQ(rows[i].visible, (kStartHiddenMask & (1u << i)) == 0);
  }
  EXPECT_TRUE(rows[6].separator);
  EXPECT_TRUE(rows[10].separator);
  EXPECT_TRUE(rows[3].submenu);
  EXPECT_TRUE(rows[8].submenu);
  EXPECT_FALSE(rows[1].enabled);
  EXPECT_EQ(rows[11].shortcut, (std::vector<std::string>{"Control", "comma"}));
  EXPECT_EQ(rows[13].shortcut, (std::vector<std::string>{"Control", "q"}));
  EXPECT_EQ(rows[13].action, static_cast<std::int32_t>(StatusActionCode::quit));
  EXPECT_EQ(rows[0].action, static_cast<std::int32_t>(StatusActionCode::open_meetings));

  const auto managed = build_rows(true, "Check for Updates\u2026");
  EXPECT_EQ(managed[12].label, "Updates Managed by Your Organization");
  EXPECT_FALSE(managed[12].enabled);
  EXPECT_EQ(managed[12].action, -1);
}

TEST_F(StatusMenuModel, NothingHappensWithoutAnItem) {
  EXPECT_FALSE(is_installed());
  refresh(meeting_phase::Idle{}, true);
  set_update_title("Restart to Update");
  set_paste_last_key("v", 0x40000);
  relabel();
  EXPECT_FALSE(is_installed());
}

TEST_F(StatusMenuModel, RefreshShowsTheMeetingRowsAndWritesOnlyChanges) {
  install();
  EXPECT_TRUE(is_installed());
  refresh(meeting_phase::Idle{}, true);
  ASSERT_EQ(published_.size(), 1u);
  EXPECT_EQ(hidden_rows(), (std::vector<int>{0, 1, 2, 3, 8}));
  EXPECT_EQ(last().status, "Active");
  refresh(meeting_phase::Idle{}, true);
  EXPECT_EQ(published_.size(), 1u) << "an unchanged refresh gives the tray nothing";
  refresh(meeting_phase::Idle{}, false);
  EXPECT_EQ(hidden_rows(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 8, 9}));
}

TEST_F(StatusMenuModel, ARecordingShowsItsTitleTimeAndIcon) {
  install();
  const auto start = base::Clock::time_point{} + std::chrono::hours(1);
  const auto later = start + std::chrono::seconds(3723);
  meeting_phase::Recording recording{repeated("t", 60), {}, start};
  refresh(recording, true, 0, later);
  EXPECT_EQ(last().label, " 62:03");
  EXPECT_EQ(last().icon.argb, (std::vector<std::uint8_t>{255, 2, 2, 2}));
  EXPECT_EQ(last().description, "Tavrin is recording a meeting");
  EXPECT_EQ(row(StatusRow::recording).label, "Recording \u00B7 " + repeated("t", 47) + "\u2026 \u00B7 62:03");
  EXPECT_EQ(hidden_rows(), (std::vector<int>{1, 3, 4, 5, 8}));

  // The first chapter shows "Copy Section"; the same chapters again leave its entries alone.
  recording.chapters = {{"Intro", 0}};
  refresh(recording, true, 0, later);
  EXPECT_TRUE(row(StatusRow::copy_section).visible);
  ASSERT_EQ(row(StatusRow::copy_section).children.size(), 1u);
  const auto entry = row(StatusRow::copy_section).children[0];
  EXPECT_EQ(entry.label, "00:00 \u00B7 Intro");
  EXPECT_EQ(entry.action, static_cast<std::int32_t>(StatusActionCode::copy_chapter));
  EXPECT_EQ(entry.tag, 0);
  const std::size_t count = published_.size();
  refresh(recording, true, 0, later);
  EXPECT_EQ(published_.size(), count);
  refresh(recording, true, 0, later + std::chrono::seconds(1));
  EXPECT_EQ(row(StatusRow::copy_section).children.at(0).id, entry.id) << "the entries were built once";
  EXPECT_EQ(last().label, " 62:04");

  recording.title = "a_b";
  refresh(recording, true, 0, later);
  EXPECT_EQ(row(StatusRow::recording).label, "Recording \u00B7 a_b \u00B7 62:03");

  refresh(meeting_phase::Idle{}, true, 0, later);
  EXPECT_EQ(last().label, "");
  EXPECT_EQ(last().icon.argb, (std::vector<std::uint8_t>{255, 1, 1, 1}));
  EXPECT_EQ(last().description, "Tavrin");
  EXPECT_TRUE(row(StatusRow::copy_section).children.empty());
}

TEST_F(StatusMenuModel, TheLabsSwitchHidesTheItemUnlessAMeetingRecords) {
  set_labs(true, false);
  install();
  refresh(meeting_phase::Idle{}, true);
  EXPECT_EQ(last().status, "Passive");
  refresh(meeting_phase::Starting{}, true);
  EXPECT_EQ(last().status, "Active");
  refresh(meeting_phase::Recording{"T", {}, base::Clock::time_point{}}, true, 0, base::Clock::time_point{});
  EXPECT_EQ(last().status, "Active");
  refresh(meeting_phase::Idle{}, true);
  EXPECT_EQ(last().status, "Passive");
}

TEST_F(StatusMenuModel, LowDiskRowCarriesTheNotice) {
  install();
  const meeting_phase::Recording recording{"T", {}, base::Clock::time_point{}};
  refresh(recording, true, 2'500'000'000, base::Clock::time_point{});
  EXPECT_TRUE(row(StatusRow::low_disk).visible);
  EXPECT_EQ(row(StatusRow::low_disk).label, "Low disk space: 2.5 GB left. Recording stops at 500 MB.");
  EXPECT_FALSE(row(StatusRow::low_disk).enabled);
  refresh(recording, true, 0, base::Clock::time_point{});
  EXPECT_FALSE(row(StatusRow::low_disk).visible);
}

TEST_F(StatusMenuModel, ManagedUpdatesKeepTheirRow) {
  install(true);
  refresh(meeting_phase::Idle{}, true);
  const std::size_t count = published_.size();
  set_update_title("Restart to Update");
  EXPECT_EQ(published_.size(), count);
  EXPECT_EQ(row(StatusRow::updates).label, "Updates Managed by Your Organization");
  EXPECT_FALSE(row(StatusRow::updates).enabled);
}

TEST_F(StatusMenuModel, UpdateTitleAndPasteKeyChangeOnlyWhenTheyDiffer) {
  install();
  refresh(meeting_phase::Idle{}, true);
  std::size_t count = published_.size();
  set_update_title("Check for Updates\u2026");
  EXPECT_EQ(published_.size(), count);
  set_update_title("Restart to Update");
  EXPECT_EQ(row(StatusRow::updates).label, "Restart to Update");
  EXPECT_EQ(published_.size(), ++count);

  set_paste_last_key(std::nullopt, 0);
  EXPECT_EQ(published_.size(), count) << "no key and none shown";
  set_paste_last_key("v", 0x60000);
  EXPECT_EQ(row(StatusRow::paste_last).shortcut, (std::vector<std::string>{"Control", "Shift", "v"}));
  EXPECT_EQ(published_.size(), ++count);
  set_paste_last_key("v", 0x60000);
  EXPECT_EQ(published_.size(), count);
  set_paste_last_key(std::nullopt, 0);
  EXPECT_TRUE(row(StatusRow::paste_last).shortcut.empty());
  EXPECT_EQ(published_.size(), ++count);
}

TEST_F(StatusMenuModel, RecentDictationsFillTheirSubmenu) {
  install();
  history::HistoryEntry one;
  one.id = 7;
  one.final_text = "one  two\nthree";
  history::HistoryEntry too_big;
  too_big.id = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  too_big.final_text = "lost";
  const history::HistoryEntry entries[] = {one, too_big};
  rebuild_recent_dictations(entries);
  ASSERT_EQ(row(StatusRow::recent).children.size(), 1u);
  EXPECT_TRUE(row(StatusRow::recent).visible);
  EXPECT_EQ(row(StatusRow::recent).children[0].label, "one two three");
  EXPECT_EQ(row(StatusRow::recent).children[0].tag, 7);
  EXPECT_EQ(row(StatusRow::recent).children[0].action,
            static_cast<std::int32_t>(StatusActionCode::copy_recent_dictation));

  // With Labs › Recent dictations off, or no history, opening the menu empties and hides it.
  menu_needs_update(nullptr);
  EXPECT_TRUE(row(StatusRow::recent).children.empty());
  EXPECT_FALSE(row(StatusRow::recent).visible);
}

TEST_F(StatusMenuModel, RelabelFollowsTheInterfaceLanguage) {
  install();
  refresh(meeting_phase::Idle{}, true);
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::estonian);
  relabel();
  EXPECT_EQ(row(StatusRow::quit).label, "Sulge Tavrin");
  EXPECT_EQ(row(StatusRow::record_meeting).label, "Salvesta koosolek");
  EXPECT_EQ(row(StatusRow::updates).label, "Check for Updates\u2026") << "the updater's title is the pump's";

  // A language changed elsewhere (the window's picker, the command line) reaches the menu at the
  // pump's next refresh, without a relabel of its own.
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::russian);
  refresh(meeting_phase::Idle{}, true);
  EXPECT_EQ(row(StatusRow::quit).label, "Завершить Tavrin");
  EXPECT_EQ(row(StatusRow::settings).label, std::string(desktop::i18n::translate("Settings\u2026")));
  EXPECT_NE(row(StatusRow::settings).label, "Settings\u2026");
  const std::size_t count = published_.size();
  refresh(meeting_phase::Idle{}, true);
  EXPECT_EQ(published_.size(), count) << "relabelled once";
}

TEST_F(StatusMenuModel, WithoutAnUpdaterTheUpdatesRowIsLeftOut) {
  struct Case {
    bool managed, offered, shown;
  };
  for (const Case c : {Case{false, true, true}, Case{false, false, false}, Case{true, false, true}}) {
    SCOPED_TRACE(::testing::Message() << "managed " << c.managed << ", offered " << c.offered);
    published_.clear();
    install(c.managed, c.offered);
    refresh(meeting_phase::Idle{}, true);
    EXPECT_EQ(row(StatusRow::updates).visible, c.shown);
    drop_menu();
  }
}

}  // namespace
}  // namespace tavrin::desktop_shell::status_item
