#include "kivra_ui/capture_capsule/feed/feed.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "capture_host/screen_access.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using namespace ::tavrin::kivra_ui::capture_capsule::feed;
namespace access = ::tavrin::capture_host::screen_access;

// "Decodes" a file whose bytes start with "img:" into a 1×1 image carrying those bytes.
std::optional<Image> fake_decode(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 4 || std::string(bytes.begin(), bytes.begin() + 4) != "img:") return std::nullopt;
  return Image{1, 1, bytes};
}

Image image_of(const std::string& text) { return Image{1, 1, std::vector<std::uint8_t>(text.begin(), text.end())}; }

class CaptureFeedTest : public ::testing::Test {
 protected:
  void install_checks() {
    access::Checks checks;
    checks.check_afresh = [this] { return fresh_; };
    checks.preflight = [this] { return granted_.load(); };
    access::install_checks_for_tests(checks);
  }
  void SetUp() override { install_checks(); }
  void TearDown() override { access::install_checks_for_tests(std::nullopt); }

  std::atomic<bool> granted_{true};
  access::ScreenAccess fresh_ = access::ScreenAccess::Granted;
};

TEST_F(CaptureFeedTest, ThumbnailFallsBackToTheContactSheet) {
  support::TempDir dir;
  std::filesystem::create_directories(dir / "a/frames");
  support::write_file(dir / "a/frames/frame-01.png", "img:frame");
  support::write_file(dir / "a/contact-sheet.png", "img:sheet");
  std::filesystem::create_directories(dir / "b/frames");
  support::write_file(dir / "b/frames/frame-01.png", "broken");
  support::write_file(dir / "b/contact-sheet.png", "img:sheet");
  std::filesystem::create_directories(dir / "c");
  EXPECT_EQ(load_thumbnail(fake_decode, dir / "a"), image_of("img:frame"));
  EXPECT_EQ(load_thumbnail(fake_decode, dir / "b"), image_of("img:sheet"));
  EXPECT_EQ(load_thumbnail(fake_decode, dir / "c"), std::nullopt);
}

// What the capsule's feed handed on, in order.
struct SeenUpdates {
  std::mutex mutex;
  std::vector<std::string> calls;  // "update K,first", "thumbnail", "ink", "notice"
  std::vector<::tavrin::kivra_ui::capture_capsule::CapsuleUpdate> updates;

  CapsuleFeedTarget target() {
    auto note = [this](std::string call) {
      std::lock_guard l(mutex);
      calls.push_back(std::move(call));
    };
    return CapsuleFeedTarget{
        [this, note](::tavrin::kivra_ui::capture_capsule::CapsuleUpdate u) {
          note("update " + std::to_string(int(u.kind)) + "," + std::to_string(u.first));
          std::lock_guard l(mutex);
          updates.push_back(std::move(u));
        },
        [note](const Image&) { note("thumbnail"); }, [note] { note("ink"); }, [note] { note("notice"); }};
  }
};

// The capsule over the host's progress feed: a recording, its stages, the copied capture with
// its thumbnail ahead of its update, the next recording; the feed's end ends the thread.
TEST_F(CaptureFeedTest, TheProgressFeedIsFollowedThroughACapturesStages) {
  using ::tavrin::capture_host::CaptureStage;
  using ::tavrin::capture_host::ProgressSnapshot;
  support::TempDir dir;
  std::filesystem::create_directories(dir / "one/frames");
  support::write_file(dir / "one/frames/frame-01.png", "img:first");
  auto progress = std::make_shared<::tavrin::capture_host::ProgressFeed>();
  SeenUpdates seen;
  std::atomic<bool> ended{false};
  std::jthread thread([&, wakes = progress->subscribe(), shared = progress]() mutable {
    run(std::move(wakes), std::move(shared), seen.target(), fake_decode, 200ms);
    ended = true;
  });
  const auto updates_reach = [&](std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(seen.mutex);
        if (seen.updates.size() >= count) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };
  ProgressSnapshot snapshot;
  snapshot.recording = ProgressSnapshot::Recording{dir / "one", 1, true, false, 0};
  progress->publish(snapshot);
  ASSERT_TRUE(updates_reach(1));
  snapshot.recording.reset();
  snapshot.stopped = {{dir / "one", false, CaptureStage::writing}};
  progress->publish(snapshot);
  ASSERT_TRUE(updates_reach(2));
  snapshot.stopped.clear();
  snapshot.last = ::tavrin::capture_host::LastCapture{dir / "one", CaptureStage::done, 0, {}, {}, {}};
  progress->publish(snapshot);
  ASSERT_TRUE(updates_reach(4));
  snapshot.recording = ProgressSnapshot::Recording{dir / "two", 2, true, false, 0};
  progress->publish(snapshot);
  ASSERT_TRUE(updates_reach(5));
  progress.reset();
  const auto dropped = std::chrono::steady_clock::now();
  while (!ended && std::chrono::steady_clock::now() - dropped < 30s) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(ended);
  thread.join();
  std::lock_guard lock(seen.mutex);
  std::vector<std::string> handed;
  for (const auto& call : seen.calls)
    if (call != "ink") handed.push_back(call);
  // Kinds: 2 capture state, 11 no speech.
  EXPECT_EQ(handed, (std::vector<std::string>{"update 2,0", "update 2,4", "thumbnail", "update 11,0", "update 2,5",
                                              "update 2,0"}));
  EXPECT_EQ(std::ranges::count(seen.calls, std::string("ink")), 4);
}

// The status difference's rules, one status after another from a fresh memory.
TEST_F(CaptureFeedTest, TheStatusDifferenceFollowsOneCaptureAtATime) {
  using ::tavrin::kivra_ui::capture_capsule::CapsuleUpdate;
  using Kind = CapsuleUpdate::Kind;
  using Current = FollowedStatus::Current;
  const std::filesystem::path a = "/c/a.marvex", b = "/c/b.marvex";
  auto recording = [](std::filesystem::path folder, bool material = false) {
    FollowedStatus s;
    s.recording = FollowedStatus::Recording{std::move(folder), material};
    return s;
  };
  auto recent = [](std::filesystem::path folder, std::uint8_t code, bool gone = false) {
    FollowedStatus s;
    s.recent.push_back({std::move(folder), gone, code});
    return s;
  };
  auto current = [](Current c) {
    FollowedStatus s;
    s.current = std::move(c);
    return s;
  };
  struct Step {
    const char* name;
    FollowedStatus status;
    std::vector<CapsuleUpdate> want;
  };
  const std::vector<std::vector<Step>> runs = {
      {
          {"appears", recording(a), {CapsuleUpdate::capture_state(0)}},
          {"still recording", recording(a), {}},
          {"stage 1", recent(a, 1), {CapsuleUpdate::capture_state(1)}},
          {"stage 1 again", recent(a, 1), {}},
          {"stage 3", recent(a, 3), {CapsuleUpdate::capture_state(3)}},
          {"gone", recent(a, 3, true), {CapsuleUpdate::capture_state(6)}},
      },
      {
          {"appears", recording(a), {CapsuleUpdate::capture_state(0)}},
          {"vanishes", FollowedStatus{}, {CapsuleUpdate::of(Kind::recording_gone)}},
          {"no longer followed", recent(a, 2), {}},
      },
      {
          {"appears", recording(a), {CapsuleUpdate::capture_state(0)}},
          {"copied with text", current(Current{a, std::pair{std::uint64_t(0), std::string("why")}, {}, 5}),
           {CapsuleUpdate::capture_state(5)}},
      },
      {
          {"appears", recording(a, true), {CapsuleUpdate::capture_state(0)}},
          {"fails", current(Current{a, {}, "write: disk full", 7}),
           {CapsuleUpdate::failed("write: disk full", true)}},
      },
      {
          {"appears", recording(a), {CapsuleUpdate::capture_state(0)}},
          {"failed in the recent list only", recent(a, 7), {CapsuleUpdate::failed(std::nullopt, false)}},
      },
      {
          {"an old failure", current(Current{a, {}, "boom", 7}), {}},
          {"a new failure, never followed", current(Current{b, {}, "boom", 7}),
           {CapsuleUpdate::failed("boom", false)}},
      },
  };
  for (const auto& steps : runs) {
    FeedMemory memory;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      EXPECT_EQ(diff(memory, step.status), step.want);
    }
  }
}

// A failure while screen capture is not allowed becomes the Screen Recording notice; once a fresh
// check finds access, the failure reaches the capsule.
TEST_F(CaptureFeedTest, WithoutScreenAccessTheNoticeTakesThePlaceOfAFailure) {
  using ::tavrin::kivra_ui::capture_capsule::CapsuleUpdate;
  granted_ = false;
  fresh_ = access::ScreenAccess::NeedsRestart;
  install_checks();
  FollowedStatus recording;
  recording.recording = FollowedStatus::Recording{"/c/a.marvex", false};
  FollowedStatus failed;
  failed.current = FollowedStatus::Current{"/c/a.marvex", std::nullopt, "no frames", 7};
  failed.recent = {{"/c/a.marvex", false, 7}};
  FeedMemory memory;
  SeenUpdates seen;
  follow_status(memory, recording, seen.target(), fake_decode);
  follow_status(memory, failed, seen.target(), fake_decode);
  EXPECT_EQ(seen.calls, (std::vector<std::string>{"ink", "update 2,0", "ink", "notice"}));
  auto cached = access::remembered();
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->access, access::ScreenAccess::NeedsRestart);

  fresh_ = access::ScreenAccess::Granted;
  install_checks();
  FeedMemory again;
  SeenUpdates seen_again;
  follow_status(again, recording, seen_again.target(), fake_decode);
  follow_status(again, failed, seen_again.target(), fake_decode);
  EXPECT_EQ(seen_again.calls, (std::vector<std::string>{"ink", "update 2,0", "ink", "update 3,0"}));
}

}  // namespace
