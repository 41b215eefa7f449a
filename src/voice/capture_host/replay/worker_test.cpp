#include "capture_host/replay/worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "support/process.hpp"
#include "support/xvfb.hpp"

namespace tavrin::capture_host::replay {
namespace {

using namespace std::chrono_literals;

// What the scripted system saw and does: opens that fail or succeed, in-place updates, exports
// that complete with a copy of a small movie or never.
struct Scripted {
  std::mutex mutex;
  int opens = 0;
  int failing_opens = 0;  // the next this many opens fail
  int updates = 0;
  bool fail_updates = false;
  bool granted = true;
  bool complete_exports = true;
  std::vector<std::uint32_t> last_ids;
  std::optional<base::Sender<DelegateEvent>> delegate;
};

class ScriptedStream final : public ClipStream {
 public:
  explicit ScriptedStream(std::shared_ptr<Scripted> s) : s_(std::move(s)) {}
  ClipGeometry geometry() const override { return {7, 0, 0, 1280, 800, 1, 1280, 800}; }
  std::expected<void, Error> update(const std::vector<std::uint32_t>& ids, bool) override {
    std::lock_guard lock(s_->mutex);
    ++s_->updates;
    s_->last_ids = ids;
    if (s_->fail_updates) return std::unexpected(Error(ErrorKind::replay, "the filter was refused"));
    return {};
  }
  void export_clip(const std::filesystem::path& path, double, base::Sender<ExportDone> done) override {
    if (!s_->complete_exports) return;  // the completion never comes
    std::ofstream(path) << "movie";
    (void)done.try_send(ExportDone{});
  }
  void close() override {}

 private:
  std::shared_ptr<Scripted> s_;
};

StreamPlatform scripted_platform(std::shared_ptr<Scripted> s, const base::Clock& clock,
                                 std::shared_ptr<ReplayExclusions> exclusions = std::make_shared<ReplayExclusions>()) {
  StreamPlatform p;
  p.open = [s](const std::vector<std::uint32_t>&, bool, base::Sender<DelegateEvent> events)
      -> std::expected<std::unique_ptr<ClipStream>, Error> {
    std::lock_guard lock(s->mutex);
    ++s->opens;
    if (s->failing_opens > 0) {
      --s->failing_opens;
      return std::unexpected(Error(ErrorKind::replay, "no shareable display"));
    }
    s->delegate = std::move(events);
    return std::make_unique<ScriptedStream>(s);
  };
  p.screen_granted = [s] {
    std::lock_guard lock(s->mutex);
    return s->granted;
  };
  p.exclusions = [exclusions] { return *exclusions; };
  p.clock = &clock;
  return p;
}

std::vector<std::string> retry_ms(const base::log::Capture& log) {
  std::vector<std::string> out;
  for (const auto& line : log.find("could not open SCClipBufferingOutput stream; will retry"))
    out.push_back(line.field("retry_ms").value_or(""));
  return out;
}

TEST(ReplayLoop, FailedOpensBackOffFromHalfASecondToFive) {
  base::ManualClock clock;
  auto s = std::make_shared<Scripted>();
  s->failing_opens = 6;
  base::log::Capture log;
  StreamLoop loop(scripted_platform(s, clock));
  loop.pass();
  for (auto wait : {500ms, 1000ms, 2000ms, 4000ms, 5000ms}) {
    clock.advance(wait / 2);  // nothing is tried before the retry is due
    loop.pass();
    clock.advance(wait - wait / 2);
    loop.pass();
  }
  EXPECT_EQ(retry_ms(log), (std::vector<std::string>{"500", "1000", "2000", "4000", "5000", "5000"}));
  EXPECT_EQ(s->opens, 6);
  clock.advance(5000ms);
  loop.pass();
  EXPECT_TRUE(loop.open());
  EXPECT_EQ(loop.backoff(), 500ms) << "an open stream starts the back-off again";
  EXPECT_EQ(log.find("SCClipBufferingOutput rolling 15 s buffer active").size(), 1U);
}

TEST(ReplayLoop, WithoutScreenRecordingNothingOpensAndAnExportGetsTheError) {
  base::ManualClock clock;
  auto s = std::make_shared<Scripted>();
  s->granted = false;
  StreamLoop loop(scripted_platform(s, clock));
  const auto start = clock.now();
  EXPECT_EQ(loop.pass(), start + 5s);
  clock.advance(4s);
  loop.pass();
  clock.advance(1s);
  EXPECT_EQ(loop.pass(), start + 10s) << "looked at again every 5 s";
  EXPECT_EQ(s->opens, 0);
  auto [tx, rx] = base::channel<ExportReply>(1);
  EXPECT_TRUE(loop.handle(Export{std::move(tx), "/nowhere/recording.mp4", 15.0}));
  auto reply = rx.try_recv();
  ASSERT_TRUE(reply);
  ASSERT_FALSE(reply->has_value());
  EXPECT_EQ(reply->error().message(), "Screen Recording is off for Tavrin");
  EXPECT_EQ(s->opens, 0);
}

TEST(ReplayLoop, ADisplayChangeOrAStoppedStreamReopensAfterAPause) {
  base::ManualClock clock;
  auto s = std::make_shared<Scripted>();
  base::log::Capture log;
  StreamLoop loop(scripted_platform(s, clock));
  loop.pass();
  ASSERT_TRUE(loop.open());
  ASSERT_TRUE(loop.display_sender().try_send(std::monostate{}));
  loop.pass();
  EXPECT_EQ(log.find("display configuration changed; refreshing replay SCStream").size(), 1U);
  EXPECT_FALSE(loop.open());
  EXPECT_EQ(loop.retry_at(), clock.now() + 300ms);
  clock.advance(299ms);
  loop.pass();
  EXPECT_EQ(s->opens, 1);
  clock.advance(1ms);
  loop.pass();
  EXPECT_EQ(s->opens, 2);

  ASSERT_TRUE(loop.events_sender().try_send(DelegateEvent{DelegateEvent::Kind::stream_stopped, "the display went away"}));
  loop.pass();
  const auto stopped = log.find("replay SCStream stopped; reopening");
  ASSERT_EQ(stopped.size(), 1U);
  EXPECT_EQ(stopped[0].field("error"), "the display went away");
  EXPECT_FALSE(loop.open());
  ASSERT_TRUE(loop.events_sender().try_send(DelegateEvent{DelegateEvent::Kind::buffering_started, {}}));
  clock.advance(300ms);
  loop.pass();
  EXPECT_TRUE(loop.open());
  EXPECT_EQ(log.find("SCClipBufferingOutput delegate confirmed buffering started").size(), 1U);
}

// A stream the desktop ended (a revoked screen cast) is not opened again, which would ask the user
// anew, and a replay asked for meanwhile says why there is none rather than replay nothing.
TEST(ReplayLoop, AStreamTheDesktopEndedStaysClosedAndTheReplaySaysWhy) {
  base::ManualClock clock;
  auto s = std::make_shared<Scripted>();
  base::log::Capture log;
  StreamLoop loop(scripted_platform(s, clock));
  loop.pass();
  ASSERT_TRUE(loop.open());
  ASSERT_TRUE(loop.events_sender().try_send(DelegateEvent{DelegateEvent::Kind::stream_stopped, "the cast was revoked", true}));
  loop.pass();
  EXPECT_FALSE(loop.open());
  EXPECT_EQ(log.find("the desktop ended the replay's screen cast; the replay stays off until it is switched on again").size(), 1U);
  clock.advance(60s);
  // It waits idly rather than spin on a retry that never comes.
  EXPECT_GT(loop.pass(), clock.now());
  EXPECT_EQ(s->opens, 1);
  auto [tx, rx] = base::channel<ExportReply>(1);
  EXPECT_TRUE(loop.handle(Export{std::move(tx), std::filesystem::temp_directory_path() / "never.mp4", 15.0}));
  auto reply = rx.try_recv();
  ASSERT_TRUE(reply && !reply->has_value());
  EXPECT_NE(reply->error().message().find("the desktop ended the replay's screen cast"), std::string::npos);
  EXPECT_EQ(s->opens, 1);
}

TEST(ReplayLoop, AnExportReportsTheTimeBufferedSinceTheStreamOpened) {
  base::ManualClock clock;
  auto s = std::make_shared<Scripted>();
  StreamLoop loop(scripted_platform(s, clock));
  loop.pass();
  const auto dir = std::filesystem::temp_directory_path() / ("replay-export-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto ask = [&] {
    auto [tx, rx] = base::channel<ExportReply>(1);
    EXPECT_TRUE(loop.handle(Export{std::move(tx), dir / "recording.mp4", 15.0}));
    auto reply = rx.try_recv();
    EXPECT_TRUE(reply && reply->has_value());
    return reply && reply->has_value() ? std::move(**reply) : ExportStarted{};
  };
  const auto fresh = ask();
  EXPECT_EQ(fresh.buffered, 0ns) << "a buffer opened just now holds nearly nothing";
  EXPECT_EQ(fresh.geometry.display_id, 7U);
  ASSERT_TRUE(fresh.completion);
  EXPECT_TRUE(fresh.completion->try_recv().has_value());
  EXPECT_TRUE(std::filesystem::exists(dir / "recording.mp4"));
  clock.advance(3s);
  EXPECT_EQ(ask().buffered, 3s);
  std::filesystem::remove_all(dir);
}

TEST(ReplayLoop, ExclusionsApplyInPlaceAndAFailedUpdateReopensAtOnce) {
  base::ManualClock clock;
  auto s = std::make_shared<Scripted>();
  StreamLoop loop(scripted_platform(s, clock));
  loop.pass();
  EXPECT_TRUE(loop.handle(UpdateExclusions{{41, 42}, true}));
  EXPECT_EQ(s->updates, 1);
  EXPECT_EQ(s->last_ids, (std::vector<std::uint32_t>{41, 42}));
  EXPECT_TRUE(loop.open());
  s->fail_updates = true;
  EXPECT_TRUE(loop.handle(UpdateExclusions{{41}, false}));
  EXPECT_FALSE(loop.open());
  loop.pass();
  EXPECT_TRUE(loop.open()) << "reopened on the next pass";
  EXPECT_EQ(s->opens, 2);
  EXPECT_FALSE(loop.handle(Stop{}));
}

std::size_t threads_named(std::string_view name) {
  std::size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++count;
  }
  return count;
}

TEST(ReplayState, TheBufferFollowsItsSwitchesAndSendsOnlyChangedExclusions) {
  auto s = std::make_shared<Scripted>();
  auto exclusions = std::make_shared<ReplayExclusions>();
  exclusions->slots[0] = 900;
  bool labs = true;
  int discarded = 0;
  ReplayState::Wants wants;
  wants.supported = [] { return true; };
  wants.labs_on = [&] { return labs; };
  wants.capture_on = [] { return true; };
  wants.platform = [&] { return scripted_platform(s, base::steady_clock(), exclusions); };
  wants.discard_narration = [&] { ++discarded; };
  // The input log runs exactly as long as the worker.
  int watched = 0, unwatched = 0;
  wants.watch_input = [&] {
    ++watched;
    return InputWatch{ReplayInputLog::start({}), [&] { ++unwatched; }};
  };
  base::log::Capture log;
  ReplayState state;
  state.sync(wants);
  EXPECT_EQ(log.find("Annotate 15 s replay buffer enabled").size(), 1U);
  EXPECT_EQ(watched, 1);
  EXPECT_TRUE(state.input.log);
  const auto until = std::chrono::steady_clock::now() + 30s;
  // The thread names itself once it runs.
  while (threads_named("capture-replay") == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(threads_named("capture-replay"), 1U);
  auto opened = [&] {
    std::lock_guard lock(s->mutex);
    return s->opens;
  };
  while (opened() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(opened(), 1);
  state.sync(wants);
  state.sync(wants);
  exclusions->show_overlays = true;  // only the setting changes
  state.sync(wants);
  state.sync(wants);
  auto updates = [&] {
    std::lock_guard lock(s->mutex);
    return s->updates;
  };
  while (updates() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(updates(), 1);

  auto exported = state.worker->request_export(std::filesystem::temp_directory_path() / "replay-state-test.mp4", 15.0);
  ASSERT_TRUE(exported.has_value()) << exported.error().message();
  std::filesystem::remove(std::filesystem::temp_directory_path() / "replay-state-test.mp4");

  labs = false;
  state.sync(wants);
  state.sync(wants);
  EXPECT_EQ(log.find("Annotate 15 s replay buffer stopped").size(), 1U);
  EXPECT_EQ(discarded, 1);
  EXPECT_FALSE(state.worker);
  EXPECT_EQ(watched, 1);
  EXPECT_EQ(unwatched, 1);
  EXPECT_FALSE(state.input.log);
  EXPECT_EQ(threads_named("capture-replay"), 0U);
  state.stop();  // without a worker: nothing

  // Where the system keeps no clip buffer (Linux) the buffer never starts.
  labs = true;
  wants.supported = [] { return false; };
  state.sync(wants);
  EXPECT_FALSE(state.worker);
  EXPECT_EQ(log.find("Annotate 15 s replay buffer enabled").size(), 1U);
  EXPECT_EQ(ReplayState::process_wants().supported(), false);
}

// The process's stream hears of display changes from the X server's RandR notices.
TEST(ReplayLoop, TheProcessStreamRefreshesOnARandrScreenChange) {
  x11test::Xvfb server;
  if (!server.ok()) GTEST_SKIP() << server.why();
  base::ManualClock clock;
  auto s = std::make_shared<Scripted>();
  auto platform = scripted_platform(s, clock);
  platform.watch_displays = ReplayState::process_wants().platform().watch_displays;
  base::log::Capture log;
  StreamLoop loop(std::move(platform));
  loop.pass();
  ASSERT_TRUE(loop.open());
  ASSERT_EQ(x11test::run({"xrandr", "--dpi", "120"}), 0);
  EXPECT_TRUE(support::eventually([&] {
    loop.pass();
    return !log.find("display configuration changed; refreshing replay SCStream").empty();
  }));
}

}  // namespace
}  // namespace tavrin::capture_host::replay
