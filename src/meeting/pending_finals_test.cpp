#include "meeting/pending_finals.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "desktop/process_exit.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::meeting::watcher {
namespace {

namespace fs = std::filesystem;

class PendingFinalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a", "b", "c"}) {
      fs::create_directories(dir_ / name);
      support::write_file(dir_ / name / "final.pending", "");
      folders_.push_back(dir_ / name);
    }
  }
  void TearDown() override { desktop::process_exit::EXITING = false; }
  support::TempDir dir_;
  std::vector<fs::path> folders_;
};

TEST_F(PendingFinalsTest, AQuitAfterTheFirstLeavesTheRestPending) {
  auto [events, received] = base::channel<MeetingEvent>(32);
  PendingFinals finals;
  finals.finish = [](const fs::path& folder) -> base::Result<std::optional<std::string>> {
    fs::remove(folder / "final.pending");
    desktop::process_exit::EXITING = true;  // the app quits while the first is finished
    return folder.filename().string();
  };
  finish_pending_transcripts(folders_, std::move(events), finals);
  EXPECT_FALSE(fs::exists(folders_[0] / "final.pending"));
  EXPECT_TRUE(fs::exists(folders_[1] / "final.pending"));
  EXPECT_TRUE(fs::exists(folders_[2] / "final.pending"));
}

TEST_F(PendingFinalsTest, FailuresAreSkippedAndANotesWorkerThatCannotStartIsReported) {
  base::log::Capture log;
  auto [events, received] = base::channel<MeetingEvent>(32);
  PendingFinals finals;
  finals.finish = [](const fs::path& folder) -> base::Result<std::optional<std::string>> {
    if (folder.filename() == "a") return std::unexpected(base::Report("the recording is damaged"));
    if (folder.filename() == "b") return std::optional<std::string>();
    return std::string("meeting-c");
  };
  finals.start_notes = [](const std::string&) { return false; };
  finish_pending_transcripts(folders_, std::move(events), finals);
  const auto warned = log.find("could not finish a pending meeting transcript");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("folder"), folders_[0].string());
  ASSERT_EQ(log.find("finished a pending meeting transcript").size(), 1u);
  EXPECT_EQ(received.try_recv(), MeetingEvent{event::NotesUnavailable{"meeting-c"}});
  EXPECT_FALSE(received.try_recv());
}

}  // namespace
}  // namespace tavrin::meeting::watcher
