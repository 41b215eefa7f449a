#include "marvex_capture/helper.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/file.hpp"
#include "base/json.hpp"
#include "marvex_capture/pipeline.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"

namespace marvex_capture::helper {
namespace {

namespace fs = std::filesystem;
using permissions::Permission;
using permissions::Status;

void make_file(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "#!/bin/sh\n";
}

TEST(HelperPath, TheOwnFolderThenItsParentOnly) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // under the scratch folder; a trailing "/" makes a folder
    std::string found;               // empty: not found
  };
  const Case cases[] = {
      {"own folder first", {"app/bin/marvex-helper", "app/marvex-helper"}, "app/bin/marvex-helper"},
      {"then the parent", {"app/marvex-helper"}, "app/marvex-helper"},
      {"a folder of that name is passed over", {"app/bin/marvex-helper/", "app/marvex-helper"}, "app/marvex-helper"},
      {"the grandparent is too far", {"marvex-helper"}, ""},
  };
  for (const Case& c : cases) {
    support::TempDir dir;
    fs::create_directories(dir / "app/bin");
    for (const std::string& file : c.files) {
      if (file.ends_with('/')) {
        fs::create_directories(dir / file);
      } else {
        make_file(dir / file);
      }
    }
    const auto found = find_from(dir / "app/bin");
    if (c.found.empty()) {
      ASSERT_FALSE(found) << c.name;
      EXPECT_EQ(found.error().message(), "marvex-helper is missing; rebuild Marvex");
    } else {
      ASSERT_TRUE(found) << c.name << ": " << found.error().alternate();
      EXPECT_EQ(*found, dir / c.found) << c.name;
    }
  }
}

TEST(HelperPath, OverridesComeFirstAndEmptyCountsAsUnset) {
  support::TempDir dir;
  make_file(dir / "marvex-ui-helper");
  support::ScopedEnv ui("MARVEX_UI_HELPER", "");
  support::ScopedEnv helper("MARVEX_HELPER", "/opt/helper/marvex-helper");
  EXPECT_EQ(*path(), fs::path("/opt/helper/marvex-helper"));
  // Unchecked: a path that does not exist is returned, and only the run fails.
  helper.set((dir / "marvex-helper").string());
  EXPECT_EQ(*path(), dir / "marvex-helper");
  EXPECT_EQ(*ui_path(), dir / "marvex-ui-helper");
  ui.set("/opt/ui");
  EXPECT_EQ(*ui_path(), fs::path("/opt/ui"));
  helper.set("");
  // The test executable's folder and its parent hold no helper.
  const auto searched = path();
  ASSERT_FALSE(searched);
  EXPECT_EQ(searched.error().message(), "marvex-helper is missing; rebuild Marvex");
}

TEST(HelperFrameFiles, AReplyReadsWholeOrNotAtAll) {
  auto frames = base::json::read_text<std::vector<FrameFile>>(
      R"([{"t":5,"actual":4,"width":2,"height":1,"file":"/tmp/f0.rgba","extra":1}])");
  ASSERT_TRUE(frames.has_value()) << frames.error().text();
  EXPECT_EQ(frames->at(0), (FrameFile{5, 4, 2, 1, "/tmp/f0.rgba"}));
  auto broken = base::json::read_text<std::vector<FrameFile>>(
      R"([{"t":5,"actual":4,"width":2,"height":1,"file":"a"},{"t":6,"width":2,"height":1,"file":"b"}])");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().text(), "missing field `actual` at line 1 column 91");
}

TEST(HelperReplies, PermissionsAndProbeReadAsTheProtocolSays) {
  const auto states = read_permissions(R"({"camera":"granted","screen-recording":"denied","camera":"granted"})").value();
  ASSERT_EQ(states.size(), 2U);
  EXPECT_EQ(states.begin()->first, Permission::ScreenRecording);
  EXPECT_EQ(states.begin()->second, Status::Denied);
  EXPECT_EQ(states.at(Permission::Camera), Status::Granted);

  EXPECT_EQ(read_probe(R"({"durationMs":1500})").value(), (Probe{.duration_ms = 1500}));
  EXPECT_EQ(read_probe(R"({"fps":29.97,"durationMs":2,"width":3,"height":4,"audioTracks":1,"x":0})").value(),
            (Probe{2, 3, 4, 1, 29.97}));
  const char* invalid[] = {
      R"({"notifications":"granted"})", R"({"camera":"maybe"})", R"({"width":3})", R"({"durationMs":1} x)", "", "[1,",
  };
  for (const char* reply : invalid) {
    const auto probe = std::string_view(reply).find("durationMs") != std::string_view::npos ||
                       std::string_view(reply).find("width") != std::string_view::npos;
    const auto error = probe ? read_probe(reply).error() : read_permissions(reply).error();
    EXPECT_EQ(error.message(), "Invalid marvex-helper output") << reply;
    EXPECT_FALSE(error.causes().empty()) << reply;
  }
  EXPECT_EQ(read_probe(R"({"width":3})").error().causes().at(0).substr(0, 26), "missing field `durationMs`");
}

TEST(HelperFrameChunks, AtMostSixChunks) {
  EXPECT_EQ(frame_chunk_size(13), 3U);  // 5 chunks
  EXPECT_EQ(frame_chunk_size(7), 2U);   // 4 chunks
  EXPECT_EQ(frame_chunk_size(6), 1U);
  EXPECT_EQ(frame_chunk_size(1), 0U);  // read on the calling thread
  EXPECT_EQ(frame_chunk_size(0), 0U);
}

// The fake helper of tests/support, with its starts logged into a scratch folder.
class FakeHelper {
 public:
  FakeHelper()
      : helper_("MARVEX_HELPER", support::in_tree("tests/support/fake-marvex-helper/marvex-helper").string()),
        log_("FAKE_HELPER_LOG", (dir_ / "starts.jsonl").string()),
        mode_("FAKE_HELPER_MODE", "ok") {}
  void mode(const std::string& mode) { mode_.set(mode); }
  std::vector<base::json::Value> starts() const {
    std::vector<base::json::Value> out;
    std::ifstream in(dir_ / "starts.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(base::json::read_text<base::json::Value>(line).value());
    return out;
  }
  std::vector<std::string> last_args() const {
    const auto all = starts();
    return base::json::read_value<std::vector<std::string>>(all.back()["args"]).value();
  }
  const support::TempDir& dir() const { return dir_; }

 private:
  support::TempDir dir_;
  support::ScopedEnv helper_;
  support::ScopedEnv log_;
  support::ScopedEnv mode_;
};

bool gone(const base::json::Value& start) {
  const auto pid = base::json::read_value<int>(start["pid"]).value();
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(HelperRunner, FailuresBecomeTheirErrors) {
  FakeHelper fake;
  struct Case {
    const char* mode;
    std::string message;  // whole, or its start when it ends in "…"
  };
  const Case cases[] = {
      {"exit1", "marvex-helper: Movie has no duration"},
      {"garbage", "Invalid marvex-helper output"},
      {"empty", "Invalid marvex-helper output"},
      // 200 KB of standard error: the helper's own text, kept to its first 64 KiB, not a time-out.
      {"flood", std::string(65'536, 'x')},
  };
  for (const Case& c : cases) {
    fake.mode(c.mode);
    const auto got = permissions();
    ASSERT_FALSE(got) << c.mode;
    EXPECT_EQ(got.error().message(), c.message) << c.mode;
  }
  fake.mode("ok");
  const auto granted = permissions().value();
  EXPECT_EQ(granted.at(Permission::ScreenRecording), Status::Granted);
  EXPECT_EQ(probe("/movie.mp4").value(), (Probe{1500, 1440, 900, 1, 30.0}));
  EXPECT_EQ(fake.last_args(), (std::vector<std::string>{"probe", "/movie.mp4"}));

  support::ScopedEnv missing("MARVEX_HELPER", "/nonexistent");
  const auto not_started = permissions();
  ASSERT_FALSE(not_started);
  EXPECT_EQ(not_started.error().message(), "Could not start marvex-helper");
}

TEST(HelperRunner, ASleepingHelperIsKilledAtTheTimeLimit) {
  FakeHelper fake;
  fake.mode("sleep");
  const auto started = std::chrono::steady_clock::now();
  const auto got = permissions();
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "marvex-helper permissions timed out");
  EXPECT_GE(took, std::chrono::milliseconds(5'000));
  const auto starts = fake.starts();
  ASSERT_EQ(starts.size(), 1U);
  EXPECT_TRUE(gone(starts[0]));
}

// Waits (generously) for the frame folders the runner made to be deleted in the background.
bool folders_deleted(const std::vector<std::string>& folders) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const bool all = std::ranges::none_of(folders, [](const std::string& f) { return fs::exists(f); });
    if (all || std::chrono::steady_clock::now() > until) return all;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(HelperRunner, FramesAreReadInTheReplysOrder) {
  FakeHelper fake;
  std::vector<std::string> folders;
  const auto folder_of = [&] {
    const auto args = fake.last_args();
    return *std::next(std::ranges::find(args, "--out-dir"));
  };

  EXPECT_TRUE(frames("/m.mp4", At{}, 0).value().empty());
  EXPECT_TRUE(fake.starts().empty());

  // Thirteen pictures: read by five threads, in order, each keeping its decoded time.
  support::ScopedEnv duration("FAKE_HELPER_DURATION", "13");
  support::ScopedEnv size("FAKE_HELPER_SIZE", "3x2");
  const auto every = frames("/m.mp4", Every{0}, 0).value();
  auto args = fake.last_args();
  EXPECT_EQ(*std::next(std::ranges::find(args, "--every")), "1");
  EXPECT_EQ(*std::next(std::ranges::find(args, "--max-edge")), "0");
  folders.push_back(folder_of());
  ASSERT_EQ(every.size(), 13U);
  for (std::size_t i = 0; i < every.size(); ++i) {
    EXPECT_EQ(every[i].t, i);
    EXPECT_EQ(every[i].rgba.size(), 3U * 2U * 4U);
    EXPECT_EQ(every[i].rgba[0], i);
  }

  // Asked times are kept in place of the decoded ones.
  const auto at = frames("/m.mp4", At{{100, 2'000}}, 640).value();
  args = fake.last_args();
  EXPECT_EQ(*std::next(std::ranges::find(args, "--at")), "100,2000");
  EXPECT_EQ(*std::next(std::ranges::find(args, "--max-edge")), "640");
  folders.push_back(folder_of());
  ASSERT_EQ(at.size(), 2U);
  EXPECT_EQ(at[1].t, 2'000U);

  fake.mode("truncated");
  for (const FrameSampling& sampling : {FrameSampling(At{{7}}), FrameSampling(Every{1})}) {
    const auto cut = frames("/m.mp4", sampling, 0);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message(), "Truncated helper frame");
    folders.push_back(folder_of());
  }
  EXPECT_TRUE(folders_deleted(folders));
}

TEST(HelperRunner, TheFrameFolderIsNeverOneMadeBeforehand) {
  FakeHelper fake;
  // The next id this process makes is taken by someone else, as a folder or a link, for every
  // millisecond of the next few seconds: the runner must move on to the id after.
  const std::string id = pipeline::make_bundle_id();
  const std::string stem = id.substr(0, id.find('-', id.find('-') + 1));  // "marvex-<ms>"
  const std::string tail = id.substr(id.find('-', id.find('-') + 1));     // "-<pid>[-n]"
  const auto n = tail.find('-', 1) == std::string::npos ? 0 : std::stoul(tail.substr(tail.find('-', 1) + 1));
  const std::string pid = tail.substr(1, tail.find('-', 1) - 1);
  const std::uint64_t ms = std::stoull(stem.substr(7));
  const fs::path temp = fs::temp_directory_path();
  const fs::path target = fake.dir() / "elsewhere";
  fs::create_directories(target);
  std::vector<fs::path> taken;
  for (std::uint64_t at = ms; at < ms + 5'000; ++at) {
    const fs::path name = temp / fmt::format("marvex-frames-marvex-{}-{}-{}", at, pid, n + 1);
    if (at % 2 == 0) {
      fs::create_directory(name);
    } else {
      fs::create_directory_symlink(target, name);
    }
    taken.push_back(name);
  }
  const auto got = frames("/m.mp4", At{{1}}, 0);
  for (const auto& name : taken) fs::remove(name);
  ASSERT_TRUE(got) << got.error().alternate();
  const auto args = fake.last_args();
  const std::string used = *std::next(std::ranges::find(args, "--out-dir"));
  EXPECT_TRUE(used.ends_with(fmt::format("-{}", n + 2))) << used;
  EXPECT_TRUE(fs::is_empty(target));
}

}  // namespace
}  // namespace marvex_capture::helper
