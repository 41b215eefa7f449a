#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/file.hpp"
#include "base/wav.hpp"
#include "durable/durable.hpp"
#include "meeting/lock.hpp"
#include "meeting/notes/job.hpp"
#include "meeting/query/query.hpp"
#include "meeting/store.hpp"
#include "meeting/titles.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::meeting {
namespace {

namespace fs = std::filesystem;

std::string manifest_json(const std::string& id, const std::string& status, std::uint64_t created,
                          const std::string& extra = "") {
  return R"({"schema_version":1,"id":")" + id + R"(","title":"T","status":")" + status + R"(","created_at_ms":)" +
         std::to_string(created) + R"(,"system":{"file":"system.wav","samples":0,"dropped_packets":0},)" +
         R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0})" + extra + "}";
}

class Store : public ::testing::Test {
 protected:
  fs::path add(const std::string& id, const std::string& status, std::uint64_t created, const std::string& extra = "") {
    const fs::path folder = meetings_ / id;
    fs::create_directories(folder);
    support::write_file(folder / "manifest.json", manifest_json(id, status, created, extra));
    return folder;
  }
  // Every file below `root` with its SHA-256.
  std::map<std::string, std::string> digests(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) out[entry.path().string()] = durable::sha256_file(entry.path()).value();
    }
    return out;
  }
  support::TempDir temp_;
  fs::path meetings_ = temp_ / "meetings";
};

TEST_F(Store, ListingRepairsWhatACrashLeft) {
  const std::string entry = R"({"source":"system","start_ms":0,"end_ms":1,"text":"a"})";
  struct Case {
    const char* status;
    bool ndjson, md, md_tmp;
    MeetingStatus listed;
  };
  const Case cases[] = {
      {"transcribing", true, false, true, MeetingStatus::complete},     // Markdown renamed into place
      {"transcribing", true, true, false, MeetingStatus::complete},
      {"recording", true, true, false, MeetingStatus::interrupted},
      {"recording", false, false, false, MeetingStatus::interrupted},
      {"complete", false, false, false, MeetingStatus::interrupted},
      {"failed", false, false, false, MeetingStatus::failed},
      {"failed", true, true, false, MeetingStatus::complete},
      {"complete", true, true, false, MeetingStatus::complete},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const fs::path folder = add("1-" + std::to_string(i), c.status, 100 + i, R"(,"error":"was")");
    if (c.ndjson) support::write_file(folder / "transcript.ndjson", entry + "\n");
    if (c.md) support::write_file(folder / "transcript.md", "# T\n\n");
    if (c.md_tmp) support::write_file(folder / "transcript.md.tmp", "# T\n\n");
  }
  fs::create_directories(meetings_ / "no-manifest");
  support::write_file(meetings_ / "1-0" / "transcript.rolling.error.txt", "  live failed \n");
  const auto listed = list_manifests_in(meetings_).value();
  ASSERT_EQ(listed.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& m = listed[std::size(cases) - 1 - i];  // newest first
    SCOPED_TRACE(m.id);
    EXPECT_EQ(m.id, "1-" + std::to_string(i));
    EXPECT_EQ(m.status, cases[i].listed);
    EXPECT_EQ(read_manifest(meetings_ / m.id)->status, cases[i].listed);  // saved too
    if (m.status == MeetingStatus::complete && std::string(cases[i].status) != "complete") {
      EXPECT_FALSE(m.error.has_value());
    }
    if (m.status == MeetingStatus::interrupted) {
      EXPECT_TRUE(m.ended_at_ms.has_value());
      EXPECT_TRUE(m.duration_ms.has_value());
    }
  }
  EXPECT_TRUE(fs::exists(meetings_ / "1-0" / "transcript.md"));
  EXPECT_FALSE(fs::exists(meetings_ / "1-0" / "transcript.md.tmp"));
  EXPECT_EQ(listed.back().live_transcription_error, "live failed");
  EXPECT_FALSE(read_manifest(meetings_ / "1-0")->live_transcription_error.has_value());  // the listed copy only
  EXPECT_TRUE(list_manifests_in(temp_ / "none").value().empty());
}

// Track files as a recorder killed mid-meeting leaves them: `frames` of audio after a header
// that says `declared`, and half a frame at the end.
void dead_writers_track(const fs::path& path, std::size_t declared, std::size_t frames) {
  auto fd = base::file::open(path, O_RDWR | O_CREAT | O_TRUNC, 0600).value();
  const int raw = fd.get();
  auto writer = base::wav::Writer::open(std::move(fd), {16'000, 1}).value();
  ASSERT_TRUE(writer.write(std::vector<std::int16_t>(declared, 3)).has_value());
  if (declared > 0) {
    ASSERT_TRUE(writer.update_sizes().has_value());
  }
  ASSERT_TRUE(writer.write(std::vector<std::int16_t>(frames - declared, 3)).has_value());
  ASSERT_EQ(::write(raw, "\x01", 1), 1);
  // The writer is dropped unfinished, as the killed process dropped it: the descriptor closes
  // before libsndfile could complete the header.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::dup2(null, raw), raw);
  ::close(null);
}

TEST_F(Store, AMeetingWhoseRecorderDiedIsRepairedAndQueuedForItsFinalTranscript) {
  const fs::path folder = add("5-1", "recording", 1'000, "");
  {
    auto m = read_manifest(folder).value();
    m.system.first_arrival_us = 300'000;
    m.microphone.first_arrival_us = 20'000;
    ASSERT_TRUE(write_manifest(folder, m).has_value());
  }
  dead_writers_track(folder / "system.wav", 8'000, 32'000);
  dead_writers_track(folder / "microphone.wav", 0, 4'800);
  const fs::path silent = add("6-1", "recording", 2'000, "");

  // The readers of the command line and MCP write nothing, and take the duration the files hold.
  const auto before = digests(meetings_);
  const auto loaded = query::load_meetings(meetings_).value();
  EXPECT_EQ(digests(meetings_), before);
  ASSERT_EQ(loaded.meetings.size(), 2u);
  EXPECT_EQ(query::meeting_duration_ms(loaded.meetings.back(), 99'000), 300u + 2'000u);
  EXPECT_EQ(loaded.meetings.back().status, MeetingStatus::interrupted);

  const auto listed = list_manifests_in(meetings_).value();
  ASSERT_EQ(listed.size(), 2u);
  const MeetingManifest m = read_manifest(folder).value();
  EXPECT_EQ(m.status, MeetingStatus::interrupted);
  EXPECT_TRUE(m.ended_at_ms.has_value());
  EXPECT_TRUE(m.duration_ms.has_value());
  EXPECT_EQ(m.system.samples, 32'000u);
  EXPECT_EQ(m.microphone.samples, 4'800u);
  EXPECT_EQ(m.system.sample_rate, 16'000u);
  for (const auto& [file, frames] : {std::pair{"system.wav", 32'000u}, std::pair{"microphone.wav", 4'800u}}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(base::wav::Reader::open(folder / file).value().declared_data_bytes(), 2u * frames);
    EXPECT_EQ(fs::file_size(folder / file), 44u + 2u * frames);
  }
  ASSERT_TRUE(fs::exists(folder / "final.pending"));
  EXPECT_EQ(fs::status(folder / "final.pending").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // A meeting that recorded nothing has nothing to transcribe.
  EXPECT_EQ(read_manifest(silent)->status, MeetingStatus::interrupted);
  EXPECT_EQ(pending_meeting_ids_in(meetings_), std::vector<std::string>{"5-1"});

  // Listing again finds nothing more to do.
  const auto repaired = digests(meetings_);
  (void)list_manifests_in(meetings_).value();
  EXPECT_EQ(digests(meetings_), repaired);
}

TEST_F(Store, SameMillisecondKeepsTheFolderOrder) {
  add("b", "failed", 5);
  add("a", "failed", 5);
  add("c", "failed", 9);
  std::vector<std::string> folder_order;
  for (const auto& entry : fs::directory_iterator(meetings_)) {
    if (entry.path().filename() != "c") folder_order.push_back(entry.path().filename().string());
  }
  const auto listed = list_manifests_in(meetings_).value();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].id, "c");
  EXPECT_EQ((std::vector<std::string>{listed[1].id, listed[2].id}), folder_order);
}

TEST_F(Store, TheListingAndTheQueriesAgreeOnWhichFoldersAreMeetings) {
  struct Row {
    const char* name;
    std::string folder;
    bool listed;
  };
  const Row rows[] = {
      {"a meeting", "m1", true},
      {"a dot-folder", ".m2", false},
      {"a name that is not UTF-8", "m3\xff", false},
  };
  fs::create_directories(meetings_);
  for (const Row& row : rows) {
    fs::create_directories(meetings_ / row.folder);
    support::write_file(meetings_ / row.folder / "manifest.json", manifest_json(row.folder, "failed", 5));
  }
  // Neither a damaged manifest nor a plain file is a meeting.
  fs::create_directories(meetings_ / "damaged");
  support::write_file(meetings_ / "damaged" / "manifest.json", "{");
  support::write_file(meetings_ / "plain", manifest_json("plain", "failed", 5));

  const auto manifests = list_manifests_in(meetings_);
  ASSERT_TRUE(manifests);
  std::set<std::string> listed;
  for (const MeetingManifest& m : *manifests) listed.insert(m.id);
  const auto loaded = query::load_meetings(meetings_, nullptr);
  ASSERT_TRUE(loaded);
  std::set<std::string> queried;
  for (const auto& m : loaded->meetings) queried.insert(m.manifest.id);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(listed.contains(row.folder), row.listed);
    EXPECT_EQ(queried.contains(row.folder), row.listed);
  }
  EXPECT_EQ(listed, queried);
}

TEST_F(Store, PendingMeetingsInByteOrder) {
  for (const char* id : {"20-1", "100-1", "3-1"}) support::write_file(add(id, "interrupted", 1) / "final.pending", "");
  add("4-1", "interrupted", 1);
  EXPECT_EQ(pending_meeting_ids_in(meetings_), (std::vector<std::string>{"100-1", "20-1", "3-1"}));
  EXPECT_TRUE(pending_meeting_ids_in(temp_ / "none").empty());
}

TEST_F(Store, DeletionMovesTheMeetingAndItsExportToTheTrash) {
  support::ScopedEnv data_home("XDG_DATA_HOME", (temp_ / "data").string());
  const fs::path exported = temp_ / "out" / "Weekly.md";
  fs::create_directories(exported.parent_path());
  support::write_file(temp_ / "out" / "Weekly (2).md", "older");
  support::write_file(exported, "# Weekly\n");
  add("7-1", "complete", 7, R"(,"export_path":")" + exported.string() + R"(")");
  ASSERT_TRUE(delete_meeting_in(meetings_, "7-1").has_value());
  EXPECT_FALSE(fs::exists(meetings_ / "7-1"));
  EXPECT_FALSE(fs::exists(exported));
  EXPECT_TRUE(fs::exists(temp_ / "out" / "Weekly (2).md"));  // only the export the manifest names
  const fs::path trash = temp_ / "data" / "Trash";
  EXPECT_TRUE(fs::exists(trash / "files" / "7-1" / "manifest.json"));
  EXPECT_TRUE(fs::exists(trash / "files" / "Weekly.md"));
  const std::string info = support::read_file(trash / "info" / "7-1.trashinfo");
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u);
  EXPECT_NE(info.find((meetings_ / "7-1").string()), std::string::npos);
  EXPECT_NE(info.find("\nDeletionDate="), std::string::npos);
  EXPECT_TRUE(fs::exists(trash / "info" / "Weekly.md.trashinfo"));

  // A second meeting of the same name in the Trash gets a name of its own.
  add("7-1", "complete", 7);
  ASSERT_TRUE(delete_meeting_in(meetings_, "7-1").has_value());
  EXPECT_TRUE(fs::exists(trash / "info" / "7-1.2.trashinfo"));
}

TEST_F(Store, DeletionWaitsForTheMeetingsNotesJob) {
  const fs::path folder = add("9-1", "complete", 9);
  int moved = 0;
  const auto trash = [&](const fs::path&) -> base::Result<void> {
    ++moved;
    return {};
  };
  auto job = notes::NotesJob::claim("9-1");
  ASSERT_TRUE(job);
  const auto refused = delete_meeting_in(meetings_, "9-1", trash);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Wait for the notes to finish before deleting");
  EXPECT_EQ(moved, 0);
  job->release();
  EXPECT_TRUE(delete_meeting_in(meetings_, "9-1", trash).has_value()) << "the job ended";
  EXPECT_EQ(moved, 1);
  EXPECT_TRUE(fs::exists(folder)) << "the scripted trash moved nothing";
}

TEST_F(Store, DeletionRefusesWhileAnotherProcessRecords) {
  const fs::path folder = add("8-1", "recording", 8);
  const std::string lock_path = (folder / "active.lock").string();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t recorder = ::fork();
  ASSERT_GE(recorder, 0);
  if (recorder == 0) {
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  int moved = 0;
  const auto deleted = delete_meeting_in(meetings_, "8-1", [&](const fs::path&) -> base::Result<void> {
    ++moved;
    return {};
  });
  ::kill(recorder, SIGKILL);
  int status = 0;
  ::waitpid(recorder, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().message(), "Stop the recording before deleting it");
  EXPECT_EQ(moved, 0);
  EXPECT_TRUE(fs::exists(folder / "manifest.json"));
}

// Ids from other programs never reach outside the meetings folder.
TEST_F(Store, BadIdsAreRefusedBeforeAnyFileIsTouched) {
  add("9-1", "complete", 9);
  fs::create_directories(temp_ / "x");
  support::write_file(temp_ / "x" / "manifest.json", manifest_json("x", "complete", 1));
  support::write_file(temp_ / "x" / "transcript.ndjson", "");
  support::write_file(temp_ / "x" / "transcript.md.tmp", "");
  const auto before = digests(temp_ / "x");
  int moved = 0;
  const TrashFn trash = [&](const fs::path&) -> base::Result<void> {
    ++moved;
    return {};
  };
  TranscriptCache cache(meetings_);
  for (const std::string& id : {std::string(""), std::string("."), std::string(".."), std::string("../x"),
                                std::string("a/b"), std::string("9-1\0", 4)}) {
    SCOPED_TRACE(id);
    const auto deleted = delete_meeting_in(meetings_, id, trash);
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error().message().rfind("No meeting with id ", 0), 0u);
    const auto lines = cache.lines(id);
    ASSERT_FALSE(lines.has_value());
    EXPECT_EQ(lines.error().message().rfind("No meeting with id ", 0), 0u);
  }
  EXPECT_EQ(moved, 0);
  EXPECT_EQ(digests(temp_ / "x"), before);
  EXPECT_FALSE(fs::exists(temp_ / "x" / "transcript.md"));
}

TEST_F(Store, TranscriptCacheServesPublishedOnceAndRollingWhenItChanges) {
  const fs::path folder = add("10-1", "recording", 10);
  TranscriptCache cache(meetings_);
  EXPECT_TRUE(cache.lines("10-1").value().empty());  // nothing yet
  support::write_file(folder / "transcript.rolling.ndjson",
                      "{\"covered_ms\":{\"system\":61000,\"microphone\":null}}\n"
                      "{\"source\":\"system\",\"start_ms\":0,\"end_ms\":1,\"text\":\"a\"}\n"
                      "{\"source\":\"system\",\"start_ms\":1,\"end_ms\":2,\"te");
  auto rolling = cache.lines("10-1").value();
  ASSERT_EQ(rolling.size(), 1u);  // the coverage line and the unfinished line are left out
  EXPECT_EQ(rolling[0].text, "a");

  support::write_file(folder / "transcript.ndjson", "{\"source\":\"microphone\",\"start_ms\":0,\"end_ms\":1,\"text\":\"p\"}\n");
  support::write_file(folder / "transcript.md", "# T\n\n");
  EXPECT_EQ(cache.lines("10-1").value()[0].text, "p");
  support::write_file(folder / "transcript.ndjson", "{\"source\":\"microphone\",\"start_ms\":0,\"end_ms\":1,\"text\":\"q\"}\n");
  EXPECT_EQ(cache.lines("10-1").value()[0].text, "p");  // kept for the same meeting
  add("11-1", "complete", 11);
  EXPECT_TRUE(cache.lines("11-1").value().empty());
  EXPECT_EQ(cache.lines("10-1").value()[0].text, "q");  // another id emptied it
}

}  // namespace
}  // namespace tavrin::meeting
