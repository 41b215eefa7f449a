#include <gtest/gtest.h>

#include "durable/durable.hpp"

#include "app_settings/labs_settings.hpp"
#include "desktop/i18n.hpp"
#include "durable/durable.hpp"
#include "labs/labs.hpp"
#include "meeting/manifest.hpp"
#include "meeting/record.hpp"
#include "meeting/titles.hpp"
#include "support/temp_dir.hpp"
#include "support/time_zone.hpp"
#include "support/ui_language.hpp"

namespace tavrin::meeting {
namespace {

namespace fs = std::filesystem;
using desktop::i18n::UI_LANGUAGE;
using desktop::i18n::UiLanguage;

constexpr std::uint64_t kTitleCreated = 1767621900000;  // 2026-01-05 14:05 UTC

TEST(MeetingTitles, DefaultTitlesAndClockLabels) {
  support::ScopedTimeZone tz("UTC");
  support::UiLanguageGuard language;
  UI_LANGUAGE.store(UiLanguage::english);
  EXPECT_EQ(default_title(std::string("Zoom"), kTitleCreated), "Zoom call — 2:05 PM");
  EXPECT_EQ(default_title(std::nullopt, kTitleCreated), "Meeting — 2:05 PM");
  const std::uint64_t midnight = 1767571200000;  // 2026-01-05 00:00 UTC
  const std::uint64_t noon = midnight + 12 * 3'600'000;
  EXPECT_EQ(clock_label(midnight), "12:00 AM");
  EXPECT_EQ(clock_label(noon), "12:00 PM");
  UI_LANGUAGE.store(UiLanguage::estonian);
  EXPECT_TRUE(default_title(std::string("Zoom"), kTitleCreated).ends_with(" — 14:05"));
  EXPECT_EQ(clock_label(midnight), "00:00");
  EXPECT_EQ(clock_label(noon), "12:00");
}

TEST(MeetingTitles, EffectiveSourceAndShownTitle) {
  support::ScopedTimeZone tz("UTC");
  MeetingManifest m;
  m.created_at_ms = kTitleCreated;
  m.app = "Zoom";
  m.status = MeetingStatus::complete;
  m.title = "Zoom call — 2:05 PM";
  EXPECT_EQ(m.title_source(), TitleSource::default_title);
  m.title = "Zoom call — 14:05";  // made in Estonian: counts as the user's
  EXPECT_EQ(m.title_source(), TitleSource::user);

  m.stored_title_source = TitleSource::default_title;
  m.provisional_title = "  Budget  ";
  m.notes = notes::MeetingNotes{"  ", "", 0, 0, 0, 0, std::nullopt};
  EXPECT_EQ(m.display_title(), "Budget");  // blank notes title: the provisional one
  m.notes = notes::MeetingNotes{" Q3 plan ", "", 0, 0, 0, 0, std::nullopt};
  EXPECT_EQ(m.display_title(), "Q3 plan");
  m.chapters = {{"Intro", 0, ""}, {"Numbers", 60'000, ""}, {"intro", 120'000, ""}};
  EXPECT_EQ(m.display_title(), "Q3 plan: Intro, Numbers");  // "intro" repeats "Intro"
  m.stored_title_source = TitleSource::user;
  EXPECT_EQ(m.display_title(), "Zoom call — 14:05");  // the user's title stands alone
}

class Retitle : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_);
    StartRequest request;
    request.app = "Zoom";
    ASSERT_TRUE(write_manifest(folder_, first_manifest(request, "1-2", kTitleCreated, false, false)).has_value());
  }
  support::ScopedTimeZone tz_{"UTC"};
  support::TempDir temp_;
  fs::path meetings_ = temp_ / "meetings";
  fs::path folder_ = meetings_ / "1-2";
};

TEST_F(Retitle, StoresTheWordsJoinedBySingleSpaces) {
  const auto renamed = retitle_meeting_in(meetings_, "1-2", " a   b ");
  ASSERT_TRUE(renamed.has_value()) << renamed.error().alternate();
  const auto stored = read_manifest(folder_).value();
  EXPECT_EQ(stored.title, "a b");
  EXPECT_FALSE(stored.stored_title_source.has_value());  // live chapters off, no chapters
  EXPECT_EQ(stored.title_source(), TitleSource::user);
}

TEST_F(Retitle, BlankTitleAndBadIdsLeaveEverythingAsItWas) {
  const auto before = support::read_file(folder_ / "manifest.json");
  const auto blank = retitle_meeting_in(meetings_, "1-2", "   ");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message(), "The title is empty");
  EXPECT_EQ(support::read_file(folder_ / "manifest.json"), before);

  // A sibling folder named "x" beside the meetings folder holds a manifest "../x" would reach.
  fs::create_directories(temp_ / "x");
  support::write_file(temp_ / "x" / "manifest.json", before);
  for (const std::string& id : {std::string(""), std::string("."), std::string(".."), std::string("../x"),
                                std::string("a/b"), std::string("1-2\0x", 5)}) {
    SCOPED_TRACE(id);
    const auto refused = retitle_meeting_in(meetings_, id, "New");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message().rfind("No meeting with id ", 0), 0u);
  }
  EXPECT_EQ(support::read_file(temp_ / "x" / "manifest.json"), before);
}

TEST_F(Retitle, KeepsTheUserTitleAgainstAnOlderCopyWhileLiveChaptersAreOn) {
  app_settings::LabsSettings labs;
  labs.live_chapters = true;
  labs::store_enabled_mask(labs);
  auto older = read_manifest(folder_).value();
  ASSERT_TRUE(retitle_meeting_in(meetings_, "1-2", "Planning").has_value());
  keep_user_title(folder_, older);
  EXPECT_EQ(older.title, "Planning");
  EXPECT_EQ(older.stored_title_source, TitleSource::user);
  labs::store_enabled_mask(app_settings::LabsSettings{});
  auto stale = read_manifest(folder_).value();
  stale.title = "Old";
  keep_user_title(folder_, stale);
  EXPECT_EQ(stale.title, "Old");  // the gate is off: nothing is taken
}

TEST_F(Retitle, RewritesTheExportedHeading) {
  const fs::path exported = temp_ / "export.md";
  support::write_file(exported, "# Zoom call — 2:05 PM\n\nbody\n");
  auto manifest = read_manifest(folder_).value();
  manifest.export_path = exported.string();
  manifest.export_sha256 = durable::sha256_text("# Zoom call — 2:05 PM\n\nbody\n");
  ASSERT_TRUE(write_manifest(folder_, manifest).has_value());
  ASSERT_TRUE(retitle_meeting_in(meetings_, "1-2", "Budget").has_value());
  EXPECT_EQ(support::read_file(exported), "# Budget\n\nbody\n");
  EXPECT_EQ(read_manifest(folder_)->export_sha256, durable::sha256_text("# Budget\n\nbody\n"));

  // A file edited by hand is still retitled; the digest keeps what the app last wrote.
  support::write_file(exported, "# Budget\n\nedited by hand\n");
  ASSERT_TRUE(retitle_meeting_in(meetings_, "1-2", "Later").has_value());
  EXPECT_EQ(support::read_file(exported), "# Later\n\nedited by hand\n");
  EXPECT_EQ(read_manifest(folder_)->export_sha256, durable::sha256_text("# Budget\n\nbody\n"));
  EXPECT_EQ(read_manifest(folder_)->title, "Later");
}

}  // namespace
}  // namespace tavrin::meeting
