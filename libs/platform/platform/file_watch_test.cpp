#include "platform/file_watch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"

namespace platform::file_watch {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const char* text) { std::ofstream(path) << text; }

// Each step changes the watched tree (or not) and says whether the watch must report it.
TEST(FolderWatch, ReportsEachChangeInTheFolderAndTheFoldersInItOnce) {
  support::TempDir dir;
  const fs::path top = dir / "meetings";
  fs::create_directories(top / "old");
  auto watch = FolderWatch::start(top);
  ASSERT_TRUE(watch) << watch.error().message();
  struct Step {
    const char* name;
    std::function<void()> change;
    bool reported;
  };
  const Step steps[] = {
      {"nothing yet", [] {}, false},
      {"a file written in a folder there at the start", [&] { write(top / "old" / "transcript.ndjson", "{}\n"); }, true},
      {"asked again with nothing new", [] {}, false},
      {"a new folder", [&] { fs::create_directory(top / "new"); }, true},
      {"a file in the new folder", [&] { write(top / "new" / "meeting.json", "{}"); }, true},
      {"a rename over a file", [&] {
         write(top / "new" / "meeting.json.tmp", "{ }");
         fs::rename(top / "new" / "meeting.json.tmp", top / "new" / "meeting.json");
       }, true},
      {"a folder removed", [&] { fs::remove_all(top / "old"); }, true},
      {"nothing after the removal", [] {}, false},
  };
  for (const auto& step : steps) {
    step.change();
    EXPECT_EQ((*watch)->take_changes(), step.reported) << step.name;
    EXPECT_FALSE((*watch)->broken()) << step.name;
  }
  // The folder itself gone: the watch can no longer tell, and keeps saying so.
  fs::remove_all(top);
  EXPECT_TRUE((*watch)->take_changes());
  EXPECT_TRUE((*watch)->broken());
  EXPECT_TRUE((*watch)->take_changes());
}

TEST(FolderWatch, AFolderThatDoesNotExistIsAnError) {
  support::TempDir dir;
  EXPECT_FALSE(FolderWatch::start(dir / "missing"));
}

}  // namespace
}  // namespace platform::file_watch
