// Retention over bundle fixtures in a temporary captures folder: what a pass plans at a clock two
// days ahead (so that the fixtures' folders count as unchanged for a day), what applying does
// with a scripted trash, a failing one, trash-cli and the platform's own Trash, and the staging
// area's media going home.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <base/file.hpp>

#include "marvex_capture/retention.hpp"
#include "marvex_capture/test_sink.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace marvex_capture::retention {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
constexpr std::chrono::milliseconds kDay{86'400'000};

std::uint64_t ms_ago(std::chrono::milliseconds ago) {
  return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>((Clock::now() - ago).time_since_epoch()).count());
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string read(const fs::path& path) {
  auto text = base::file::read_file(path);
  return text ? *text : std::string("<missing>");
}

class Retention : public ::testing::Test {
 protected:
  // A bundle whose manifest was created `age` ago, with the named files (100 bytes each).
  fs::path bundle(const std::string& name, std::optional<std::chrono::milliseconds> age,
                  const std::vector<std::string>& files = {"recording.mp4", "summary.md"}) {
    const fs::path folder = captures_ / name;
    fs::create_directories(folder);
    if (age) write(folder / "marvex.json", R"({"id":"x","createdAtMs":)" + std::to_string(ms_ago(*age)) + "}");
    for (const auto& file : files) write(folder / file, std::string(100, 'v'));
    return folder;
  }
  std::vector<Action> planned(const RetentionSettings& settings = defaults_, std::chrono::milliseconds ahead = 2 * kDay) {
    return plan(captures_, settings, Clock::now() + ahead);
  }

  support::TempDir dir_;
  fs::path captures_ = dir_ / "captures";
  support::TempDir data_;
  support::ScopedEnv xdg_{"XDG_DATA_HOME", data_.path().string()};
  static constexpr RetentionSettings defaults_{7, 30};
  log::testing::RecordingSink& sink_ = log::testing::recording_sink();
};

TEST_F(Retention, PlanningMovesOldMediaThenOldBundlesAndLeavesTheRestAlone) {
  const auto old = bundle("a.marvex", 40 * kDay);
  const auto ten = bundle("b.marvex", 10 * kDay, {"recording.mp4", "summary.md", "frames/1.png"});
  bundle("c.marvex", 40 * kDay, {".pinned"});
  // An engine-named bundle with media and no manifest still owes its recovery.
  bundle("marvex-" + std::to_string(ms_ago(40 * kDay)) + "-9.marvex", std::nullopt, {"recording.mp4", "audio.wav"});
  bundle("e.marvex", 3 * kDay);                          // young
  bundle("f.marvex", 10 * kDay, {"summary.md"});         // media gone already
  bundle("notes", 40 * kDay);                            // not a bundle folder
  EXPECT_EQ(planned(), (std::vector<Action>{{Action::Bundle{old}}, {Action::Media{ten, {ten / "recording.mp4"}}}}));
  {
    auto held = claim(old);
    ASSERT_TRUE(held);
    EXPECT_FALSE(claim(old));
    EXPECT_EQ(planned().size(), 1U);
  }
  EXPECT_EQ(planned().size(), 2U);                       // the claim went with its holder
  EXPECT_TRUE(planned(defaults_, 0ms).empty());          // every folder changed within the day
  EXPECT_TRUE(planned({std::nullopt, std::nullopt}).empty());
  EXPECT_TRUE(plan(dir_ / "missing", defaults_, Clock::now()).empty());
}

TEST_F(Retention, CreationTimesComeFromTheManifestTheIdOrTheFolder) {
  struct Case {
    const char* name;
    std::string folder;
    std::string manifest;  // empty: none
    bool planned;
  } cases[] = {
      {"an engine id", "marvex-" + std::to_string(ms_ago(10 * kDay)) + "-1f.marvex", "", true},
      {"an engine id with a plus", "marvex-+" + std::to_string(ms_ago(10 * kDay)) + ".marvex", "", true},
      {"a host name falls back to its folder time", std::to_string(ms_ago(10 * kDay)) + ".marvex", "", false},
      {"a null creation time", "marvex-" + std::to_string(ms_ago(10 * kDay)) + "-2.marvex", R"({"createdAtMs":null})", true},
      {"a repeated key makes the manifest unusable", "marvex-" + std::to_string(ms_ago(10 * kDay)) + "-3.marvex",
       R"({"createdAtMs":1,"createdAtMs":2})", true},
      {"a text value too", "marvex-" + std::to_string(ms_ago(10 * kDay)) + "-4.marvex", R"({"createdAtMs":"1"})", true},
      {"trailing text too", "marvex-" + std::to_string(ms_ago(10 * kDay)) + "-5.marvex", R"({"createdAtMs":1} x)", true},
      {"a young manifest wins over an old id", "marvex-" + std::to_string(ms_ago(10 * kDay)) + "-6.marvex",
       R"({"createdAtMs":)" + std::to_string(ms_ago(0ms)) + "}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(captures_);
    const auto folder = bundle(c.folder, std::nullopt, {"recording.mp4"});
    if (!c.manifest.empty()) write(folder / "marvex.json", c.manifest);
    EXPECT_EQ(planned().size(), c.planned ? 1U : 0U);
  }
  // A host-named folder whose modification time is old is as old as that.
  fs::remove_all(captures_);
  const auto named = bundle("1700000000000.marvex", std::nullopt, {"recording.mp4"});
  fs::last_write_time(named, fs::file_time_type::clock::now() - 10 * kDay);
  EXPECT_EQ(planned().size(), 1U);
}

TEST_F(Retention, APassWithAScriptedTrashCountsAndNotesWhatItMoved) {
  const auto old = bundle("a.marvex", 40 * kDay);
  const auto ten = bundle("b.marvex", 10 * kDay);
  std::vector<fs::path> trashed;
  const TrashFn trash = [&](const fs::path& path) -> base::Result<void> {
    trashed.push_back(path);
    fs::remove_all(path);
    return {};
  };
  const auto bytes = 100 + 100 + fs::file_size(old / "marvex.json") + 100;
  const auto counts = apply(planned(), defaults_, trash);
  EXPECT_EQ(counts, (RetentionCounts{1, 1, bytes, 0}));
  EXPECT_EQ(trashed, (std::vector<fs::path>{old, captures_ / ".trash-staging" / "b media"}));
  const auto note = nlohmann::json::parse(read(ten / ".media-cleaned"));
  EXPECT_EQ(note["afterDays"], 7);
  EXPECT_NEAR(note["cleanedAtMs"].get<double>(), double(ms_ago(0ms)), 60'000);
  EXPECT_EQ(note["trashed"], nlohmann::json::array({"recording.mp4"}));
  EXPECT_EQ(read(ten / ".media-cleaned").back(), '}');  // no final line feed
  EXPECT_TRUE(fs::exists(ten / "summary.md"));
  EXPECT_FALSE(fs::exists(captures_ / ".trash-staging"));
  EXPECT_TRUE(planned().empty());
  EXPECT_TRUE(sink_.take().empty());  // apply logs failures only

  // media_days 0 counts as one day and is noted as 0.
  const auto young = bundle("c.marvex", 3 * kDay);
  EXPECT_EQ(apply(planned({0, 30}), {0, 30}, trash).media_bundles, 1U);
  EXPECT_EQ(nlohmann::json::parse(read(young / ".media-cleaned"))["afterDays"], 0);
}

TEST_F(Retention, AFailedMoveToTheTrashPutsTheMediaBack) {
  const auto ten = bundle("b.marvex", 10 * kDay, {"recording.mp4", "audio.wav"});
  const TrashFn refuses = [](const fs::path& path) -> base::Result<void> {
    return std::unexpected(base::Report("Could not move " + path.string() + " to the Trash: the disk is full"));
  };
  (void)sink_.take();
  const auto counts = apply(planned(), defaults_, refuses);
  EXPECT_EQ(counts, (RetentionCounts{0, 0, 0, 1}));
  EXPECT_EQ(sink_.take(), (std::vector<std::string>{"retention: " + ten.string() + ": Could not move " +
                                                    (captures_ / ".trash-staging" / "b media").string() +
                                                    " to the Trash: the disk is full"}));
  EXPECT_EQ(read(ten / "recording.mp4"), std::string(100, 'v'));
  EXPECT_EQ(read(ten / "audio.wav"), std::string(100, 'v'));
  EXPECT_FALSE(fs::exists(ten / ".media-cleaned"));
  EXPECT_FALSE(fs::exists(captures_ / ".trash-staging"));

  // An old staging target of the bundle gives its media back before it is cleared.
  fs::remove(ten / "audio.wav");
  write(captures_ / ".trash-staging" / "b media" / "audio.wav", "staged");
  std::vector<std::string> held;
  const TrashFn takes = [&](const fs::path& path) -> base::Result<void> {
    for (const auto& entry : fs::directory_iterator(path)) held.push_back(entry.path().filename().string());
    fs::remove_all(path);
    return {};
  };
  EXPECT_EQ(apply(planned(), defaults_, takes), (RetentionCounts{1, 0, 100, 0}));
  EXPECT_EQ(held, std::vector<std::string>{"recording.mp4"});
  EXPECT_EQ(read(ten / "audio.wav"), "staged");
}

TEST_F(Retention, TheTrashProgramMustExitCleanlyAndTakeThePath) {
  const auto target = dir_ / "item";
  write(target / "recording.mp4", "v");
  const auto stub = dir_ / "stub-trash";
  write(stub, "#!/bin/sh\necho '  the trash is busy  ' >&2\nexit 0\n");
  fs::permissions(stub, fs::perms::owner_all);
  auto kept = trash_with(stub, target);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().alternate(), "Could not move " + target.string() + " to the Trash: the trash is busy");
  write(stub, "#!/bin/sh\necho 'no such item' >&2\nexit 1\n");
  EXPECT_EQ(trash_with(stub, target).error().alternate(),
            "Could not move " + target.string() + " to the Trash: no such item");
  const auto not_executable = dir_ / "plain-file";
  write(not_executable, "");
  EXPECT_TRUE(trash_with(not_executable, target).error().alternate().starts_with("Could not run " + not_executable.string()));
  EXPECT_TRUE(fs::exists(target));
}

// trash-cli's "/usr/bin/trash" and the platform's own Trash where the program is missing both
// land the item in "$XDG_DATA_HOME/Trash/files" with its ".trashinfo".
TEST_F(Retention, MediaLandInTheFreedesktopTrash) {
  for (const std::string& program : std::vector<std::string>{"/usr/bin/trash", (dir_ / "no-such-trash").string()}) {
    SCOPED_TRACE(program);
    if (program == "/usr/bin/trash" && !fs::exists(program)) {
      ADD_FAILURE() << "trash-cli is not installed";
      continue;
    }
    fs::remove_all(captures_);
    fs::remove_all(data_ / "Trash");
    const auto ten = bundle("b.marvex", 10 * kDay);
    const auto counts = apply(planned(), defaults_, [&](const fs::path& path) { return trash_with(program, path); });
    EXPECT_EQ(counts, (RetentionCounts{1, 0, 100, 0}));
    EXPECT_EQ(read(data_ / "Trash" / "files" / "b media" / "recording.mp4"), std::string(100, 'v'));
    EXPECT_NE(read(data_ / "Trash" / "info" / "b media.trashinfo").find("Path="), std::string::npos);
    EXPECT_FALSE(fs::exists(ten / "recording.mp4"));
  }
}

TEST_F(Retention, APassChangesNothingWhileDryOrRecording) {
  bundle("a.marvex", 40 * kDay);
  bundle("b.marvex", 10 * kDay);
  write(captures_ / ".trash-staging" / "x media" / "f", "v");
  const auto stale = captures_ / ".trash-staging";
  fs::last_write_time(stale, fs::file_time_type::clock::now() - 7h);
  for (const bool dry : {true, false}) {
    if (!dry) RECORDING.fetch_add(1);
    const auto report = run_pass(captures_, defaults_, dry, 2 * kDay);
    if (!dry) RECORDING.fetch_sub(1);
    EXPECT_EQ(report.actions.size(), 2U);
    EXPECT_EQ(report.counts, RetentionCounts{});
    EXPECT_TRUE(fs::exists(captures_ / "a.marvex" / "recording.mp4"));
    EXPECT_TRUE(fs::exists(captures_ / "b.marvex" / "recording.mp4"));
    EXPECT_TRUE(fs::exists(stale / "x media" / "f"));
  }
}

// Media left in a staging area unchanged for 6 hours go home where their bundle has room; what
// cannot go back is deleted.
TEST_F(Retention, AStaleStagingAreaGivesItsMediaBackBeforeItIsCleared) {
  bundle("b.marvex", std::nullopt, {"summary.md", "audio.wav"});
  write(captures_ / ".trash-staging" / "b media" / "recording.mp4", "video");
  write(captures_ / ".trash-staging" / "b media" / "audio.wav", "older");
  write(captures_ / ".trash-staging" / "gone media" / "recording.mp4", "lost");
  fs::last_write_time(captures_ / ".trash-staging", fs::file_time_type::clock::now() - 7h);
  const auto report = run_pass(captures_, defaults_, false, 0ms);
  EXPECT_EQ(report.counts, RetentionCounts{});
  EXPECT_EQ(read(captures_ / "b.marvex" / "recording.mp4"), "video");
  EXPECT_EQ(read(captures_ / "b.marvex" / "audio.wav"), std::string(100, 'v'));
  EXPECT_FALSE(fs::exists(captures_ / ".trash-staging"));

  // A fresh one stays.
  write(captures_ / ".trash-staging" / "b media" / "x", "v");
  (void)run_pass(captures_, defaults_, false, 0ms);
  EXPECT_TRUE(fs::exists(captures_ / ".trash-staging" / "b media" / "x"));
}

TEST_F(Retention, APassReportsWhatItFreed) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {{1'500'000'000, "1.5 GB"}, {999'000'000, "999 MB"}, {0, "0 MB"}, {999'600'000, "1000 MB"}};
  for (const auto& c : cases) EXPECT_EQ(freed_text(c.bytes), c.text) << c.bytes;
  bundle("a.marvex", 40 * kDay);
  (void)sink_.take();
  const auto report = run_pass(captures_, defaults_, false, 2 * kDay);
  EXPECT_EQ(report.counts.whole_bundles, 1U);
  EXPECT_EQ(sink_.take(), (std::vector<std::string>{
                              "retention: media of 0 bundle(s) and 1 whole bundle(s) to the Trash, 0 MB freed, 0 error(s)"}));
  EXPECT_FALSE(fs::exists(captures_ / "a.marvex"));
}

}  // namespace
}  // namespace marvex_capture::retention
