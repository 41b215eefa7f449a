#include "meeting/preview.hpp"

#include <gtest/gtest.h>

#include "app_settings/labs_settings.hpp"
#include "base/log.hpp"
#include "labs/labs.hpp"
#include "meeting/titles.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::meeting::preview {
namespace {

TranscriptEntry entry(MeetingSource source, std::uint64_t start, std::uint64_t end,
                      std::optional<std::string> speaker = std::nullopt, std::optional<std::string> name = std::nullopt) {
  return TranscriptEntry{source, start, end, "words", std::move(speaker), std::move(name)};
}

TEST(TurnRanges, GroupEveryEntryExactlyOnce) {
  constexpr auto S = MeetingSource::system;
  constexpr auto M = MeetingSource::microphone;
  struct Case {
    const char* what;
    std::vector<TranscriptEntry> entries;
    std::vector<TurnRange> turns;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"3000 ms apart joins", {entry(S, 0, 1000), entry(S, 4000, 5000)}, {{0, 2}}},
      {"3001 ms apart splits", {entry(S, 0, 1000), entry(S, 4001, 5000)}, {{0, 1}, {1, 2}}},
      {"a start before the end joins", {entry(S, 0, 5000), entry(S, 2000, 3000), entry(S, 7500, 8000)}, {{0, 3}}},
      {"alternating sources", {entry(S, 0, 1000), entry(M, 1000, 2000), entry(S, 2000, 3000)}, {{0, 1}, {1, 2}, {2, 3}}},
      {"another speaker", {entry(S, 0, 1000, "1"), entry(S, 1000, 2000, "2"), entry(S, 2000, 3000, "2")}, {{0, 1}, {1, 3}}},
      {"a name on one side only", {entry(M, 0, 1000, std::nullopt, "Ann"), entry(M, 1000, 2000)}, {{0, 1}, {1, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(turn_ranges(c.entries), c.turns);
  }
}

class RecordChapters : public ::testing::Test {
 protected:
  void SetUp() override {
    app_settings::LabsSettings labs;
    labs.live_chapters = true;
    labs::store_enabled_mask(labs);
    manifest_.id = "m1";
    manifest_.title = "Meeting — " + clock_label_12h(1'000);
    manifest_.created_at_ms = 1'000;
    manifest_.duration_ms = 3'600'000;
    manifest_.status = MeetingStatus::recording;
    ASSERT_TRUE(write_manifest(temp_.path(), manifest_).has_value());
  }
  void TearDown() override { labs::store_enabled_mask(app_settings::LabsSettings{}); }
  std::vector<PreviewEvent> events() {
    std::vector<PreviewEvent> out;
    while (auto e = channel_.second.try_recv()) out.push_back(std::move(*e));
    return out;
  }
  support::TempDir temp_;
  MeetingManifest manifest_;
  std::pair<Listener, base::Receiver<PreviewEvent>> channel_ = base::unbounded_channel<PreviewEvent>();
};

TEST_F(RecordChapters, NewChaptersAreWrittenThenTheChangedTitleIsSent) {
  const std::vector<Chapter> two = {{"Intro", 0, ""}, {"Budget", 600'000, ""}};
  record_chapters(temp_.path(), manifest_, two, &channel_.first);
  EXPECT_EQ(read_manifest(temp_.path())->chapters, two);
  const auto sent = events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::get<Chapters>(sent[0]).chapters, two);
  EXPECT_EQ(std::get<DisplayTitle>(sent[1]).title, manifest_.display_title());
}

TEST_F(RecordChapters, UserTitleStaysAndNoTitleEventFollows) {
  auto stored = read_manifest(temp_.path()).value();
  stored.title = "Q3 planning";
  stored.stored_title_source = TitleSource::user;
  ASSERT_TRUE(write_manifest(temp_.path(), stored).has_value());
  record_chapters(temp_.path(), manifest_, {{"Intro", 0, ""}, {"Budget", 600'000, ""}}, &channel_.first);
  EXPECT_EQ(read_manifest(temp_.path())->title, "Q3 planning");
  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Chapters>(sent[0]));
}

TEST_F(RecordChapters, UnwritableFolderKeepsThemInMemoryAndTellsNobody) {
  base::log::Capture capture;
  record_chapters(temp_ / "gone", manifest_, {{"Intro", 0, ""}}, &channel_.first);
  EXPECT_EQ(manifest_.chapters.size(), 1u);
  ASSERT_EQ(capture.find("could not record meeting chapters").size(), 1u);
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace tavrin::meeting::preview
