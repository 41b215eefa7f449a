#include "marvex_capture/recover.hpp"

#include <gtest/gtest.h>

#include "marvex_capture/test_sink.hpp"
#include "support/temp_dir.hpp"

namespace marvex_capture::recover {
namespace {

namespace fs = std::filesystem;

TEST(RecoveryOwed, FollowsTheStatesOfABundleFolder) {
  const std::string manifest_object = R"({"version":1})";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, content ("/" for a folder)
    bool owed;
  };
  const Case cases[] = {
      {"record and manifest object", {{"unfinished.json", "{}"}, {"marvex.json", manifest_object}}, false},
      {"record and manifest array", {{"unfinished.json", "{}"}, {"marvex.json", "[1]"}}, true},
      {"record and manifest number", {{"unfinished.json", "{}"}, {"marvex.json", "3"}}, true},
      {"record, damaged manifest", {{"unfinished.json", "{"}, {"marvex.json", "{"}}, true},
      {"media only", {{"recording.mp4", "v"}, {"audio.wav", "a"}}, true},
      {"media and timeline", {{"recording.mp4", "v"}, {"audio.wav", "a"}, {"timeline.json", "{}"}}, false},
      {"media and recovering", {{"recording.mp4", "v"}, {"audio.wav", "a"}, {".recovering", "/"}}, false},
      {"recording alone", {{"recording.mp4", "v"}}, false},
      {"record a folder", {{"unfinished.json", "/"}, {"recording.mp4", "v"}, {"audio.wav", "a"}}, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    support::TempDir dir;
    for (const auto& [name, content] : c.files) {
      if (content == "/") {
        fs::create_directories(dir / name);
      } else {
        support::write_file(dir / name, content);
      }
    }
    EXPECT_EQ(owed(dir.path()), c.owed) << c.name;
  }
}

TEST(RecoveryRecord, IsWrittenCompactWithEveryKeyAndClearedQuietly) {
  support::TempDir dir;
  UnfinishedCapture record;
  record.target.display_id = 1;
  record.target.frame = {0, 0, 10, 10, 1};
  record.duration_ms = 1500;
  write(dir.path(), record);
  EXPECT_EQ(support::read_file(dir / "unfinished.json"),
            R"({"target":{"mode":"display","displayId":1,"frame":{"x":0.0,"y":0.0,"width":10.0,"height":10.0,)"
            R"("scale":1.0}},"durationMs":1500,"video":null,"videoOffsetMs":0,"strokes":[],"events":[],"note":null,)"
            R"("windows":[],"cursor":[]})");
  EXPECT_TRUE(owed(dir.path()));
  support::write_file(dir / ".recovering", "");
  finished(dir.path());
  EXPECT_FALSE(fs::exists(dir / "unfinished.json"));
  EXPECT_FALSE(fs::exists(dir / ".recovering"));
  finished(dir.path());  // nothing left: quiet
}

TEST(RecoveryRecord, AFailedWriteGoesToTheSink) {
  auto& sink = log::testing::recording_sink();
  sink.take();
  support::TempDir dir;
  write(dir / "missing", UnfinishedCapture{});
  EXPECT_EQ(sink.take(), (std::vector<std::string>{"recover: could not write unfinished.json: No such file or directory"}));
}

}  // namespace
}  // namespace marvex_capture::recover
