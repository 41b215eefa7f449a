// The watcher on its own thread against a private sound server, with a small fake call app: the
// sound server's recording client, copied under the name of a call app, records from a pipe
// microphone, so that the server reports that app's binary as the one using the microphone.

#include <gtest/gtest.h>

#include <thread>

#include "app_settings/apply.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "labs/labs.hpp"
#include "meeting/watcher/watcher.hpp"
#include "platform/pulse_connection.hpp"
#include "support/fake_call_app.hpp"
#include "support/process.hpp"
#include "support/pulse_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace tavrin::meeting::watcher {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

void publish_settings(app_settings::AppSettings settings) {
  settings.ui_language = "en";
  app_settings::apply(settings);
  labs::store_enabled_mask(settings.labs);
}

using support::FakeCallApp;

struct Driver {
  support::UiLanguageGuard language;
  StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  base::Receiver<WatcherEvent> events;
  std::optional<base::Sender<WatcherCommand>> commands;
  std::optional<base::Sender<WatcherRequest>> requests;
  std::shared_ptr<std::atomic<int>> finished_recordings = std::make_shared<std::atomic<int>>(0);
  std::jthread thread;

  explicit Driver(Services services) : Driver(std::move(services), base::channel<WatcherEvent>(64)) {}
  Driver(Services services, std::pair<base::Sender<WatcherEvent>, base::Receiver<WatcherEvent>> channel)
      : events(std::move(channel.second)) {
    auto [ctx, crx] = base::channel<WatcherCommand>(16);
    auto [rtx, rrx] = base::channel<WatcherRequest>(16);
    commands.emplace(std::move(ctx));
    requests.emplace(std::move(rtx));
    thread = start(stop, std::move(channel.first), std::move(crx), std::move(rrx), std::move(services));
  }
  ~Driver() {
    stop->store(true);
    if (thread.joinable()) thread.join();
    publish_settings({});
  }

  // The next event of kind E within `limit`, other kinds passing by into `seen`.
  template <class E>
  std::optional<E> next(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      auto got = events.recv_until(deadline);
      if (!got) return std::nullopt;
      if (auto* e = std::get_if<E>(&*got)) return *e;
      seen.push_back(std::move(*got));
    }
  }
  std::vector<WatcherEvent> seen;
};

Services on_the_sound_server(std::shared_ptr<std::atomic<int>> finished) {
  Services s = app_services();
  s.record = [finished](const MeetingStartRequest& request, StopFlag stop,
                        base::Sender<RecorderEvent> out) -> base::Result<MeetingManifest> {
    (void)out.send(recorder::Started{"pulse-meeting", request.title});
    while (!stop->load()) std::this_thread::sleep_for(milliseconds(20));
    (void)out.send(recorder::Transcribing{});
    MeetingManifest manifest;
    manifest.id = "pulse-meeting";
    manifest.status = MeetingStatus::complete;
    *finished += 1;
    return manifest;
  };
  s.pending_finals = [] { return std::vector<std::string>{}; };
  return s;
}

class WatcherOnPulse : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!support::PulseServer::available() || !support::find_program("pacat")) GTEST_SKIP() << "pulseaudio is not installed";
    server_.emplace();
    fifo_ = server_->add_pipe_source("mic", "Mic");
    pipe_.emplace(fifo_);
  }
  support::TempDir dir_;
  support::ScopedEnv data_{"TAVRIN_APPLICATION_SUPPORT_DIR", (dir_ / "data").string()};
  std::optional<support::PulseServer> server_;
  std::filesystem::path fifo_;
  std::optional<support::PipeWriter> pipe_;
};

TEST_F(WatcherOnPulse, ZoomIsOfferedOnceAfterItsWait) {
  publish_settings({});
  base::log::Capture log("tavrin::meeting::watcher=info,warn");
  auto finished = std::make_shared<std::atomic<int>>(0);
  Driver driver(on_the_sound_server(finished));
  const auto launched = Clock::now();
  FakeCallApp zoom(dir_.path(), "zoom", "mic");
  const auto offer = driver.next<event::CallOffer>(seconds(60));
  ASSERT_TRUE(offer);
  const auto waited = Clock::now() - launched;
  EXPECT_GE(waited, seconds(2));
  EXPECT_EQ(offer->call.title, "Zoom meeting");
  EXPECT_EQ(offer->call.bundle_id, "us.zoom.xos");
  EXPECT_EQ(log.find("meeting recording offer triggered").size(), 1U);
  std::cout << "offer after " << std::chrono::duration_cast<milliseconds>(waited).count() << " ms\n";
  EXPECT_FALSE(driver.next<event::CallOffer>(seconds(4))) << "no second offer while the call goes on";
}

TEST_F(WatcherOnPulse, WhatsAppIsOfferedOnlyAfterTwentySeconds) {
  publish_settings({});
  auto finished = std::make_shared<std::atomic<int>>(0);
  Driver driver(on_the_sound_server(finished));
  const auto launched = Clock::now();
  FakeCallApp whatsapp(dir_.path(), "WhatsApp", "mic");
  const auto offer = driver.next<event::CallOffer>(seconds(90));
  ASSERT_TRUE(offer);
  EXPECT_GE(Clock::now() - launched, seconds(20));
  EXPECT_EQ(offer->call.title, "WhatsApp call");
}

TEST_F(WatcherOnPulse, AlwaysRecordStartsAndStopsWhenTheCallEnds) {
  app_settings::AppSettings settings;
  settings.meetings.providers = {{"us.zoom.xos", "Zoom", app_settings::MeetingPolicy::always_record}};
  settings.labs.stop_when_call_ends = true;
  publish_settings(settings);
  auto finished = std::make_shared<std::atomic<int>>(0);
  Driver driver(on_the_sound_server(finished));
  FakeCallApp zoom(dir_.path(), "zoom", "mic");
  const auto recording = driver.next<event::MeetingRecording>(seconds(60));
  ASSERT_TRUE(recording);
  EXPECT_TRUE(recording->started_automatically);
  EXPECT_EQ(recording->title, "Zoom meeting");
  zoom.quit();
  const auto quit_at = Clock::now();
  const auto ended = driver.next<event::CallEnded>(seconds(60));
  ASSERT_TRUE(ended);
  EXPECT_GE(Clock::now() - quit_at, seconds(3));
  EXPECT_TRUE(ended->will_stop);
  const auto ended_at = Clock::now();
  ASSERT_TRUE(driver.next<event::Stopping>(seconds(31)));
  EXPECT_GE(Clock::now() - ended_at, seconds(29));
  ASSERT_TRUE(driver.next<event::MeetingFinished>(seconds(30)));
  EXPECT_EQ(finished->load(), 1);
  for (const auto& e : driver.seen) EXPECT_FALSE(std::holds_alternative<event::CallOffer>(e));
}

TEST_F(WatcherOnPulse, NeverOfferDoesNothing) {
  app_settings::AppSettings settings;
  settings.meetings.providers = {{"us.zoom.xos", "Zoom", app_settings::MeetingPolicy::never_offer}};
  publish_settings(settings);
  auto finished = std::make_shared<std::atomic<int>>(0);
  Driver driver(on_the_sound_server(finished));
  FakeCallApp zoom(dir_.path(), "zoom", "mic");
  EXPECT_FALSE(driver.next<event::CallOffer>(seconds(6)));
  EXPECT_FALSE(driver.next<event::MeetingStarting>(milliseconds(1)));
  EXPECT_TRUE(driver.seen.empty());
}

TEST(WatcherWithoutSoundServer, WarnsOnceWhileTheServerIsMissing) {
  support::TempDir dir;
  support::ScopedEnv pulse("PULSE_SERVER", "unix:" + (dir / "no-server").string());
  support::ScopedEnv data("TAVRIN_APPLICATION_SUPPORT_DIR", (dir / "data").string());
  if (auto* shared = platform::pulse::Connection::started()) shared->reconnect_now();
  publish_settings({});
  base::log::Capture log("tavrin::meeting::watcher=warn");
  {
    auto finished = std::make_shared<std::atomic<int>>(0);
    Driver driver(on_the_sound_server(finished));
    ASSERT_TRUE(support::eventually([&] { return !log.find("could not inspect microphone activity").empty(); },
                                    seconds(60)));
    // Three more turns, 2 s apart, fail as the first did.
    std::this_thread::sleep_for(seconds(7));
  }
  const auto warnings = log.find("could not inspect microphone activity");
  EXPECT_EQ(warnings.size(), 1U);
}

}  // namespace
}  // namespace tavrin::meeting::watcher
