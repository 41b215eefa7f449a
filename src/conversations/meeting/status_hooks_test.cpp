#include <gtest/gtest.h>

#include <chrono>

#include "base/json_record.hpp"
#include "base/log.hpp"
#include "base/wall_clock.hpp"
#include "app_settings/labs_settings.hpp"
#include "labs/labs.hpp"
#include "meeting/manifest.hpp"
#include "meeting/preview.hpp"
#include "meeting/titles.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::meeting {
namespace {

namespace fs = std::filesystem;

// A stored manifest with the members every manifest has, then `extra` (",\"key\":value...").
std::string stored_manifest(const std::string& id, const std::string& status, std::uint64_t created,
                            const std::string& extra = "") {
  // Titled automatically, so that a provisional title is what shows.
  const std::string title = "Meeting — " + clock_label_12h(created);
  return R"({"schema_version":1,"id":")" + id + R"(","title":")" + title + R"(","status":")" + status +
         R"(","created_at_ms":)" + std::to_string(created) +
         R"(,"system":{"file":"system.wav","samples":0,"dropped_packets":0},)" +
         R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0})" + extra + "}";
}

TEST(MeetingFailure, PersistsByStatus) {
  const auto now = base::unix_time_ms();
  const auto created = now - 3'600'000;
  const auto ended = now - 600'000;
  struct Case {
    const char* name;
    std::string manifest;
    bool untouched;
    std::optional<std::uint64_t> ended_at;  // expected, when not from now
    std::optional<std::uint64_t> duration;
  };
  const auto with = [&](const std::string& status, const std::string& extra) {
    return stored_manifest("m1", status, created, R"(,"audio":{"codec":"flac"})" + extra);
  };
  const Case cases[] = {
      {"complete stays complete", with("complete", ""), true, std::nullopt, std::nullopt},
      {"interrupted becomes failed", with("interrupted", ""), false, std::nullopt, std::nullopt},
      {"ended ten minutes ago, no duration", with("recording", R"(,"ended_at_ms":)" + std::to_string(ended)), false,
       ended, std::nullopt},
      {"both known", with("transcribing", R"(,"ended_at_ms":5,"duration_ms":7)"), false, 5, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir temp;
    support::write_file(temp / "manifest.json", c.manifest);
    base::Report error = base::Report("the microphone went away").context("recording stopped");
    persist_failure(temp.path(), error);
    if (c.untouched) {
      EXPECT_EQ(support::read_file(temp / "manifest.json"), c.manifest);
      continue;
    }
    const auto after = read_manifest(temp.path()).value();
    EXPECT_EQ(after.status, MeetingStatus::failed);
    EXPECT_EQ(after.error, "recording stopped");  // the outermost message only
    const auto later = base::unix_time_ms();
    if (c.ended_at) {
      EXPECT_EQ(after.ended_at_ms, c.ended_at);
    } else {
      EXPECT_GE(*after.ended_at_ms, now);
      EXPECT_LE(*after.ended_at_ms, later);
    }
    if (c.duration) {
      EXPECT_EQ(after.duration_ms, c.duration);
    } else {
      EXPECT_GE(*after.duration_ms, now - created);  // from now, not from the recorded end
      EXPECT_LE(*after.duration_ms, later - created);
    }
    // A member the record does not know is read past and not written back.
    EXPECT_EQ(support::read_file(temp / "manifest.json").find("audio"), std::string::npos);
  }

  base::log::Capture capture;
  support::TempDir empty;
  persist_failure(empty.path(), base::Report("boom"));
  const auto lines = capture.find("could not persist meeting failure");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "tavrin::meeting");
  EXPECT_EQ(lines[0].field("error"), "boom");
  EXPECT_FALSE(fs::exists(empty / "manifest.json"));
}

// An error text is bytes from anywhere (a device name, a path); one that is not UTF-8 is still
// recorded, with U+FFFD for the bad bytes.
TEST(MeetingFailure, ErrorTextThatIsNotUtf8IsWritten) {
  support::TempDir temp;
  support::write_file(temp / "manifest.json", stored_manifest("m1", "recording", 1));
  base::log::Capture capture;
  persist_failure(temp.path(), base::Report("device \xff\xfe went away"));
  EXPECT_TRUE(capture.find("could not persist meeting failure").empty());
  const auto after = read_manifest(temp.path()).value();
  EXPECT_EQ(after.status, MeetingStatus::failed);
  EXPECT_EQ(after.error, "device \uFFFD\uFFFD went away");
}

class PreviewResults : public ::testing::Test {
 protected:
  void TearDown() override { labs::store_enabled_mask(app_settings::LabsSettings{}); }
  void SetUp() override {
    support::write_file(temp_ / "manifest.json", stored_manifest("m2", "recording", 1, R"(,"speakers":[1])"));
    // A rename made meanwhile is kept while live chapters are on.
    app_settings::LabsSettings labs;
    labs.live_chapters = true;
    labs::store_enabled_mask(labs);
    manifest_ = read_manifest(temp_.path()).value();
    handles_.title = std::make_shared<notes::TitleSlot>();
    handles_.chapters = std::make_shared<preview::ChaptersSlot>();
  }
  support::TempDir temp_;
  MeetingManifest manifest_;
  preview::WorkerHandles handles_;
  std::pair<base::Sender<preview::PreviewEvent>, base::Receiver<preview::PreviewEvent>> events_ =
      base::unbounded_channel<preview::PreviewEvent>();
};

TEST_F(PreviewResults, TitlesAndChaptersAreRecordedOnce) {
  const auto before = support::read_file(temp_ / "manifest.json");
  preview::apply_worker_results(handles_, temp_.path(), manifest_, &events_.first);
  EXPECT_EQ(support::read_file(temp_ / "manifest.json"), before);  // empty slots write nothing
  EXPECT_FALSE(events_.second.try_recv().has_value());

  handles_.title->put("Budget review");
  preview::apply_worker_results(handles_, temp_.path(), manifest_, &events_.first);
  EXPECT_EQ(read_manifest(temp_.path())->provisional_title, "Budget review");
  EXPECT_EQ(support::read_file(temp_ / "manifest.json").find("speakers"), std::string::npos);
  auto event = events_.second.try_recv();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(std::get<preview::DisplayTitle>(*event).title, "Budget review");

  // The user named the meeting meanwhile: the name stays and is what the window shows.
  auto stored = read_manifest(temp_.path()).value();
  stored.title = "Q3 budget";
  ASSERT_TRUE(write_manifest(temp_.path(), stored).has_value());
  handles_.title->put("Budget talk");
  {
    std::lock_guard lock(handles_.chapters->mutex);
    handles_.chapters->state.chapters = {{"Intro", 0, ""}, {"Numbers", 60'000, ""}};
    handles_.chapters->state.changed = true;
  }
  preview::apply_worker_results(handles_, temp_.path(), manifest_, &events_.first);
  const auto after = read_manifest(temp_.path()).value();
  EXPECT_EQ(after.title, "Q3 budget");
  EXPECT_EQ(after.provisional_title, "Budget talk");
  EXPECT_EQ(after.chapters.size(), 2u);
  EXPECT_EQ(std::get<preview::DisplayTitle>(events_.second.try_recv().value()).title, "Q3 budget");
  EXPECT_EQ(std::get<preview::Chapters>(events_.second.try_recv().value()).chapters.size(), 2u);
  EXPECT_FALSE(handles_.chapters->state.changed);

  const auto settled = support::read_file(temp_ / "manifest.json");
  preview::apply_worker_results(handles_, temp_.path(), manifest_, &events_.first);
  EXPECT_EQ(support::read_file(temp_ / "manifest.json"), settled);
}

TEST_F(PreviewResults, FailedTitleWriteIsLoggedAndKeptInMemory) {
  base::log::Capture capture;
  handles_.title->put("Standup");
  {
    std::lock_guard lock(handles_.chapters->mutex);
    handles_.chapters->state.chapters = {{"Only", 0, ""}};
    handles_.chapters->state.changed = true;
  }
  preview::apply_worker_results(handles_, temp_ / "gone", manifest_, &events_.first);
  EXPECT_EQ(manifest_.provisional_title, "Standup");
  const auto lines = capture.find("could not record provisional meeting title");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field("meeting"), "m2");
  EXPECT_FALSE(events_.second.try_recv().has_value());  // no display title, and the chapters failed too
  EXPECT_FALSE(handles_.chapters->state.changed);             // the chapters step still ran
}

}  // namespace
}  // namespace tavrin::meeting
