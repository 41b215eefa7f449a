#include "kivra_ui/capture_capsule/feed/feed.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "capture_host/screen_access.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using namespace ::tavrin::kivra_ui::capture_capsule::feed;
using ::tavrin::capture_host::CaptureEvents;
using ::tavrin::capture_host::CaptureStatus;
using ::tavrin::capture_host::WaitEnd;
namespace access = ::tavrin::capture_host::screen_access;

// "Decodes" a file whose bytes start with "img:" into a 1×1 image carrying those bytes.
std::optional<Image> fake_decode(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 4 || std::string(bytes.begin(), bytes.begin() + 4) != "img:") return std::nullopt;
  return Image{1, 1, bytes};
}

Image image_of(const std::string& text) { return Image{1, 1, std::vector<std::uint8_t>(text.begin(), text.end())}; }

// What the capsule was handed, in order.
struct Seen {
  std::mutex mutex;
  int wakes = 0;
  std::vector<Effect> effects;
  std::vector<Image> thumbnails;

  Capsule capsule() {
    return Capsule{[this] { std::lock_guard l(mutex); ++wakes; },
                   [this](const Effect& e) { std::lock_guard l(mutex); effects.push_back(e); },
                   [this](const Image& i) { std::lock_guard l(mutex); thumbnails.push_back(i); }};
  }
};

class CaptureFeedTest : public ::testing::Test {
 protected:
  void install_checks() {
    access::Checks checks;
    checks.check_afresh = [this] { return fresh_; };
    checks.preflight = [this] { return granted_.load(); };
    access::install_checks_for_tests(checks);
  }
  void SetUp() override {
    install_checks();
    clear_capture_permission_flag();
  }
  void TearDown() override { access::install_checks_for_tests(std::nullopt); }

  std::atomic<bool> granted_{true};
  access::ScreenAccess fresh_ = access::ScreenAccess::Granted;
};

TEST_F(CaptureFeedTest, ABurstOfNoticesIsOneCopyAndAQuietSpellIsNotTheEnd) {
  auto events = std::make_unique<CaptureEvents>();
  auto feed = events->subscribe();
  for (std::uint8_t phase = 1; phase <= 3; ++phase) events->publish([&](CaptureStatus& s) { s.capture = 7; s.phase = phase; });
  auto copy = feed.wait_for_change(1s);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->phase, 3);
  EXPECT_EQ(feed.wait_for_change(20ms).error(), WaitEnd::timeout);
  events.reset();
  EXPECT_EQ(feed.wait_for_change(1h).error(), WaitEnd::disconnected);
}

TEST_F(CaptureFeedTest, EffectsFollowTheCaptureAndItsPhase) {
  Remembered r;
  CaptureStatus s;
  EXPECT_TRUE(effects_of(r, s).empty());  // no capture yet
  s.capture = 1;
  s.phase = 1;
  s.bundle = "/c/1.marvex";
  EXPECT_EQ(effects_of(r, s), (std::vector<Effect>{CurrentCapture{1, s.bundle}, StatusChanged{1, 1}}));
  EXPECT_TRUE(effects_of(r, s).empty());  // nothing changed
  s.phase = 5;
  EXPECT_EQ(effects_of(r, s), (std::vector<Effect>{StatusChanged{1, 5}}));
  s.capture = 2;
  s.bundle.reset();
  EXPECT_EQ(effects_of(r, s), (std::vector<Effect>{CurrentCapture{2, std::nullopt}, StatusChanged{2, 5}}));
}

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

TEST_F(CaptureFeedTest, FinishedCaptureShowsItsThumbnailAndTheFeedEndsWithItsSenders) {
  support::TempDir dir;
  std::filesystem::create_directories(dir / "one/frames");
  support::write_file(dir / "one/frames/frame-01.png", "img:first");
  auto events = std::make_unique<CaptureEvents>();
  Seen seen;
  std::atomic<bool> ended{false};
  std::jthread thread([&, feed = events->subscribe()]() mutable {
    run(std::move(feed), seen.capsule(), fake_decode, 200ms);
    ended = true;
  });
  events->publish([&](CaptureStatus& s) { s.capture = 1; s.phase = 2; s.bundle = dir / "one"; });
  events->publish([&](CaptureStatus& s) { s.phase = 5; });
  std::this_thread::sleep_for(1s);  // five quiet spells
  clockid_t clock;
  ASSERT_EQ(pthread_getcpuclockid(thread.native_handle(), &clock), 0);
  timespec cpu{};
  clock_gettime(clock, &cpu);
  const auto cpu_before = std::chrono::seconds(cpu.tv_sec) + std::chrono::nanoseconds(cpu.tv_nsec);

  const auto dropped = std::chrono::steady_clock::now();
  events.reset();
  while (!ended && std::chrono::steady_clock::now() - dropped < 2s) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(ended);
  EXPECT_LT(std::chrono::steady_clock::now() - dropped, 200ms);
  EXPECT_LT(cpu_before, 100ms);  // waiting costs nothing; a spinning loop would burn the whole second
  thread.join();

  std::lock_guard lock(seen.mutex);
  EXPECT_GE(seen.wakes, 1);
  EXPECT_EQ(seen.thumbnails, std::vector<Image>{image_of("img:first")});
  ASSERT_FALSE(seen.effects.empty());
  EXPECT_EQ(seen.effects.back(), Effect(StatusChanged{1, 5}));
}

// The capsule over the host's progress feed: the capture that records, then is written, is one
// capture through its stages, with its thumbnail; the next bundle is a new capture; the feed's
// end ends the thread.
TEST_F(CaptureFeedTest, TheProgressFeedIsFollowedThroughACapturesStages) {
  using ::tavrin::capture_host::CaptureStage;
  using ::tavrin::capture_host::ProgressSnapshot;
  support::TempDir dir;
  std::filesystem::create_directories(dir / "one/frames");
  support::write_file(dir / "one/frames/frame-01.png", "img:first");
  auto progress = std::make_shared<::tavrin::capture_host::ProgressFeed>();
  Seen seen;
  std::atomic<bool> ended{false};
  std::jthread thread([&, wakes = progress->subscribe(), shared = progress]() mutable {
    run(std::move(wakes), std::move(shared), seen.capsule(), fake_decode, 200ms);
    ended = true;
  });
  const auto effects_reach = [&](std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(seen.mutex);
        if (seen.effects.size() >= count) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };
  ProgressSnapshot snapshot;
  snapshot.recording = ProgressSnapshot::Recording{dir / "one", 1, true, false, 0};
  progress->publish(snapshot);
  ASSERT_TRUE(effects_reach(2));
  snapshot.recording.reset();
  snapshot.stopped = {{dir / "one", false, CaptureStage::writing}};
  progress->publish(snapshot);
  ASSERT_TRUE(effects_reach(3));
  snapshot.stopped.clear();
  snapshot.last = ::tavrin::capture_host::LastCapture{dir / "one", CaptureStage::done, {}, {}, {}, {}};
  progress->publish(snapshot);
  ASSERT_TRUE(effects_reach(4));
  snapshot.recording = ProgressSnapshot::Recording{dir / "two", 2, true, false, 0};
  progress->publish(snapshot);
  ASSERT_TRUE(effects_reach(6));
  progress.reset();
  const auto dropped = std::chrono::steady_clock::now();
  while (!ended && std::chrono::steady_clock::now() - dropped < 30s) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(ended);
  thread.join();
  std::lock_guard lock(seen.mutex);
  const std::vector<Effect> want = {
      CurrentCapture{1, dir / "one"}, StatusChanged{1, 0}, StatusChanged{1, 4}, StatusChanged{1, 5},
      CurrentCapture{2, dir / "two"}, StatusChanged{2, 0},
  };
  EXPECT_EQ(seen.effects, want);
  EXPECT_EQ(seen.thumbnails, std::vector<Image>{image_of("img:first")});
}

TEST_F(CaptureFeedTest, WithoutScreenAccessTheNoticeTakesThePlaceOfTheEffects) {
  granted_ = false;
  fresh_ = access::ScreenAccess::NeedsRestart;
  auto events = std::make_unique<CaptureEvents>();
  auto feed = events->subscribe();
  events->publish([&](CaptureStatus& s) { s.capture = 3; s.phase = 1; });
  events.reset();
  Seen seen;
  run(std::move(feed), seen.capsule(), fake_decode, 1s);
  EXPECT_EQ(seen.effects, std::vector<Effect>{PermissionNotice{}});
  EXPECT_TRUE(capture_permission_missing());
  auto cached = access::remembered();
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->access, access::ScreenAccess::NeedsRestart);
  EXPECT_EQ(cached->counter, 0u);

  // A fresh check that finds access lets the effects through.
  fresh_ = access::ScreenAccess::Granted;
  install_checks();
  clear_capture_permission_flag();
  events = std::make_unique<CaptureEvents>();
  feed = events->subscribe();
  events->publish([&](CaptureStatus& s) { s.capture = 4; s.phase = 1; });
  events.reset();
  Seen again;
  run(std::move(feed), again.capsule(), fake_decode, 1s);
  EXPECT_EQ(again.effects, (std::vector<Effect>{CurrentCapture{4, std::nullopt}, StatusChanged{4, 1}}));
  EXPECT_FALSE(capture_permission_missing());
}

}  // namespace
