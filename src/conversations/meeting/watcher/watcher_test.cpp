#include "meeting/watcher/watcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "app_settings/apply.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "desktop/process_exit.hpp"
#include "labs/labs.hpp"
#include "meeting/lock.hpp"
#include "meeting/store.hpp"
#include "meeting/watcher/recorder.hpp"
#include "calendar/bridge.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"
#include "support/xvfb.hpp"

namespace tavrin::meeting::watcher {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The sound server as the test sets it: who records, who plays, or no server at all.
struct FakeAudio final : microphone_activity::System {
  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, std::string>> recording;
  std::vector<std::pair<std::uint32_t, std::string>> playing;
  bool fail = false;
  std::atomic<int> asked{0};  // how often the watcher asked for the processes

  void set_recording(std::vector<std::pair<std::uint32_t, std::string>> list) {
    std::lock_guard lock(mutex);
    recording = std::move(list);
  }
  base::Result<std::vector<microphone_activity::AudioProcess>> processes() override {
    std::lock_guard lock(mutex);
    ++asked;
    if (fail) return std::unexpected(base::Report("Connection refused"));
    std::vector<microphone_activity::AudioProcess> out;
    for (const auto& [pid, binary] : recording) {
      microphone_activity::AudioProcess p;
      p.id = pid;
      p.pid = pid;
      p.reported_id = binary;
      p.running_input = true;
      p.running_output = false;
      out.push_back(p);
    }
    for (const auto& [pid, binary] : playing) {
      microphone_activity::AudioProcess p;
      p.id = pid;
      p.pid = pid;
      p.reported_id = binary;
      p.running_output = true;
      out.push_back(p);
    }
    return out;
  }
  std::optional<microphone_activity::RunningApp> running_app(std::uint32_t pid) override {
    std::lock_guard lock(mutex);
    for (const auto* list : {&recording, &playing})
      for (const auto& [p, binary] : *list)
        if (p == pid) return microphone_activity::RunningApp{binary, std::nullopt};
    return std::nullopt;
  }
  std::optional<std::uint32_t> parent_pid(std::uint32_t) override { return std::nullopt; }
  std::vector<std::pair<std::uint32_t, microphone_activity::RunningApp>> running_apps() override { return {}; }
  std::uint32_t own_pid() override { return 1; }

  // A server that tells its changes rings the watcher's bell at each (`changed`).
  bool tells_changes = false;
  std::shared_ptr<base::Doorbell> bell;
  bool ring_on_change(const std::shared_ptr<base::Doorbell>& watcher_bell) override {
    std::lock_guard lock(mutex);
    if (tells_changes) bell = watcher_bell;
    return tells_changes;
  }
  void changed() {
    std::lock_guard lock(mutex);
    if (bell) bell->ring();
  }
};

// A scripted calendar bridge (function pointers, so its state is the process's).
struct CalendarScript {
  std::mutex mutex;
  std::optional<std::string> events;
  std::uint64_t count = 0;
};
CalendarScript& calendar_script() {
  static CalendarScript s;
  return s;
}
const calendar::Bridge kCalendar{
    [] { return std::int32_t{3}; },
    [](bool* granted, char** error) {
      *granted = true;
      *error = nullptr;
      return std::int32_t{3};
    },
    [] {
      std::lock_guard lock(calendar_script().mutex);
      return calendar_script().count;
    },
    [] { return strdup("[]"); },
    [](double, double, std::int32_t) -> char* {
      std::lock_guard lock(calendar_script().mutex);
      return calendar_script().events ? strdup(calendar_script().events->c_str()) : nullptr;
    },
    [](char* text) { std::free(text); },
};

void publish(app_settings::AppSettings settings) {
  settings.ui_language = "en";
  app_settings::apply(settings);
  labs::store_enabled_mask(settings.labs);
}

// The recording stand-in: confirms at once, runs until its stop flag, then reports a complete
// meeting.
struct RecorderScript {
  std::mutex mutex;
  std::vector<MeetingStartRequest> requests;
  std::atomic<int> started{0};
  std::atomic<int> ended{0};
};

struct Rig {
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  std::shared_ptr<std::atomic<std::int64_t>> wall = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000'000);
  FakeAudio audio;
  StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<RecorderScript> recorder = std::make_shared<RecorderScript>();
  std::shared_ptr<std::atomic<int>> notes = std::make_shared<std::atomic<int>>(0);
  base::Sender<WatcherEvent> events_tx;
  base::Receiver<WatcherEvent> events;
  base::Sender<WatcherCommand> commands;
  base::Receiver<WatcherCommand> commands_rx;
  base::Sender<WatcherRequest> requests;
  base::Receiver<WatcherRequest> requests_rx;
  Services services;
  std::atomic<bool> ended{false};
  std::jthread thread;
  support::UiLanguageGuard language;

  Rig()
      : Rig(base::unbounded_channel<WatcherEvent>(), base::channel<WatcherCommand>(64),
            base::channel<WatcherRequest>(64)) {}
  Rig(std::pair<base::Sender<WatcherEvent>, base::Receiver<WatcherEvent>> e,
      std::pair<base::Sender<WatcherCommand>, base::Receiver<WatcherCommand>> c,
      std::pair<base::Sender<WatcherRequest>, base::Receiver<WatcherRequest>> r)
      : events_tx(std::move(e.first)),
        events(std::move(e.second)),
        commands(std::move(c.first)),
        commands_rx(std::move(c.second)),
        requests(std::move(r.first)),
        requests_rx(std::move(r.second)) {
    services.clock = clock;
    services.wall_ms = [wall = wall] { return wall->load(); };
    services.audio = &audio;
    services.read_tab = [](const std::string&) -> base::Result<TabContext> {
      return std::unexpected(base::Report("no tabs here"));
    };
    services.record = [script = recorder](const MeetingStartRequest& request, StopFlag stop,
                                          base::Sender<RecorderEvent> out) -> base::Result<MeetingManifest> {
      {
        std::lock_guard lock(script->mutex);
        script->requests.push_back(request);
      }
      (void)out.send(recorder::Started{"m1", request.title});
      script->started += 1;
      while (!stop->load()) std::this_thread::sleep_for(milliseconds(2));
      (void)out.send(recorder::Transcribing{});
      MeetingManifest manifest;
      manifest.id = "m1";
      manifest.status = MeetingStatus::complete;
      script->ended += 1;
      return manifest;
    };
    services.bridge = &kCalendar;
    services.open_link = [](std::string_view) {};
    services.scheduler_ready = [] { return false; };
    services.pending_finals = [] { return std::vector<std::string>{}; };
    services.pending_finals_job = [](base::Sender<WatcherEvent>, std::vector<std::string>) {};
    services.transcribe_again_job = [](base::Sender<WatcherEvent>, std::string) {};
    services.start_notes = [notes = notes](const std::string&, base::Sender<WatcherEvent>) {
      *notes += 1;
      return true;
    };
  }
  ~Rig() {
    stop->store(true);
    if (services.wake) services.wake->ring();
    if (thread.joinable()) {
      while (!ended.load()) {
        clock->advance(seconds(2));
        std::this_thread::yield();
      }
    }
    publish({});
  }

  void start() {
    thread = base::spawn("tavrin-meetings", [this] {
      auto result = run(stop, events_tx, std::move(commands_rx), std::move(requests_rx), services);
      EXPECT_TRUE(result) << result.error().alternate();
      ended = true;
    });
    settle();
  }
  // Waits for the watcher to finish its turn and sleep.
  void settle() { ASSERT_TRUE(clock->wait_for_waiters(1)); }
  void turn(milliseconds by = milliseconds(500)) {
    settle();
    *wall += by.count();
    clock->advance(by);
    settle();
  }

  std::vector<WatcherEvent> received;
  // Every event so far.
  const std::vector<WatcherEvent>& drain() {
    while (auto e = events.try_recv()) received.push_back(std::move(*e));
    return received;
  }
  template <class E>
  std::vector<E> all() {
    drain();
    std::vector<E> out;
    for (const auto& e : received)
      if (const auto* got = std::get_if<E>(&e)) out.push_back(*got);
    return out;
  }
  // Turns until the finished recording has been reported (its thread ends on its own time).
  void turn_until_finished() {
    ASSERT_TRUE(support::eventually([&] {
      turn();
      return !all<event::MeetingFinished>().empty();
    }));
  }
  std::vector<MeetingStartRequest> recordings() {
    std::lock_guard lock(recorder->mutex);
    return recorder->requests;
  }
  // The recorder runs on its own thread: waits until it has taken `count` requests.
  bool recorded(std::size_t count) {
    return support::eventually([&] { return recordings().size() >= count; });
  }
};

TEST(MeetingWatcher, RecordRequestsAndTheMeetingsSwitch) {
  {
    publish({});
    base::log::Capture log;
    Rig rig;
    (void)rig.requests.send(RecordRequest{std::string("  ")});
    rig.start();
    ASSERT_TRUE(rig.recorded(1));
    EXPECT_EQ(rig.recordings()[0].title, "Meeting");
    EXPECT_EQ(rig.recordings()[0].title_source, TitleSource::generated);
    EXPECT_FALSE(rig.recordings()[0].bundle_id);
    EXPECT_EQ(rig.all<event::MeetingStarting>().size(), 1U);
    ASSERT_TRUE(support::eventually([&] { return rig.recorder->started.load() == 1; }));
    rig.turn();
    const auto recording = rig.all<event::MeetingRecording>();
    ASSERT_EQ(recording.size(), 1U);
    EXPECT_EQ(recording[0].title, "Meeting");
    EXPECT_FALSE(recording[0].started_automatically);
    // A second record request while recording is dropped; two stops report one stopping.
    (void)rig.requests.send(RecordRequest{std::string("Other")});
    (void)rig.requests.send(StopRequest{});
    (void)rig.commands.send(command::Stop{});
    rig.turn();
    EXPECT_EQ(rig.recordings().size(), 1U);
    ASSERT_TRUE(support::eventually([&] { return rig.recorder->ended.load() == 1; }));
    rig.turn_until_finished();
    EXPECT_EQ(rig.all<event::Stopping>().size(), 1U);
    ASSERT_EQ(rig.all<event::MeetingFinished>().size(), 1U);
    EXPECT_EQ(rig.all<event::NotesStarted>().size(), 1U);
    EXPECT_TRUE(log.find("ignored a meeting recording request while meetings are off").empty());
  }
  app_settings::AppSettings off;
  off.meetings.enabled = false;
  publish(off);
  base::log::Capture log;
  Rig rig;
  (void)rig.requests.send(RecordRequest{std::string("Board")});
  rig.start();
  rig.turn();
  EXPECT_TRUE(rig.recordings().empty());
  EXPECT_TRUE(rig.all<event::MeetingStarting>().empty());
  EXPECT_EQ(log.find("ignored a meeting recording request while meetings are off").size(), 1U);
}

TEST(MeetingWatcher, EightRequestsAndEightCommandsPerTurn) {
  publish({});
  Rig rig;
  for (int i = 0; i < 10; ++i) {
    (void)rig.requests.send(WriteNotesRequest{"m" + std::to_string(i)});
    (void)rig.commands.send(command::Relay{std::to_string(i)});
  }
  rig.start();
  EXPECT_EQ(rig.notes->load(), 8);
  EXPECT_EQ(rig.all<event::Relay>().size(), 8U);
  rig.turn();
  EXPECT_EQ(rig.notes->load(), 10);
  const auto relays = rig.all<event::Relay>();
  ASSERT_EQ(relays.size(), 10U);
  EXPECT_EQ(relays[9].text, "9");
}

TEST(MeetingWatcher, NoAudioServerSlowsTheTurns) {
  publish({});
  base::log::Capture log;
  Rig rig;
  rig.audio.fail = true;
  rig.start();
  const int first = rig.audio.asked.load();
  rig.turn(milliseconds(500));
  rig.turn(milliseconds(1000));
  EXPECT_EQ(rig.audio.asked.load(), first) << "no turn before 2 s";
  rig.turn(milliseconds(500));
  EXPECT_EQ(rig.audio.asked.load(), first + 1);
  rig.audio.fail = false;
  rig.turn(seconds(2));
  const int recovered = rig.audio.asked.load();
  rig.turn(milliseconds(500));
  EXPECT_EQ(rig.audio.asked.load(), recovered + 1) << "turns every 500 ms again";
  EXPECT_EQ(log.find("could not inspect microphone activity").size(), 1U);
}

// Lost, recovered, lost again: each change is one line, however many turns fail in between.
TEST(MeetingWatcher, NoAudioServerIsLoggedOnceUntilItReturns) {
  publish({});
  base::log::Capture log;
  Rig rig;
  rig.audio.fail = true;
  rig.start();
  using Lines = std::pair<std::size_t, std::size_t>;  // failures, recoveries
  const auto lines = [&] {
    return Lines(log.find("could not inspect microphone activity").size(),
                 log.find("microphone activity can be inspected again").size());
  };
  for (int i = 0; i < 5; ++i) rig.turn(seconds(2));
  EXPECT_EQ(lines(), Lines(1, 0));
  rig.audio.fail = false;
  for (int i = 0; i < 3; ++i) rig.turn(seconds(2));
  EXPECT_EQ(lines(), Lines(1, 1));
  rig.audio.fail = true;
  for (int i = 0; i < 5; ++i) rig.turn(seconds(2));
  EXPECT_EQ(lines(), Lines(2, 1));
  const auto warnings = log.find("could not inspect microphone activity");
  EXPECT_EQ(warnings[0].level, base::log::Level::warn);
}

TEST(MeetingWatcher, ZoomOfferedOnceAndWhatsAppOnlyAfterTwentySeconds) {
  publish({});
  base::log::Capture log;
  Rig rig;
  rig.audio.set_recording({{100, "zoom"}});
  rig.start();
  int turns = 0;
  while (rig.all<event::CallOffer>().empty() && turns < 20) {
    rig.turn();
    ++turns;
  }
  EXPECT_EQ(turns, 4) << "2 s of half-second turns";
  ASSERT_EQ(rig.all<event::CallOffer>().size(), 1U);
  EXPECT_EQ(rig.all<event::CallOffer>()[0].call.title, "Zoom meeting");
  ASSERT_EQ(log.find("meeting recording offer triggered").size(), 1U);
  EXPECT_EQ(log.find("meeting recording offer triggered")[0].field("app"), "Zoom");
  for (int i = 0; i < 20; ++i) rig.turn();
  EXPECT_EQ(rig.all<event::CallOffer>().size(), 1U);

  Rig slow;
  slow.audio.set_recording({{200, "WhatsApp"}});
  slow.start();
  for (int i = 0; i < 39; ++i) slow.turn();
  EXPECT_TRUE(slow.all<event::CallOffer>().empty());
  slow.turn();
  ASSERT_EQ(slow.all<event::CallOffer>().size(), 1U);
  EXPECT_EQ(slow.all<event::CallOffer>()[0].call.title, "WhatsApp call");
}

// With a bell and a sound server that tells its changes, the watcher at rest sleeps until rung:
// time passing asks the server nothing (the app's own microphone, kept open, is no call), a call
// app's recording is seen at the server's ring and offered after its two seconds as before, and
// a request or the stop's ring is taken at once.
TEST(MeetingWatcher, AtRestItSleepsUntilTheServerARequestOrTheStopRings) {
  publish({});
  Rig rig;
  rig.services.wake = std::make_shared<base::Doorbell>();
  rig.services.scheduler_ready = [] { return true; };
  rig.audio.tells_changes = true;
  rig.audio.set_recording({{1, "tavrin"}});
  rig.start();
  rig.turn();
  const int asked = rig.audio.asked.load();
  for (int i = 0; i < 12; ++i) rig.turn(seconds(5));
  EXPECT_EQ(rig.audio.asked.load(), asked) << "a minute at rest asked the server again";

  rig.audio.set_recording({{1, "tavrin"}, {100, "zoom"}});
  rig.audio.changed();
  EXPECT_TRUE(support::eventually([&] { return rig.audio.asked.load() > asked; }));
  int turns = 0;
  while (rig.all<event::CallOffer>().empty() && turns < 20) {
    rig.turn();
    ++turns;
  }
  EXPECT_EQ(turns, 4) << "2 s of half-second turns once the call is seen";
  ASSERT_EQ(rig.all<event::CallOffer>().size(), 1U);

  // Back at rest once the call is gone and its offer has run out.
  rig.audio.set_recording({{1, "tavrin"}});
  rig.audio.changed();
  for (int i = 0; i < 240; ++i) rig.turn();  // the offer runs out a minute after the last sighting
  const int quiet = rig.audio.asked.load();
  for (int i = 0; i < 12; ++i) rig.turn(seconds(5));
  EXPECT_EQ(rig.audio.asked.load(), quiet);

  // A browser's call shows in its tab, which the server does not announce: it is read each turn.
  rig.audio.set_recording({{1, "tavrin"}, {300, "firefox"}});
  rig.audio.changed();
  EXPECT_TRUE(support::eventually([&] { return rig.audio.asked.load() > quiet; }));
  const int browsing = rig.audio.asked.load();
  for (int i = 0; i < 4; ++i) rig.turn();
  EXPECT_GE(rig.audio.asked.load(), browsing + 4);
  rig.audio.set_recording({{1, "tavrin"}});
  rig.audio.changed();

  (void)rig.requests.send(RecordRequest{std::string("Standup")});
  ASSERT_TRUE(rig.recorded(1));
  EXPECT_EQ(rig.recordings()[0].title, "Standup");
  (void)rig.commands.send(command::Stop{});
  rig.turn_until_finished();

  // The stop ends a resting watcher at its ring, with no time passing.
  for (int i = 0; i < 240; ++i) rig.turn();
  rig.settle();
  rig.stop->store(true);
  rig.services.wake->ring();
  EXPECT_TRUE(support::eventually([&] { return rig.ended.load(); }));
}

// At rest before the cloud scheduler is there, the pending final transcripts wait asleep: the
// scheduler's ring starts them at once, and without it they start at the thirty seconds as before.
TEST(MeetingWatcher, PendingFinalsWaitAsleepForTheSchedulerOrItsThirtySeconds) {
  publish({});
  for (const bool rings : {true, false}) {
    SCOPED_TRACE(rings ? "the scheduler rings" : "no scheduler");
    Rig rig;
    auto ready = std::make_shared<std::atomic<bool>>(false);
    auto scheduler_bell = std::make_shared<std::shared_ptr<base::Doorbell>>();
    auto jobs = std::make_shared<std::atomic<int>>(0);
    rig.services.wake = std::make_shared<base::Doorbell>();
    rig.audio.tells_changes = true;
    rig.services.scheduler_ready = [ready] { return ready->load(); };
    rig.services.ring_when_scheduler_ready = [scheduler_bell](const std::shared_ptr<base::Doorbell>& bell) {
      *scheduler_bell = bell;
    };
    rig.services.pending_finals = [] { return std::vector<std::string>{"m1"}; };
    rig.services.pending_finals_job = [jobs](base::Sender<WatcherEvent>, std::vector<std::string>) { *jobs += 1; };
    rig.start();
    ASSERT_TRUE(*scheduler_bell);
    const int asked = rig.audio.asked.load();
    rig.turn(seconds(10));
    EXPECT_EQ(rig.audio.asked.load(), asked) << "the wait turned on a timer";
    EXPECT_EQ(jobs->load(), 0);
    if (rings) {
      *ready = true;
      (*scheduler_bell)->ring();
    } else {
      rig.turn(seconds(20));
    }
    EXPECT_TRUE(support::eventually([&] { return jobs->load() == 1; }));
  }
}

TEST(MeetingWatcher, AlwaysRecordStopsAfterTheCallEndsAndNeverOfferDoesNothing) {
  app_settings::AppSettings settings;
  settings.meetings.providers = {{"us.zoom.xos", "Zoom", app_settings::MeetingPolicy::always_record}};
  settings.labs.stop_when_call_ends = true;
  publish(settings);
  {
    base::log::Capture log;
    Rig rig;
    rig.audio.set_recording({{100, "zoom"}});
    rig.start();
    for (int i = 0; i < 4; ++i) rig.turn();
    ASSERT_TRUE(rig.recorded(1));
    EXPECT_EQ(rig.recordings()[0].title, "Zoom meeting");
    EXPECT_EQ(rig.recordings()[0].bundle_id, "us.zoom.xos");
    EXPECT_EQ(log.find("meeting recording started automatically").size(), 1U);
    ASSERT_TRUE(support::eventually([&] { return rig.recorder->started.load() == 1; }));
    rig.turn();
    ASSERT_EQ(rig.all<event::MeetingRecording>().size(), 1U);
    EXPECT_TRUE(rig.all<event::MeetingRecording>()[0].started_automatically);
    EXPECT_TRUE(rig.all<event::CallOffer>().empty());

    rig.audio.set_recording({});
    milliseconds away(0);
    while (rig.all<event::CallEnded>().empty() && away < seconds(10)) {
      rig.turn();
      away += milliseconds(500);
    }
    EXPECT_EQ(away, milliseconds(3500)) << "the first turn without the app starts the 3 s";
    ASSERT_EQ(rig.all<event::CallEnded>().size(), 1U);
    EXPECT_TRUE(rig.all<event::CallEnded>()[0].will_stop);
    EXPECT_EQ(rig.all<event::CallEnded>()[0].app_name, "Zoom");
    for (int i = 0; i < 59; ++i) rig.turn();
    EXPECT_TRUE(rig.all<event::Stopping>().empty());
    rig.turn();
    EXPECT_EQ(rig.all<event::Stopping>().size(), 1U);
    EXPECT_EQ(log.find("meeting recording stopped automatically after its call ended").size(), 1U);
    ASSERT_TRUE(support::eventually([&] { return rig.recorder->ended.load() == 1; }));
    rig.turn_until_finished();
    EXPECT_EQ(rig.all<event::MeetingFinished>().size(), 1U);
  }
  settings.meetings.providers[0].policy = app_settings::MeetingPolicy::never_offer;
  publish(settings);
  Rig rig;
  rig.audio.set_recording({{100, "zoom"}});
  rig.start();
  for (int i = 0; i < 30; ++i) rig.turn();
  EXPECT_TRUE(rig.recordings().empty());
  EXPECT_TRUE(rig.all<event::CallOffer>().empty());
}

TEST(MeetingWatcher, MeetTabInChromeAndManualRecordingTakesTheCallApp) {
  publish({});
  Rig rig;
  auto reads = std::make_shared<std::atomic<int>>(0);
  rig.services.read_tab = [reads](const std::string& browser) -> base::Result<TabContext> {
    EXPECT_EQ(browser, "com.google.Chrome");
    *reads += 1;
    return TabContext{"Google Chrome", std::nullopt, "Meet - abc-defg-hij - Google Chrome"};
  };
  rig.audio.set_recording({{300, "chrome"}});
  rig.start();
  for (int i = 0; i < 40 && rig.all<event::CallOffer>().empty(); ++i) {
    const int before = reads->load();
    rig.turn();
    (void)support::eventually([&] { return reads->load() > before; }, milliseconds(200));
  }
  ASSERT_EQ(rig.all<event::CallOffer>().size(), 1U);
  const auto call = rig.all<event::CallOffer>()[0].call;
  EXPECT_EQ(call.app, CallApp::google_meet);
  EXPECT_EQ(call.meeting_code, "abc-defg-hij");
  EXPECT_EQ(call.title, "Google Meet");
  // A manual recording started while Chrome holds the microphone watches Chrome's call.
  (void)rig.requests.send(RecordRequest{std::nullopt});
  rig.turn();
  ASSERT_TRUE(rig.recorded(1));
  EXPECT_EQ(rig.recordings()[0].bundle_id, "com.google.Chrome");
  (void)rig.requests.send(RecordInPersonRequest{std::nullopt});
}

// Chrome on the microphone, with an X11 window on a Meet call and no accessibility tree: its
// window title is the tab, and the call is offered.
TEST(MeetingWatcherBrowserTabs, ChromeWindowOnXvfbOffersItsMeetCall) {
  x11test::Xvfb xvfb;
  if (!xvfb.ok()) GTEST_SKIP() << xvfb.why();
  support::TempDir temp;
  x11test::TitledWindowProcess chrome(temp.path().string(), "chrome", "Meet - abc-defg-hij - Google Chrome");
  ASSERT_TRUE(chrome.ok()) << chrome.why();
  publish({});
  Rig rig;
  auto reads = std::make_shared<std::atomic<int>>(0);
  rig.services.read_tab = [reads](const std::string& browser) {
    auto tab = read_browser_tabs(browser);
    *reads += 1;
    return tab;
  };
  rig.audio.set_recording({{static_cast<std::uint32_t>(chrome.pid()), "chrome"}});
  rig.start();
  for (int i = 0; i < 200 && rig.all<event::CallOffer>().empty(); ++i) {
    const int before = reads->load();
    rig.turn();
    (void)support::eventually([&] { return reads->load() > before; }, milliseconds(500));
  }
  ASSERT_EQ(rig.all<event::CallOffer>().size(), 1U);
  const auto call = rig.all<event::CallOffer>()[0].call;
  EXPECT_EQ(call.app, CallApp::google_meet);
  EXPECT_EQ(call.meeting_code, "abc-defg-hij");
  (void)rig.requests.send(RecordInPersonRequest{std::nullopt});
}

TEST(MeetingWatcher, FailingTabReaderSendsOneResult) {
  base::log::Capture log;
  auto [tx, rx] = base::channel<TabRead>(1);
  read_tab_job(std::move(tx), "com.brave.Browser",
               [](const std::string&) -> base::Result<TabContext> { return std::unexpected(base::Report("no bus")); },
               base::shared_steady_clock());
  auto first = rx.try_recv();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->tab);
  EXPECT_EQ(rx.try_recv().error(), base::TryRecvError::disconnected);
  EXPECT_EQ(log.find("could not read the browser's tabs").size(), 1U);
  // The reason a call in this browser goes unnamed is warned once, under the browser's name.
  const auto warned = log.find("could not read the browser tab");
  ASSERT_EQ(warned.size(), 1U);
  EXPECT_EQ(warned[0].field("browser"), "Brave Browser");
  EXPECT_EQ(warned[0].field("error"), "no bus");
}

TEST(MeetingWatcherSideThreads, TranscribeAgainStartsNotesOnlyAfterANewTranscriptWithAWriter) {
  struct Case {
    const char* what;
    int outcome;  // 0 error, 1 nothing to do, 2 transcribed
    std::uint8_t summaries;
    bool reason;
    const char* logged;
    bool notes;
  };
  const Case cases[] = {
      {"failed", 0, 2, false, "could not transcribe a meeting again", false},
      {"nothing to do", 1, 2, false, "nothing to transcribe again", false},
      {"summaries off", 2, 0, false, "transcribed a meeting again", false},
      {"no writer now", 2, 2, true, "transcribed a meeting again", false},
      {"agent ready", 2, 2, false, "transcribed a meeting again", true},
      {"cloud summaries", 2, 3, false, "transcribed a meeting again", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    base::log::Capture log;
    auto [tx, rx] = base::unbounded_channel<WatcherEvent>();
    int notes = 0;
    transcribe_again_thread(
        std::move(tx), "m7",
        [&](std::string_view id) -> base::Result<std::optional<MeetingManifest>> {
          EXPECT_EQ(id, "m7");
          if (c.outcome == 0) return std::unexpected(base::Report("meeting is locked"));
          if (c.outcome == 1) return std::optional<MeetingManifest>();
          return std::optional<MeetingManifest>(MeetingManifest{});
        },
        [&] { return c.summaries; },
        [&] {
          return notes::WriterAvailability{
              c.reason ? std::optional<std::string>("Turn on Summaries in Meetings › Settings to write meeting notes")
                       : std::nullopt,
              0};
        },
        [&](const std::string& id, base::Sender<WatcherEvent>) {
          EXPECT_EQ(id, "m7");
          ++notes;
          return true;
        });
    EXPECT_EQ(notes, c.notes ? 1 : 0);
    const auto lines = log.find(c.logged);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].field("meeting"), "m7");
    EXPECT_EQ(log.events().size(), 1U);  // the outcome line and nothing more
  }
}

TEST(MeetingWatcherSideThreads, RecorderPanicIsTheWatchersError) {
  EXPECT_EQ(recorder_panicked().alternate(), "meeting recorder panicked");
}

TEST(MeetingWatcherBrowserTabs, ProcessesAreFoundByProgramAndTheirWindowsRead) {
  support::TempDir proc;
  for (const auto& [pid, comm] : std::vector<std::pair<std::string, std::string>>{
           {"40", "chrome\n"}, {"12", "google-chrome\n"}, {"77", "firefox\n"}, {"self", "chrome\n"}}) {
    std::filesystem::create_directories(proc / pid);
    support::write_file(proc / pid / "comm", comm);
  }
  const auto pids = browser_processes("com.google.Chrome", proc.path());
  EXPECT_EQ(pids, (std::vector<std::int32_t>{12, 40}));

  const auto read = [](std::int32_t pid) {
    accessibility::BrowserWindows w;
    if (pid == 40) w = {{"https://meet.google.com/abc-defg-hij"}, {"Meet - abc-defg-hij - Google Chrome", "Other"}};
    return w;
  };
  const auto tab = tab_from_windows("com.google.Chrome", pids, read);
  ASSERT_TRUE(tab.has_value());
  EXPECT_EQ(tab->browser_name, "Google Chrome");
  EXPECT_EQ(tab->url, "https://meet.google.com/abc-defg-hij");
  EXPECT_EQ(tab->title, "Meet - abc-defg-hij - Google Chrome");
  EXPECT_FALSE(tab_from_windows("com.google.Chrome", {12}, read).has_value());
}

std::string zoom_event_json(std::int64_t start_ms) {
  return R"([{"id":"ev1","calendar":"work.ics","title":"Weekly","startMs":)" + std::to_string(start_ms) +
         R"(,"endMs":)" + std::to_string(start_ms + 1'800'000) +
         R"(,"allDay":false,"free":false,"cancelled":false,"declined":false,"attendees":["Ann"],)"
         R"("location":"https://zoom.us/j/123"}])";
}

TEST(MeetingWatcher, CalendarReminderDismissedAnswersTheZoomCall) {
  app_settings::AppSettings settings;
  settings.meetings.calendar.connected = true;
  settings.meetings.calendar.lead_minutes = 2;
  publish(settings);
  base::log::Capture log;
  Rig rig;
  const std::int64_t start = rig.wall->load() + 90'000;
  {
    std::lock_guard lock(calendar_script().mutex);
    calendar_script().events = zoom_event_json(start);
  }
  rig.start();
  const auto shown = rig.all<event::ReminderShown>();
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].reminder.key(), "ev1@" + std::to_string(start));
  EXPECT_FALSE(shown[0].always_record);
  EXPECT_EQ(log.find("calendar meeting reminder shown")[0].field("provider"), "Zoom");
  (void)rig.commands.send(command::DismissReminder{shown[0].reminder});
  rig.turn();
  EXPECT_EQ(log.find("calendar meeting reminder dismissed").size(), 1U);
  rig.audio.set_recording({{100, "zoom"}});
  for (int i = 0; i < 10; ++i) rig.turn();
  EXPECT_TRUE(rig.all<event::CallOffer>().empty());
  EXPECT_EQ(log.find("detected call already answered from its calendar reminder").size(), 1U);
  EXPECT_EQ(rig.all<event::ReminderShown>().size(), 1U) << "never reminded twice";
}

// A Zoom call during a calendar meeting on Zoom is offered under the event's title with its
// attendees; the reminder of an event that started ten minutes ago is over by then.
TEST(MeetingWatcher, AnOfferedCallCarriesItsCalendarEventsTitleAndAttendees) {
  app_settings::AppSettings settings;
  settings.meetings.calendar.connected = true;
  publish(settings);
  Rig rig;
  {
    std::lock_guard lock(calendar_script().mutex);
    calendar_script().events = zoom_event_json(rig.wall->load() - 600'000);
  }
  rig.audio.set_recording({{100, "zoom"}});
  rig.start();
  for (int i = 0; i < 20 && rig.all<event::CallOffer>().empty(); ++i) rig.turn();
  ASSERT_EQ(rig.all<event::CallOffer>().size(), 1U);
  const auto offer = rig.all<event::CallOffer>()[0];
  EXPECT_EQ(offer.call.title, "Weekly");
  EXPECT_TRUE(offer.call.own_title);
  EXPECT_EQ(offer.attendees, std::vector<std::string>{"Ann"});
  EXPECT_TRUE(rig.all<event::ReminderShown>().empty());
}

TEST(MeetingWatcher, FailingCalendarIsReportedOncePerRun) {
  app_settings::AppSettings settings;
  settings.meetings.calendar.connected = true;
  publish(settings);
  base::log::Capture log;
  {
    std::lock_guard lock(calendar_script().mutex);
    calendar_script().events.reset();
  }
  Rig rig;
  rig.start();
  for (int i = 0; i < 3; ++i) rig.turn(seconds(60));
  EXPECT_EQ(log.find("could not read calendar meetings").size(), 1U);
  {
    std::lock_guard lock(calendar_script().mutex);
    calendar_script().events = "[]";
    calendar_script().count += 1;  // a change is read at once
  }
  rig.turn();
  {
    std::lock_guard lock(calendar_script().mutex);
    calendar_script().events.reset();
    calendar_script().count += 1;
  }
  rig.turn();
  rig.turn(seconds(60));
  EXPECT_EQ(log.find("could not read calendar meetings").size(), 2U);
}

TEST(MeetingWatcher, PendingFinalsOneJobWithTheIdsInOrder) {
  publish({});
  support::TempDir data;
  for (const char* id : {"b", "a", "c"}) std::filesystem::create_directories(data / "meetings" / id);
  support::write_file(data / "meetings" / "b" / "final.pending", "");
  support::write_file(data / "meetings" / "a" / "final.pending", "");
  struct Seen {
    std::mutex mutex;
    std::vector<std::vector<std::string>> jobs;
    std::vector<std::string> threads;
  };
  for (const bool any : {true, false}) {
    auto seen = std::make_shared<Seen>();
    Rig rig;
    const auto folder = any ? data / "meetings" : data / "none";
    rig.services.pending_finals = [folder] { return pending_meeting_ids_in(folder); };
    rig.services.pending_finals_job = [seen](base::Sender<WatcherEvent>, std::vector<std::string> ids) {
      std::lock_guard lock(seen->mutex);
      seen->jobs.push_back(std::move(ids));
      seen->threads.emplace_back(base::current_thread_name());
    };
    rig.start();
    for (int i = 0; i < 58; ++i) rig.turn();
    {
      std::lock_guard lock(seen->mutex);
      EXPECT_TRUE(seen->jobs.empty()) << "not before the scheduler or 30 s";
    }
    for (int i = 0; i < 4; ++i) rig.turn();
    if (any) {
      ASSERT_TRUE(support::eventually([&] {
        std::lock_guard lock(seen->mutex);
        return !seen->jobs.empty();
      }));
    }
    for (int i = 0; i < 4; ++i) rig.turn();
    std::lock_guard lock(seen->mutex);
    if (!any) {
      EXPECT_TRUE(seen->jobs.empty());
      continue;
    }
    ASSERT_EQ(seen->jobs.size(), 1U);
    EXPECT_EQ(seen->jobs[0], (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(seen->threads[0], "meeting-pending-finals");
  }
}

}  // namespace
}  // namespace tavrin::meeting::watcher

namespace tavrin::meeting::watcher {
namespace {

std::string ics(const std::string& uid, std::int64_t start_s) {
  const auto stamp = [](std::int64_t s) {
    const auto t = static_cast<std::time_t>(s);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return std::string(text);
  };
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:" +
         stamp(start_s) + "\r\nDTSTART:" + stamp(start_s) + "\r\nDTEND:" + stamp(start_s + 1800) +
         "\r\nSUMMARY:Weekly\r\nLOCATION:https://zoom.us/j/123\r\nATTENDEE;CN=Ann:mailto:ann@example.com\r\n"
         "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

TEST(MeetingWatcher, RemindersFromCalendarFiles) {
  support::TempDir data;
  support::ScopedEnv env("TAVRIN_APPLICATION_SUPPORT_DIR", data.path().string());
  const auto folder = data / "calendars";
  std::filesystem::create_directories(folder);
  const std::int64_t now_s = std::time(nullptr);
  support::write_file(folder / "work.ics", ics("standup", now_s + 90));
  support::write_file(folder / "broken.ics", "BEGIN:nothing useful");
  app_settings::AppSettings settings;
  settings.meetings.calendar.connected = true;
  settings.meetings.calendar.lead_minutes = 2;
  publish(settings);
  base::log::Capture log;
  Rig rig;
  rig.wall->store(now_s * 1000);
  rig.services.bridge = &calendar::native_bridge();
  rig.start();
  const auto shown = rig.all<event::ReminderShown>();
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].reminder.key(), "standup@" + std::to_string((now_s + 90) * 1000));
  EXPECT_EQ(log.find("could not read a calendar file").size(), 1U);

  // No access: reported once, and again only after a read that worked.
  std::filesystem::remove_all(folder);
  for (int i = 0; i < 3; ++i) rig.turn(seconds(60));
  EXPECT_EQ(log.find("could not read calendar meetings").size(), 1U);
  std::filesystem::create_directories(folder);
  rig.turn(seconds(60));
  std::filesystem::remove_all(folder);
  rig.turn(seconds(60));
  EXPECT_EQ(log.find("could not read calendar meetings").size(), 2U);
  EXPECT_EQ(log.find("could not read a calendar file").size(), 1U);
}

}  // namespace
}  // namespace tavrin::meeting::watcher

namespace tavrin::meeting::watcher {
namespace {

TEST(MeetingWatcher, RecorderCrashAndFailureAreReported) {
  publish({});
  {
    Rig rig;
    rig.services.record = [](const MeetingStartRequest&, StopFlag, base::Sender<RecorderEvent>)
        -> base::Result<MeetingManifest> { throw std::runtime_error("recorder bug"); };
    (void)rig.requests.send(RecordRequest{std::string("Crash")});
    rig.start();
    // The recorder thread runs on its own time: turns go on until its end has been seen.
    ASSERT_TRUE(support::eventually([&] {
      rig.turn();
      return !rig.all<event::MeetingFailed>().empty();
    }));
    const auto failed = rig.all<event::MeetingFailed>();
    ASSERT_EQ(failed.size(), 1U);
    EXPECT_EQ(failed[0].title, "Crash");
    EXPECT_EQ(failed[0].message, "The meeting recorder crashed.");
    // Detection goes on.
    rig.audio.set_recording({{100, "zoom"}});
    for (int i = 0; i < 6; ++i) rig.turn();
    EXPECT_EQ(rig.all<event::CallOffer>().size(), 1U);
  }
  // A recording that fails while the app shuts down stops the watcher with its error, which the
  // thread body reports as a failed meeting.
  support::UiLanguageGuard language;
  auto [events_tx, events] = base::unbounded_channel<WatcherEvent>();
  auto [commands, commands_rx] = base::channel<WatcherCommand>(4);
  auto [requests, requests_rx] = base::channel<WatcherRequest>(4);
  Rig parts;
  parts.services.clock = base::shared_steady_clock();
  parts.services.record = [](const MeetingStartRequest&, StopFlag stop, base::Sender<RecorderEvent>)
      -> base::Result<MeetingManifest> {
    while (!stop->load()) std::this_thread::sleep_for(milliseconds(2));
    return std::unexpected(base::Report("the disk is gone"));
  };
  (void)requests.send(RecordRequest{std::nullopt});
  auto stop = std::make_shared<std::atomic<bool>>(false);
  base::log::Capture log;
  auto thread = start(stop, std::move(events_tx), std::move(commands_rx), std::move(requests_rx), parts.services);
  ASSERT_TRUE(support::eventually([&] { return !log.find("meeting watcher started").empty(); }));
  std::optional<event::MeetingStarting> starting;
  for (auto e = events.recv_timeout(seconds(30)); e; e = events.recv_timeout(seconds(30))) {
    if (std::holds_alternative<event::MeetingStarting>(*e)) break;
  }
  stop->store(true);
  thread.join();
  std::vector<event::MeetingFailed> failed;
  while (auto e = events.try_recv())
    if (auto* f = std::get_if<event::MeetingFailed>(&*e)) failed.push_back(*f);
  ASSERT_EQ(failed.size(), 1U);
  EXPECT_EQ(failed[0].title, "Meeting detection stopped");
  EXPECT_EQ(failed[0].message, "the disk is gone");
  EXPECT_EQ(log.find("meeting controller stopped").size(), 1U);
}

}  // namespace
}  // namespace tavrin::meeting::watcher

namespace tavrin::meeting::watcher {
namespace {

// "meeting-pending-finals" over three pending meetings, each finished by a scripted finish.
class PendingFinalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_settings::AppSettings settings;
    settings.meetings.summaries = app_settings::MeetingSummaries::tavrin;
    publish(settings);
    for (const char* id : {"a", "b", "c"}) {
      std::filesystem::create_directories(dir_ / id);
      support::write_file(dir_ / id / "final.pending", "");
    }
  }
  void TearDown() override {
    desktop::process_exit::EXITING = false;
    publish({});
  }
  support::TempDir dir_;
  const std::vector<std::string> ids_{"a", "b", "c"};
  support::UiLanguageGuard language_;
};

TEST_F(PendingFinalsTest, AQuitAfterTheFirstLeavesTheRestPending) {
  auto [events, received] = base::channel<WatcherEvent>(32);
  const auto folder = dir_.path();
  pending_finals_job(
      std::move(events), ids_,
      [folder](const std::string& id) -> base::Result<std::optional<MeetingManifest>> {
        std::filesystem::remove(folder / id / "final.pending");
        desktop::process_exit::EXITING = true;  // the app quits while the first is finished
        MeetingManifest manifest;
        manifest.id = id;
        return manifest;
      },
      [](const std::string&, base::Sender<WatcherEvent>) { return true; });
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a" / "final.pending"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "b" / "final.pending"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "c" / "final.pending"));
}

TEST_F(PendingFinalsTest, FailuresAreSkippedAndANotesWorkerThatCannotStartIsReported) {
  base::log::Capture log;
  auto [events, received] = base::channel<WatcherEvent>(32);
  pending_finals_job(
      std::move(events), ids_,
      [](const std::string& id) -> base::Result<std::optional<MeetingManifest>> {
        if (id == "a") return std::unexpected(base::Report("the recording is damaged"));
        if (id == "b") return std::optional<MeetingManifest>();
        MeetingManifest manifest;
        manifest.id = id;
        return manifest;
      },
      [](const std::string&, base::Sender<WatcherEvent>) { return false; });
  const auto warned = log.find("could not finish a pending meeting transcript");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("meeting_id"), "a");
  ASSERT_EQ(log.find("finished a pending meeting transcript").size(), 1u);
  EXPECT_EQ(received.try_recv(), WatcherEvent{event::NotesUnavailable{"c"}});
  EXPECT_FALSE(received.try_recv());
}

// The body of "tavrin-meetings" around the watcher.
TEST(MeetingWorker, AWatcherThatFailsIsReportedOnceToTheMainWindow) {
  publish({});
  support::UiLanguageGuard language;
  base::log::Capture log;
  auto [events_tx, events] = base::channel<WatcherEvent>(32);
  auto [commands, commands_rx] = base::channel<WatcherCommand>(8);
  auto [requests, requests_rx] = base::channel<WatcherRequest>(8);
  Rig parts;
  parts.services.clock = base::shared_steady_clock();
  // The watcher fails when the recording it waits for at shutdown fails.
  parts.services.record = [](const MeetingStartRequest&, StopFlag stop, base::Sender<RecorderEvent>)
      -> base::Result<MeetingManifest> {
    while (!stop->load()) std::this_thread::sleep_for(milliseconds(2));
    return std::unexpected(base::Report("the call detector could not start"));
  };
  (void)requests.send(RecordRequest{std::nullopt});
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::vector<WatcherEvent> seen;
  std::thread worker([&, events_tx = std::move(events_tx), commands_rx = std::move(commands_rx),
                      requests_rx = std::move(requests_rx)]() mutable {
    run_thread(stop, std::move(events_tx), std::move(commands_rx), std::move(requests_rx), parts.services);
  });
  for (auto e = events.recv_timeout(seconds(30)); e; e = events.recv_timeout(seconds(30))) {
    if (std::holds_alternative<event::MeetingStarting>(*e)) break;
  }
  stop->store(true);
  while (auto e = events.recv_timeout(seconds(30))) seen.push_back(std::move(*e));
  worker.join();
  ASSERT_EQ(log.find("meeting controller stopped").size(), 1u);
  const WatcherEvent failed{event::MeetingFailed{"Meeting detection stopped", "the call detector could not start"}};
  EXPECT_EQ(std::count(seen.begin(), seen.end(), failed), 1);
  EXPECT_EQ(events.try_recv().error(), base::TryRecvError::disconnected);
}

TEST(MeetingWorker, TheIdleWatcherEndsWithTheStopFlag) {
  publish({});
  auto [events_tx, events] = base::channel<WatcherEvent>(32);
  auto [commands, commands_rx] = base::channel<WatcherCommand>(8);
  auto [requests, requests_rx] = base::channel<WatcherRequest>(8);
  Rig parts;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread worker([&, events_tx = std::move(events_tx), commands_rx = std::move(commands_rx),
                      requests_rx = std::move(requests_rx)]() mutable {
    run_thread(stop, std::move(events_tx), std::move(commands_rx), std::move(requests_rx), parts.services);
  });
  ASSERT_TRUE(parts.clock->wait_for_waiters(1));
  stop->store(true);
  parts.clock->advance(seconds(1));
  worker.join();
  EXPECT_EQ(events.try_recv().error(), base::TryRecvError::disconnected);
}

}  // namespace
}  // namespace tavrin::meeting::watcher

namespace tavrin::meeting::watcher {
namespace {

// 20 ms of a constant at 16 kHz every poll step.
struct SteadyTone final : capture::Source {
  float value;
  explicit SteadyTone(float v) : value(v) {}
  std::string_view backend() const override { return "steady tone"; }
  std::optional<std::string> run(const capture::CaptureOutput& output) override {
    std::this_thread::sleep_for(milliseconds(20));
    capture::send_chunk(output, capture::RATE, std::vector<float>(320, value));
    return std::nullopt;
  }
};

// The store's start and the recording run behind the watcher, on scripted sources.
struct StoreRecording {
  support::TempDir temp;
  std::function<base::Result<void>()> publish = []() -> base::Result<void> { return {}; };
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::optional<std::string>>> call_apps =
      std::make_shared<std::vector<std::optional<std::string>>>();

  Recorder recorder() {
    const auto meetings = temp / "meetings";
    auto environment = [meetings] {
      RecordingEnvironment env;
      env.meetings = [meetings]() -> base::Result<std::filesystem::path> { return meetings; };
      env.language = [] { return std::string("en"); };
      env.check_language = [](const std::string&) -> base::Result<void> { return {}; };
      env.signed_in = [] { return true; };
      env.not_signed_in = [] { return base::Report("sign in"); };
      env.capture_permission = []() -> base::Result<void> { return {}; };
      env.free_space = [](const std::filesystem::path&) { return std::optional<std::uint64_t>(10'000'000'000); };
      env.now_ms = [] { return std::uint64_t{1767621900000}; };
      env.pid = 7;
      env.live_chapters = [] { return false; };
      env.live_off = [](bool) { return true; };
      return env;
    };
    auto hooks = [this] {
      RunHooks h;
      h.open_system = [](const capture::CaptureOutput&) -> base::Result<capture::SourcePtr> {
        return std::make_unique<SteadyTone>(0.25f);
      };
      h.open_microphone = [mutex = mutex, apps = call_apps](const std::optional<std::string>& call_app)
          -> base::Result<capture::SourcePtr> {
        std::lock_guard lock(*mutex);
        apps->push_back(call_app);
        return std::make_unique<SteadyTone>(-0.5f);
      };
      h.publish = [publish = publish](const std::filesystem::path&, MeetingManifest&, const std::string&,
                                      const PreviewResult&) { return publish(); };
      h.free_space = [](const std::filesystem::path&) { return std::optional<std::uint64_t>(10'000'000'000); };
      return h;
    };
    return meeting_recorder(environment, hooks);
  }
  std::filesystem::path folder() const { return temp / "meetings" / "1767621900000-7"; }
};

TEST(MeetingRecorder, ARecordRequestRecordsBothTracksUntilTheStop) {
  for (const bool published : {true, false}) {
    SCOPED_TRACE(published ? "with the final transcript" : "without it");
    publish({});
    StoreRecording store;
    if (!published) store.publish = []() -> base::Result<void> { return std::unexpected(base::Report("no speech service")); };
    Rig rig;
    rig.services.record = store.recorder();
    rig.audio.set_recording({{100, "zoom"}});
    (void)rig.requests.send(RecordRequest{std::string("Standup")});
    testing::internal::CaptureStdout();
    rig.start();
    ASSERT_TRUE(support::eventually([&] {
      rig.turn();
      return !rig.all<event::MeetingRecording>().empty();
    }));
    const auto recording = rig.all<event::MeetingRecording>();
    EXPECT_EQ(recording[0].meeting_id, "1767621900000-7");
    EXPECT_EQ(recording[0].title, "Standup");
    EXPECT_EQ(read_manifest(store.folder()).value().status, MeetingStatus::recording);
    // The recorder holds the meeting's lock while it records.
    auto probe = try_lock_meeting(store.folder());
    ASSERT_TRUE(probe);
    EXPECT_FALSE(probe->has_value());
    std::this_thread::sleep_for(milliseconds(300));

    (void)rig.requests.send(StopRequest{});
    ASSERT_TRUE(support::eventually([&] {
      rig.turn();
      return !rig.all<event::MeetingFinished>().empty() || !rig.all<event::MeetingFailed>().empty();
    }));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Recording 'Standup' (Ctrl-C to stop)"), std::string::npos) << out;
    EXPECT_EQ(rig.all<event::Stopping>().size(), 1U);
    const auto manifest = read_manifest(store.folder()).value();
    if (published) {
      const auto finished = rig.all<event::MeetingFinished>();
      ASSERT_EQ(finished.size(), 1U);
      EXPECT_EQ(finished[0].manifest.id, "1767621900000-7");
      EXPECT_EQ(manifest.status, MeetingStatus::complete);
    } else {
      const auto failed = rig.all<event::MeetingFailed>();
      ASSERT_EQ(failed.size(), 1U);
      EXPECT_EQ(failed[0].title, "Standup");
      EXPECT_EQ(failed[0].message, "no speech service");
      // The audio was saved; only the transcript failed.
      EXPECT_TRUE(failed[0].recorded);
      EXPECT_EQ(manifest.status, MeetingStatus::failed);
      EXPECT_EQ(manifest.error, "no speech service");
    }
    // Both tracks hold what the sources sent, about as long as the recording ran.
    EXPECT_GT(manifest.system.samples, 3000U);
    EXPECT_GT(manifest.microphone.samples, 3000U);
    EXPECT_TRUE(std::filesystem::exists(store.folder() / "system.wav"));
    EXPECT_TRUE(std::filesystem::exists(store.folder() / "microphone.wav"));
    EXPECT_TRUE(manifest.ended_at_ms.has_value());
    // The microphone follows the input of the call app the manual recording found.
    std::lock_guard lock(*store.mutex);
    ASSERT_FALSE(store.call_apps->empty());
    EXPECT_EQ(store.call_apps->front(), std::optional<std::string>("us.zoom.xos"));
    // After the recording the lock is free again.
    auto after = try_lock_meeting(store.folder());
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->has_value());
  }
}

}  // namespace
}  // namespace tavrin::meeting::watcher

namespace tavrin::meeting::watcher {
namespace {

TEST(MeetingWatcher, TheFrontWindowIsTheBrowsersTabOnlyWhenItIsThatBrowsers) {
  struct Case {
    const char* name;
    std::optional<FrontWindow> window;
    std::optional<std::string> title;  // none: the read fails
  };
  const Case cases[] = {
      {"chrome in front", FrontWindow{"Google-chrome", "Meet - abc-defg-hij - Google Chrome"},
       "Meet - abc-defg-hij - Google Chrome"},
      {"another app in front", FrontWindow{"Gnome-terminal", "Meet - abc-defg-hij"}, std::nullopt},
      {"a window without a class", FrontWindow{std::nullopt, "Meet"}, std::nullopt},
      {"no window", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tab = tab_from_front_window("com.google.Chrome", c.window);
    ASSERT_EQ(tab.has_value(), c.title.has_value());
    if (!tab) continue;
    EXPECT_EQ(tab->title, c.title);
    EXPECT_FALSE(tab->url.has_value());
    // The tab reads as the browser's, so the call table's title rules apply to it.
    EXPECT_TRUE(context_is_from_browser(std::string("com.google.Chrome"), "chrome", *tab));
  }
}

}  // namespace
}  // namespace tavrin::meeting::watcher
