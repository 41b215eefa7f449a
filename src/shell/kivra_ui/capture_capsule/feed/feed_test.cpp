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
