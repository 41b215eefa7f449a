// The meeting capsules headless: the names of offers, the dispatch of worker events onto two
// hostless overlay handles whose queued closures the tests run, the buttons' commands on a
// closable channel, the timers on a sleeper the tests release, and the in-call transcript read
// from a meeting folder the test grows.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "base/log.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/events.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/fixtures/test_tree.hpp"
#include "kivra_ui/meeting_capsules/meeting_capsules.hpp"
#include "kivra_ui/meeting_capsules/names.hpp"
#include "meeting/delta.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"
#include "vision/webcam.hpp"

namespace tavrin::kivra_ui::meeting_capsules {
namespace {

namespace ev = meeting::watcher::event;
namespace cmd = meeting::watcher::command;
using test_tree::find;
using test_tree::shows;
using kivra::el::El;
using meeting::watcher::CallApp;
using meeting::watcher::DetectedCall;
using namespace std::chrono_literals;

// The element keyed `key` in `root` that takes a press: the element itself or a descendant.
const El* pressable(const El& root, std::string_view key) {
  const El* keyed = find(root, key);
  if (!keyed) return nullptr;
  std::vector<const El*> todo{keyed};
  while (!todo.empty()) {
    const El* e = todo.back();
    todo.pop_back();
    if (e->handlers && e->handlers->on_press) return e;
    for (const auto& kid : e->kids) todo.push_back(&kid);
  }
  return nullptr;
}

// Presses the button keyed `key` as the capsule shows it (a recording shows its buttons while the
// pointer is over it); a content without that button takes nothing. Whether a button was pressed.
bool press(MeetingCapsuleState& state, std::string_view key, kivra::el::tx::Tx& tx) {
  const bool hovered = state.hovered;
  state.hovered = true;
  const El built = view(state, false, 1.0F);
  state.hovered = hovered;
  const El* button = pressable(built, key);
  if (!button) return false;
  kivra::states::States states(state);
  (*button->handlers->on_press)(states, tx);
  return true;
}

DetectedCall call(CallApp app, std::optional<std::string> bundle, std::optional<std::string> host = std::nullopt,
                  std::optional<std::string> application = std::nullopt) {
  DetectedCall c;
  c.id = "meeting-1";
  c.title = std::string(meeting::watcher::name(app));
  c.app = app;
  c.bundle_id = std::move(bundle);
  c.host = std::move(host);
  c.app_name = std::move(application);
  return c;
}

TEST(MeetingCapsuleNames, OfferTitlesAndProviders) {
  const support::UiLanguageGuard language;
  desktop::i18n::set_language("en");
  struct Case {
    DetectedCall call;
    bool more;
    std::string title;
    std::optional<MeetingProvider> provider;
  };
  DetectedCall own = call(CallApp::zoom, "us.zoom.xos");
  own.own_title = true;
  own.title = "Weekly sync";
  const Case cases[] = {
      {call(CallApp::zoom, "us.zoom.xos"), false, "Zoom call detected", MeetingProvider{"us.zoom.xos", "Zoom"}},
      {own, false, "Weekly sync", MeetingProvider{"us.zoom.xos", "Zoom"}},
      {call(CallApp::manual, std::nullopt), false, "Meeting call detected", std::nullopt},
      {call(CallApp::slack_huddle, "com.tinyspeck.slackmacgap"), false, "Slack huddle detected",
       MeetingProvider{"com.tinyspeck.slackmacgap", "Slack huddles"}},
      {call(CallApp::browser_call, "org.chromium.Chromium", "calls.example.org"), false, "Call on calls.example.org",
       MeetingProvider{"calls.example.org", "calls.example.org"}},
      {call(CallApp::browser_call, std::nullopt, std::nullopt, "Chromium"), false, "Call in Chromium", std::nullopt},
      {call(CallApp::browser_call, std::nullopt), false, "Call detected", std::nullopt},
      {call(CallApp::webex, std::nullopt, "acme.webex.com"), true, "Webex call detected",
       MeetingProvider{"acme.webex.com", "Webex"}},
      {call(CallApp::webex, std::nullopt, "acme.webex.com"), false, "Webex call detected",
       MeetingProvider{"acme.webex.com", "acme.webex.com"}},
      {call(CallApp::microsoft_teams, std::nullopt, "teams.live.com"), false, "Microsoft Teams call detected",
       MeetingProvider{"teams.live.com", "teams.live.com"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(offer_title(c.call), c.title);
    EXPECT_EQ(meeting_provider(c.call, c.more), c.provider);
  }
  desktop::i18n::set_language("et");
  EXPECT_EQ(offer_title(call(CallApp::manual, std::nullopt)).find("Koosolek"), 0u);
}

TEST(MeetingCapsuleLabels, CountdownsElapsedTimesAndSpeakers) {
  const support::UiLanguageGuard language;
  desktop::i18n::set_language("en");
  constexpr std::int64_t start = 1'000'000'000;
  EXPECT_EQ(reminder_status(start, start - 600'000), "Starts in 10 min");
  EXPECT_EQ(reminder_status(start, start - 30'000), "Starts in 1 min");
  EXPECT_EQ(reminder_status(start, start), "Starting now");
  EXPECT_EQ(reminder_status(start, start + 59'999), "Starting now");
  EXPECT_EQ(reminder_status(start, start + 61'000), "Started 1 min ago");
  EXPECT_EQ(elapsed_text(0s), "00:00");
  EXPECT_EQ(elapsed_text(59min + 59s), "59:59");
  EXPECT_EQ(elapsed_text(100min), "100:00");
  const auto entry = [](meeting::MeetingSource source, std::optional<std::string> speaker) {
    meeting::TranscriptEntry e;
    e.source = source;
    e.speaker = std::move(speaker);
    return e;
  };
  using meeting::MeetingSource;
  EXPECT_EQ(speaker_display_name(entry(MeetingSource::microphone, std::nullopt)), "Me");
  EXPECT_EQ(speaker_display_name(entry(MeetingSource::system, std::nullopt)), "Them");
  EXPECT_EQ(speaker_display_name(entry(MeetingSource::system, "SPEAKER_02")), "Speaker 3");
  EXPECT_EQ(speaker_display_name(entry(MeetingSource::system, "7")), "Speaker 8");
  EXPECT_EQ(speaker_display_name(entry(MeetingSource::system, "guest")), "Speaker guest");
  EXPECT_EQ(speaker_display_name(entry(MeetingSource::system, "SPEAKER_4294967295")), "Speaker 4294967296");
  EXPECT_EQ(speaker_display_name(entry(MeetingSource::system, "SPEAKER_4294967296")), "Speaker SPEAKER_4294967296");
}

TEST(MeetingCapsuleDrag, TheCornerFollowsTheCentreAfterTheDrag) {
  // From top right, 500 points left on a 1440-wide screen: the centre passes the middle.
  EXPECT_EQ(corner_after_drag(0, {320, 24}, -500, 0, 1440, 900), 1);
  EXPECT_EQ(corner_after_drag(0, {320, 24}, -100, 0, 1440, 900), 0);
  EXPECT_EQ(corner_after_drag(0, {320, 24}, 0, 500, 1440, 900), 2);
  EXPECT_EQ(corner_after_drag(3, {210, 32}, 900, -600, 1440, 900), 0);
  const auto top_right = placement_of(0, 0, 0);
  EXPECT_EQ(top_right.align, 2);
  EXPECT_FALSE(top_right.bottom);
  EXPECT_EQ(top_right.vertical, 40);
  EXPECT_EQ(top_right.horizontal, 12);
  const auto bottom_left = placement_of(3, 5, -4);
  EXPECT_EQ(bottom_left.align, 0);
  EXPECT_TRUE(bottom_left.bottom);
  EXPECT_EQ(bottom_left.vertical, 40);
  EXPECT_EQ(bottom_left.horizontal, 17);
}

TEST(MeetingCapsulePlacement, ThePanelKeepsClearOfTheMainWindow) {
  using kivra::platform::x11::Frame;
  // A 1280 × 800 screen beside another one, so that its own origin counts; the recording panel.
  const Frame screen{1920, 0, 1280, 800};
  struct Case {
    const char* name;
    std::uint8_t corner;
    std::optional<Frame> window;
    std::uint8_t shown_corner;
    Frame panel;
  };
  const Case cases[] = {
      {"hidden window", 0, std::nullopt, 0, {2548, 40, 640, 48}},
      {"window elsewhere", 0, Frame{1920, 300, 500, 300}, 0, {2548, 40, 640, 48}},
      {"window on another screen", 0, Frame{0, 0, 1920, 1080}, 0, {2548, 40, 640, 48}},
      {"window under the top right", 0, Frame{2600, 0, 600, 400}, 1, {1932, 40, 640, 48}},
      {"window under the top edge", 1, Frame{1920, 0, 1280, 300}, 3, {1932, 716, 640, 48}},
      {"window down the right side", 0, Frame{2600, 0, 600, 800}, 1, {1932, 40, 640, 48}},
      {"window over every corner", 0, Frame{1920, 0, 1280, 720}, 0, {2548, 728, 640, 48}},
      {"window over every corner and the bottom", 2, Frame{1920, 60, 1280, 740}, 2, {2548, 4, 640, 48}},
      {"window over the whole screen", 0, Frame{1920, 0, 1280, 800}, 0, {2548, 40, 640, 48}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Spot spot = clear_spot(c.corner, 640, 48, Surroundings{screen, c.window});
    EXPECT_EQ(spot.corner, c.shown_corner);
    // The frame the overlay host gives the panel for this placement.
    const kivra::overlay::placement::Layout layout{640, 48};
    const auto frame = kivra::platform::x11::resolve_frame(
        layout, kivra::overlay::placement::Placement{kivra::overlay::placement::Primary{}, spot.at},
        {kivra::platform::x11::ScreenInfo{0, screen, screen}}, std::nullopt, std::nullopt);
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, c.panel);
  }
}

// Sleeps that end only when the test lets them, recording what was asked.
struct Sleeper {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::chrono::milliseconds> asked;
  std::size_t allowed = 0;
  bool open = false;

  void sleep(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    const std::size_t mine = asked.size();
    asked.push_back(d);
    changed.notify_all();
    changed.wait(lock, [&] { return open || allowed > mine; });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return asked.size();
  }
  std::chrono::milliseconds at(std::size_t i) {
    std::lock_guard lock(mutex);
    return asked.at(i);
  }
  void release(std::size_t upto) {
    std::lock_guard lock(mutex);
    allowed = std::max(allowed, upto);
    changed.notify_all();
  }
  void release_all() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

class MeetingCapsulesTest : public ::testing::Test {
 protected:
  MeetingCapsulesTest() {
    desktop::i18n::set_language("en");
    auto [sender, receiver] = base::channel<meeting::CapsuleRequest>(16);
    commands_.emplace(std::move(receiver));
    auto meeting_links = std::make_shared<Links>();
    auto recording_links = std::make_shared<Links>();
    for (auto* links : {meeting_links.get(), recording_links.get()}) {
      links->commands = sender;
      links->more_call_apps = [] { return false; };
      links->low_disk_free_bytes = [this] { return low_disk_; };
      links->wall_ms = [this] { return wall_; };
      links->now = [this] { return now_; };
      links->provider_choice = [this](const std::string& key, const std::string& name,
                                      app_settings::MeetingPolicy policy) {
        choices_.push_back(app_settings::MeetingProviderChoice{key, name, policy});
      };
      links->corner_changed = [this](std::uint8_t corner) { corners_.push_back(corner); };
      links->reveal = [this](const std::filesystem::path& path) { revealed_.push_back(path); };
      links->screen = [] { return std::optional(std::pair{1440.0F, 900.0F}); };
    }
    Services services;
    services.settings = [this] { return settings_; };
    services.sleep = [sleeper = sleeper_](std::chrono::milliseconds d) { sleeper->sleep(d); };
    services.now = [this] { return now_; };
    services.wall_ms = [this] { return wall_; };
    services.preview = [this](const std::string&) { return preview_; };
    services.surroundings = [this] { return surroundings_; };
    services.meetings = meetings_;
    capsules_ = make_capsules(CapsuleOverlay{}, CapsuleOverlay{}, meeting_links, recording_links, std::move(services));
    meeting_.links = meeting_links;
    recording_.links = recording_links;
  }
  ~MeetingCapsulesTest() override {
    // The follower ends once nothing is followed; then every sleep may end.
    hide_recording(capsules_);
    sleeper_->release_all();
    // The timer threads end, and what they queued goes with the queues.
    EXPECT_TRUE(support::eventually([&] {
      capsules_.meeting.shared()->take();
      capsules_.recording.shared()->take();
      return capsules_.generation.use_count() == 1;
    }));
  }

  // Runs what the overlay's queue holds on its scene; the window requests come back.
  kivra::overlay::Requests turn(CapsuleOverlay& overlay, MeetingCapsuleState& state) {
    kivra::overlay::Requests requests = overlay.shared()->take();
    kivra::el::tx::Tx tx;
    for (auto& update : requests.queue) update(&state, tx);
    // What the closures asked of the panel (a hide) counts as this turn's.
    auto asked = overlay.shared()->take();
    if (asked.visible) requests.visible = asked.visible;
    if (asked.size) requests.size = asked.size;
    if (asked.placement) requests.placement = asked.placement;
    return requests;
  }
  kivra::overlay::Requests meeting_turn() { return turn(capsules_.meeting, meeting_); }
  kivra::overlay::Requests recording_turn() { return turn(capsules_.recording, recording_); }
  // Waits until a thread queued something on the overlay, then runs it.
  kivra::overlay::Requests await_turn(CapsuleOverlay& overlay, MeetingCapsuleState& state) {
    kivra::overlay::Requests requests;
    EXPECT_TRUE(support::eventually([&] {
      auto guard = overlay.shared()->requests_lock.lock();
      return !overlay.shared()->requests.queue.empty();
    }));
    return turn(overlay, state);
  }
  El meeting_view() { return view(meeting_, false, 2.0F); }
  std::vector<std::string> action_keys(const El& root) {
    std::vector<std::string> keys;
    if (const El* actions = find(root, "actions")) {
      for (const auto& kid : actions->kids) keys.push_back(kid.key_text.value_or(""));
    }
    return keys;
  }
  void press_meeting(std::string_view key) {
    kivra::el::tx::Tx tx;
    press(meeting_, key, tx);
  }
  std::vector<std::size_t> sent() {
    std::vector<std::size_t> kinds;
    while (auto command = commands_->try_recv()) kinds.push_back(command->index());
    return kinds;
  }
  static constexpr std::size_t kStart = 0, kDismissOffer = 2, kStop = 3, kRecordReminder = 6, kKeepRecording = 9,
                               kOfferTimedOut = 10;

  const support::UiLanguageGuard language_;
  support::TempDir temp_;
  std::filesystem::path meetings_ = temp_ / "meetings";
  std::shared_ptr<Sleeper> sleeper_ = std::make_shared<Sleeper>();
  CapsuleSettings settings_;
  std::uint64_t low_disk_ = 0;
  // The meeting's live preview; set before the recording starts, read by the follower.
  std::optional<meeting::stream::LiveLanguages> preview_;
  std::optional<Surroundings> surroundings_;
  std::int64_t wall_ = 1'800'000'000'000;
  Clock::time_point now_ = Clock::time_point(1000h);
  std::optional<base::Receiver<meeting::CapsuleRequest>> commands_;
  std::vector<app_settings::MeetingProviderChoice> choices_;
  std::vector<std::uint8_t> corners_;
  std::vector<std::filesystem::path> revealed_;
  MeetingCapsules capsules_;
  MeetingCapsuleState meeting_;
  MeetingCapsuleState recording_;
};

TEST_F(MeetingCapsulesTest, AnOfferShowsRecordsAndTimesOut) {
  const base::log::Capture log;
  on_event(capsules_, ev::CallOffer{call(CallApp::zoom, "us.zoom.xos"), {}});
  auto shown = meeting_turn();
  EXPECT_EQ(shown.visible, std::optional(true));
  EXPECT_EQ(shown.size, std::optional(std::pair{420.0F, 64.0F}));
  const auto logged = log.find("meeting recording offer shown");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].field("source"), "Zoom");
  EXPECT_EQ(logged[0].field("application"), "us.zoom.xos");
  El root = meeting_view();
  EXPECT_TRUE(shows(find(root, "title"), "Zoom call detected"));
  EXPECT_EQ(action_keys(root), (std::vector<std::string>{"offer-more", "not-now", "record"}));

  // Record starts the meeting and closes the capsule.
  press_meeting("record");
  EXPECT_EQ(sent(), std::vector<std::size_t>{kStart});
  EXPECT_FALSE(meeting_.capsule);
  EXPECT_EQ(meeting_turn().visible, std::optional(false));

  // The offer's timer, superseded by the next show, does nothing when it fires.
  on_event(capsules_, ev::CallOffer{call(CallApp::zoom, "us.zoom.xos"), {}});
  meeting_turn();
  ASSERT_TRUE(support::eventually([&] { return sleeper_->count() == 2; }));
  EXPECT_EQ(sleeper_->at(1), 20s);
  sleeper_->release(2);
  auto fired = await_turn(capsules_.meeting, meeting_);
  EXPECT_EQ(fired.visible, std::optional(false));
  EXPECT_FALSE(meeting_.capsule);
  EXPECT_EQ(log.find("meeting recording offer timed out").size(), 1u);
  EXPECT_EQ(sent(), std::vector<std::size_t>{kOfferTimedOut});
  EXPECT_EQ(log.find("meeting recording offer timed out")[0].field("source"), "Zoom");
}

TEST_F(MeetingCapsulesTest, APreviewOfferStartsNothingAndAClosedWorkerKeepsTheOffer) {
  DetectedCall preview = call(CallApp::zoom, "us.zoom.xos");
  preview.id = std::string(PREVIEW_OFFER_ID);
  on_event(capsules_, ev::CallOffer{preview, {}});
  meeting_turn();
  ASSERT_TRUE(support::eventually([&] { return sleeper_->count() == 1; }));
  press_meeting("record");
  EXPECT_EQ(sent(), std::vector<std::size_t>{kDismissOffer});
  // Shown again, it times out without a word to the worker.
  on_event(capsules_, ev::CallOffer{preview, {}});
  meeting_turn();
  ASSERT_TRUE(support::eventually([&] { return sleeper_->count() == 2; }));
  sleeper_->release(2);
  await_turn(capsules_.meeting, meeting_);
  EXPECT_FALSE(meeting_.capsule);
  EXPECT_TRUE(sent().empty());

  on_event(capsules_, ev::CallOffer{call(CallApp::zoom, "us.zoom.xos"), {}});
  meeting_turn();
  commands_.reset();  // the worker is gone
  press_meeting("record");
  EXPECT_TRUE(meeting_.capsule) << "a Record the worker never took leaves the offer up";
}

TEST_F(MeetingCapsulesTest, TheExpandedOfferChoosesAProvider) {
  const base::log::Capture log;
  on_event(capsules_, ev::CallOffer{call(CallApp::zoom, "us.zoom.xos"), {}});
  meeting_turn();
  press_meeting("offer-more");
  EXPECT_EQ(meeting_turn().size, std::optional(std::pair{560.0F, 64.0F}));
  El root = meeting_view();
  EXPECT_TRUE(shows(find(root, "title"), "Zoom"));
  EXPECT_TRUE(shows(find(root, "subtitle"), "Change anytime in Settings"));
  EXPECT_EQ(action_keys(root), (std::vector<std::string>{"offer-cancel", "never-offer", "always-record"}));
  press_meeting("always-record");
  ASSERT_EQ(choices_.size(), 1u);
  EXPECT_EQ(choices_[0], (app_settings::MeetingProviderChoice{"us.zoom.xos", "Zoom",
                                                              app_settings::MeetingPolicy::always_record}));
  EXPECT_EQ(log.find("meeting provider choice made from an offer").size(), 1u);
  EXPECT_EQ(sent(), std::vector<std::size_t>{kStart});

  // A browser call without a site has no "Always record"; an offer without a provider no "…".
  on_event(capsules_, ev::CallOffer{call(CallApp::browser_call, "org.chromium.Chromium"), {}});
  meeting_turn();
  press_meeting("offer-more");
  EXPECT_EQ(action_keys(meeting_view()), (std::vector<std::string>{"offer-cancel", "never-offer"}));
  on_event(capsules_, ev::CallOffer{call(CallApp::manual, std::nullopt), {}});
  meeting_turn();
  EXPECT_EQ(action_keys(meeting_view()), (std::vector<std::string>{"not-now", "record"}));
}

calendar::UpcomingMeeting reminder(std::int64_t start_ms, bool link) {
  calendar::UpcomingMeeting r;
  r.id = "event-1";
  r.title = "  Planning  ";
  r.start_ms = start_ms;
  r.end_ms = start_ms + 1'800'000;
  if (link) r.link = calendar::MeetingLink{"https://zoom.us/j/1", calendar::MeetingApp::zoom};
  return r;
}

TEST_F(MeetingCapsulesTest, RemindersCountDownStayTheirTimeAndHide) {
  on_event(capsules_, ev::ReminderShown{reminder(wall_ + 600'000, true), false});
  EXPECT_EQ(meeting_turn().size, std::optional(std::pair{520.0F, 64.0F}));
  El root = meeting_view();
  EXPECT_TRUE(shows(find(root, "title"), "Planning"));
  EXPECT_TRUE(shows(find(root, "subtitle"), "Starts in 10 min · Zoom"));
  EXPECT_EQ(action_keys(root), (std::vector<std::string>{"not-now", "join-record", "record"}));
  // The ticker and the timeout: 10 min and a minute more.
  ASSERT_TRUE(support::eventually([&] { return sleeper_->count() == 2; }));
  std::vector<std::chrono::milliseconds> asked{sleeper_->at(0), sleeper_->at(1)};
  std::ranges::sort(asked);
  EXPECT_EQ(asked, (std::vector<std::chrono::milliseconds>{5s, 660s}));

  // Its key hides it; another key does not.
  on_event(capsules_, ev::ReminderHidden{"event-1@1"});
  meeting_turn();
  EXPECT_TRUE(meeting_.capsule);
  on_event(capsules_, ev::ReminderHidden{reminder(wall_ + 600'000, true).key()});
  EXPECT_EQ(meeting_turn().visible, std::optional(false));
  EXPECT_FALSE(meeting_.capsule);

  // One that started 5 min ago stays 30 s; Join & record hides it even when the worker is gone.
  on_event(capsules_, ev::ReminderShown{reminder(wall_ - 300'000, true), false});
  meeting_turn();
  ASSERT_TRUE(support::eventually([&] { return sleeper_->count() == 4; }));
  asked = {sleeper_->at(2), sleeper_->at(3)};
  std::ranges::sort(asked);
  EXPECT_EQ(asked, (std::vector<std::chrono::milliseconds>{5s, 30s}));
  press_meeting("join-record");
  const auto command = commands_->try_recv();
  ASSERT_TRUE(command && command->index() == kRecordReminder);
  EXPECT_TRUE(std::get<cmd::RecordReminder>(*command).join_too);
  on_event(capsules_, ev::ReminderShown{reminder(wall_ + 60'000, false), true});
  meeting_turn();
  EXPECT_EQ(action_keys(meeting_view()), (std::vector<std::string>{"dont-record"}));
  commands_.reset();
  press_meeting("dont-record");
  EXPECT_FALSE(meeting_.capsule);
  // With the worker gone, Join & record still hides the reminder.
  on_event(capsules_, ev::ReminderShown{reminder(wall_ + 60'000, true), false});
  meeting_turn();
  ASSERT_TRUE(meeting_.capsule);
  press_meeting("join-record");
  EXPECT_FALSE(meeting_.capsule);
}

TEST_F(MeetingCapsulesTest, TheRecordingCapsuleFollowsTheTranscriptAndCopies) {
  settings_.corner = 7;  // counts as top right
  // The app registers every recording's preview; with the live transcript off both its tracks
  // are off, and the lines read still bring the copy buttons.
  settings_.live_transcript = false;
  preview_ = meeting::stream::LiveLanguages{};
  {
    // The copy mark is the process's: a repeat starts without the earlier run's.
    auto& delta = meeting::delta::shared_delta();
    std::lock_guard lock(delta.mutex);
    delta.state = {};
  }
  const std::string id = "20261221-capsule-copy";
  const auto folder = meetings_ / id;
  std::filesystem::create_directories(folder);
  support::write_file(folder / "manifest.json",
                      R"({"schema_version":1,"id":")" + id +
                          R"(","title":"T","status":"recording","created_at_ms":1,)"
                          R"("system":{"file":"system.wav","samples":0,"dropped_packets":0},)"
                          R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0}})");
  on_event(capsules_, ev::MeetingRecording{id, "Design review", false});
  auto shown = recording_turn();
  EXPECT_EQ(shown.visible, std::optional(true));
  ASSERT_TRUE(shown.placement);
  const auto& at = std::get<kivra::overlay::placement::Anchored>(*shown.placement);
  EXPECT_EQ(at.align, 2);
  EXPECT_FALSE(at.bottom);
  EXPECT_EQ(at.vertical, 40);
  EXPECT_EQ(recording_.corner, 0);
  El collapsed = view(recording_, false, 2.0F);
  EXPECT_TRUE(shows(find(collapsed, "subtitle"), "00:00"));
  EXPECT_EQ(find(collapsed, "pending"), nullptr);

  // Three turns in the rolling transcript: the follower's next read brings "+3".
  support::write_file(folder / "transcript.rolling.ndjson",
                      "{\"source\":\"microphone\",\"start_ms\":0,\"end_ms\":900,\"text\":\"Hello.\"}\n"
                      "{\"source\":\"system\",\"start_ms\":5000,\"end_ms\":6000,\"text\":\"Hi there.\"}\n"
                      "{\"source\":\"system\",\"start_ms\":9000,\"end_ms\":9500,\"text\":\"Next item.\","
                      "\"speaker\":\"SPEAKER_02\"}\n");
  ASSERT_TRUE(support::eventually([&] { return sleeper_->count() >= 1; }));
  EXPECT_EQ(sleeper_->at(0), 1s);
  sleeper_->release(1);
  await_turn(capsules_.recording, recording_);
  EXPECT_EQ(recording_.new_lines, 3u);
  EXPECT_EQ(recording_.lines.size(), 3u);
  EXPECT_TRUE(std::get<content::Recording>(*recording_.capsule).live);
  collapsed = view(recording_, false, 2.0F);
  ASSERT_NE(find(collapsed, "pending"), nullptr);
  EXPECT_TRUE(shows(find(collapsed, "pending"), "+3"));
  hide_recording(capsules_);  // no more reads while the copies are judged
  sleeper_->release_all();

  const std::string expected = meeting::delta::plain_text(recording_.lines).value();
  recording_.hovered = true;
  kivra::testing::Harness<MeetingCapsuleState> harness(
      recording_, [](MeetingCapsuleState& s) { return view(s, false, 1.0F); }, 640, 48);
  harness.advance(1.0 / 60);
  const auto label = [&](std::string_view key) {
    harness.runtime().request_rebuild();
    harness.advance(1.0 / 60);
    El root = view(harness.state(), false, 1.0F);
    std::vector<std::string> texts;
    if (const El* e = find(root, key)) test_tree::collect(*e, texts);
    return texts.empty() ? std::string() : texts.front();
  };
  EXPECT_EQ(label("copy-new"), "Copy new (3)");
  harness.click("copy-new");
  harness.advance(1.0 / 60);
  EXPECT_EQ(harness.clipboard_text(), expected);
  EXPECT_EQ(label("copy-new"), "Copied");
  now_ += 1600ms;
  EXPECT_EQ(label("copy-new"), "Copy new");

  // Nothing new: the warning, and the counters stay.
  {
    const base::log::Capture log;
    kivra::el::tx::Tx tx;
    copy_new_lines(harness.state(), id, harness.state().lines, tx);
    const auto warned = log.find("could not copy new meeting transcript turns");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].field("error"), "no new meeting transcript is available");
  }
  harness.click("copy-all");
  harness.advance(1.0 / 60);
  const std::string all = harness.clipboard_text().value_or("");
  for (const char* name : {"**Me**", "**Them**", "**Speaker 3**"}) EXPECT_NE(all.find(name), std::string::npos) << all;
  EXPECT_EQ(label("copy-all"), "Copied");

  // With a reader, two quick presses do one read.
  int reads = 0;
  harness.state().links->read_new_lines = [&](const std::string&) { ++reads; };
  kivra::el::tx::Tx tx;
  press(harness.state(), "copy-new", tx);
  press(harness.state(), "copy-new", tx);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(label("copy-new"), "Transcribing…");
  harness.state().links->read_new_lines = nullptr;
}

TEST_F(MeetingCapsulesTest, TheRecordingPillMovesOffTheMainWindowWhenItShowsAndBackWhenItHides) {
  using kivra::platform::x11::Frame;
  const Frame screen{0, 0, 1440, 900};
  const auto frame = [&](const kivra::overlay::Requests& asked) -> std::optional<Frame> {
    if (!asked.placement) return std::nullopt;
    return kivra::platform::x11::resolve_frame(
        kivra::overlay::placement::Layout{640, 48},
        kivra::overlay::placement::Placement{kivra::overlay::placement::Primary{}, *asked.placement},
        {kivra::platform::x11::ScreenInfo{0, screen, screen}}, std::nullopt, std::nullopt);
  };
  surroundings_ = Surroundings{screen, std::nullopt};
  on_event(capsules_, ev::MeetingRecording{"20261221-moves", "Standup", false});
  EXPECT_EQ(frame(recording_turn()), (Frame{788, 40, 640, 48}));
  // Nothing changed: the pill stays put.
  keep_clear(capsules_);
  EXPECT_FALSE(recording_turn().placement);
  // The window shows over the top right: the pill goes to the top left, and hugs its edge.
  surroundings_->window = Frame{700, 0, 740, 500};
  keep_clear(capsules_);
  EXPECT_EQ(frame(recording_turn()), (Frame{12, 40, 640, 48}));
  EXPECT_EQ(recording_.corner, 1);
  // Hidden again, the window leaves the pill its own corner.
  surroundings_->window.reset();
  keep_clear(capsules_);
  EXPECT_EQ(frame(recording_turn()), (Frame{788, 40, 640, 48}));
  EXPECT_EQ(recording_.corner, 0);
  // A pill no longer shown is left alone.
  hide_recording(capsules_);
  recording_turn();
  surroundings_->window = Frame{700, 0, 740, 500};
  keep_clear(capsules_);
  EXPECT_FALSE(recording_turn().placement);
}

TEST_F(MeetingCapsulesTest, AQuietRecordingShowsOpenAndStopAndTheLowDiskNotice) {
  on_event(capsules_, ev::MeetingRecording{"20261221-quiet", "Standup", false});
  recording_turn();
  recording_.hovered = true;
  EXPECT_EQ(action_keys(view(recording_, false, 1.0F)), (std::vector<std::string>{"open", "stop"}));
  low_disk_ = 400'000'000;
  now_ += 61s;
  EXPECT_TRUE(shows(find(view(recording_, false, 1.0F), "subtitle"), "01:01 · 400 MB left"));
  // The camera of an in-person meeting while a watch analyses its frames; low disk comes first.
  vision::webcam::set_status(vision::webcam::Running{});
  EXPECT_TRUE(shows(find(view(recording_, false, 1.0F), "subtitle"), "01:01 · 400 MB left"));
  low_disk_ = 0;
  EXPECT_TRUE(shows(find(view(recording_, false, 1.0F), "subtitle"), "01:01 · Camera on"));
  vision::webcam::set_status(vision::webcam::Failed{"webcam stream produced no frames"});
  EXPECT_TRUE(shows(find(view(recording_, false, 1.0F), "subtitle"), "01:01"));
  vision::webcam::set_status(vision::webcam::Idle{});
  EXPECT_TRUE(shows(find(view(recording_, false, 1.0F), "subtitle"), "01:01"));
  kivra::el::tx::Tx tx;
  press(recording_, "stop", tx);
  EXPECT_EQ(sent(), std::vector<std::size_t>{kStop});
  EXPECT_TRUE(recording_.capsule) << "the worker's next event hides it";
  on_event(capsules_, ev::MeetingFailed{"Standup", "no audio"});
  EXPECT_EQ(recording_turn().visible, std::optional(false));
  EXPECT_FALSE(recording_.capsule);
}

TEST_F(MeetingCapsulesTest, AnAutomaticStartWithoutTheIndicatorReplacesTheOffer) {
  settings_.show_recording_indicator = false;
  on_event(capsules_, ev::CallOffer{call(CallApp::zoom, "us.zoom.xos"), {}});
  meeting_turn();
  on_event(capsules_, ev::MeetingRecording{"20261221-auto", "Zoom meeting", true});
  EXPECT_FALSE(recording_turn().visible.value_or(false));
  meeting_turn();
  El root = meeting_view();
  EXPECT_TRUE(shows(find(root, "title"), "Recording automatically"));
  EXPECT_TRUE(shows(find(root, "subtitle"), "Zoom meeting"));
  ASSERT_TRUE(support::eventually([&] { return sleeper_->count() == 2; }));
  std::vector<std::chrono::milliseconds> asked{sleeper_->at(0), sleeper_->at(1)};
  std::ranges::sort(asked);
  EXPECT_EQ(asked, (std::vector<std::chrono::milliseconds>{10s, 20s}));
  // The offer's timer finds a newer show; the automatic start's clears the capsule.
  const base::log::Capture log;
  sleeper_->release(2);
  EXPECT_TRUE(support::eventually([&] {
    meeting_turn();
    return !meeting_.capsule;
  }));
  EXPECT_TRUE(support::eventually([&] {
    meeting_turn();
    return capsules_.generation.use_count() == 1;
  }));
  EXPECT_TRUE(log.find("meeting recording offer timed out").empty());
  EXPECT_FALSE(meeting_.capsule);
  EXPECT_TRUE(sent().empty());
}

TEST_F(MeetingCapsulesTest, DraggingTheRecordingCapsuleStoresANewCorner) {
  on_event(capsules_, ev::MeetingRecording{"20261221-drag", "Standup", false});
  recording_turn();
  const base::log::Capture log;
  kivra::el::tx::Tx tx;
  kivra::el::Drag drag;
  drag.phase = kivra::el::Drag::Up;
  drag.dx = -100;  // still the top-right quadrant
  on_moved(recording_, drag, tx);
  EXPECT_TRUE(corners_.empty());
  drag.phase = kivra::el::Drag::Move;
  drag.dx = -500;
  on_moved(recording_, drag, tx);
  const auto followed = recording_turn();
  ASSERT_TRUE(followed.placement);
  EXPECT_EQ(std::get<kivra::overlay::placement::Anchored>(*followed.placement).horizontal, 512);
  drag.phase = kivra::el::Drag::Up;
  on_moved(recording_, drag, tx);
  EXPECT_EQ(corners_, std::vector<std::uint8_t>{1});
  EXPECT_EQ(recording_.corner, 1);
  EXPECT_EQ(log.find("meeting capsule moved").size(), 1u);
}

TEST_F(MeetingCapsulesTest, TheFinishedMeetingAnnouncesItselfAndReveals) {
  meeting::MeetingManifest manifest;
  manifest.id = "20261221-done";
  manifest.title = "Design review";
  manifest.export_error = "disk full";
  on_event(capsules_, ev::MeetingFinished{manifest});
  EXPECT_EQ(meeting_turn().visible, std::optional(true));
  ASSERT_TRUE(support::eventually([&] { return sleeper_->count() == 1; }));
  EXPECT_EQ(sleeper_->at(0), 15s);
  El root = meeting_view();
  EXPECT_TRUE(shows(find(root, "title"), "Meeting transcript ready"));
  EXPECT_TRUE(shows(find(root, "subtitle"), "Markdown not saved: disk full"));
  EXPECT_EQ(action_keys(root), (std::vector<std::string>{"copy-transcript", "dismiss"}));
  // Its render fails (no such meeting on disk): the button keeps reading "Copy".
  {
    const base::log::Capture log;
    press_meeting("copy-transcript");
    EXPECT_EQ(log.find("could not copy meeting transcript").size(), 1u);
    EXPECT_FALSE(meeting_.copied_transcript);
  }
  // A newer manifest of the same meeting replaces it; another meeting's is dropped.
  manifest.export_path = (temp_ / "Design review.md").string();
  manifest.export_error.reset();
  meeting::MeetingManifest other = manifest;
  other.id = "20261221-other";
  other.export_path.reset();
  on_event(capsules_, ev::MeetingFinishedUpdate{other});
  on_event(capsules_, ev::MeetingFinishedUpdate{manifest});
  meeting_turn();
  root = meeting_view();
  EXPECT_TRUE(shows(find(root, "subtitle"), "Design review.md"));
  EXPECT_EQ(action_keys(root), (std::vector<std::string>{"copy-transcript", "reveal-transcript", "dismiss"}));
  // With its notes written it reads "Ready · {title}" over the summary's first paragraph.
  manifest.notes = meeting::notes::MeetingNotes{};
  manifest.notes->summary = "Budget agreed.\n\nDetails follow.";
  on_event(capsules_, ev::MeetingFinishedUpdate{manifest});
  meeting_turn();
  root = meeting_view();
  EXPECT_TRUE(shows(find(root, "title"), "Ready · Design review"));
  EXPECT_TRUE(shows(find(root, "subtitle"), "Budget agreed."));
  // A summary as the writers give it, under its heading and with marks: the first paragraph shows,
  // and a summary without one falls back to the export's name.
  for (const auto& [summary, shown] : std::vector<std::pair<std::string, std::string>>{
           {"## Summary\n\nThe **budget** was agreed.\n\n## Decisions\n\n- Hire two", "The budget was agreed."},
           {"## Summary\n- Hire two\n- Ship in May", "Design review.md"},
           {"\u2014\n\nLater paragraph.", "Later paragraph."}}) {
    manifest.notes->summary = summary;
    on_event(capsules_, ev::MeetingFinishedUpdate{manifest});
    meeting_turn();
    EXPECT_TRUE(shows(find(meeting_view(), "subtitle"), shown)) << summary;
  }
  // Its export on disk is what "Copy" puts on the clipboard; the button then reads "Copied".
  support::write_file(temp_ / "Design review.md", "# Design review\n");
  {
    kivra::el::tx::Tx tx;
    press(meeting_, "copy-transcript", tx);
    EXPECT_TRUE(tx.clipboard_write);
  }
  EXPECT_TRUE(meeting_.copied_transcript);
  EXPECT_TRUE(shows(find(meeting_view(), "copy-transcript"), "Copied"));
  press_meeting("reveal-transcript");
  EXPECT_EQ(revealed_, std::vector<std::filesystem::path>{temp_ / "Design review.md"});
  EXPECT_FALSE(meeting_.capsule);
}

// A meeting whose final transcript failed on a track is saved, but its transcript is not ready:
// the capsule says so in the warning colour, with the reason.
TEST_F(MeetingCapsulesTest, AFinishedMeetingWithAFailedTranscriptSaysItIsIncomplete) {
  meeting::MeetingManifest manifest;
  manifest.id = "20261221-failed";
  manifest.title = "Design review";
  manifest.incomplete = "Couldn't reach 127.0.0.1: the connection failed\nThe track is not 16 kHz.";
  on_event(capsules_, ev::MeetingFinished{manifest});
  EXPECT_EQ(meeting_turn().visible, std::optional(true));
  El root = meeting_view();
  EXPECT_TRUE(shows(find(root, "title"), "Meeting transcript incomplete"));
  EXPECT_TRUE(shows(find(root, "subtitle"), "Couldn't reach 127.0.0.1: the connection failed"));
  EXPECT_EQ(find(root, "dot")->visual.fill, kivra_theme_rozodedu::kit(false).warning.icon);
}

TEST_F(MeetingCapsulesTest, ALeftCallKeepsOrStopsTheRecording) {
  on_event(capsules_, ev::CallEnded{"Zoom", true});
  meeting_turn();
  El root = meeting_view();
  EXPECT_TRUE(shows(find(root, "title"), "Zoom left the call"));
  EXPECT_TRUE(shows(find(root, "subtitle"), "Tavrin stops recording in 30 s unless you keep recording."));
  press_meeting("keep-recording");
  EXPECT_EQ(sent(), std::vector<std::size_t>{kKeepRecording});
  EXPECT_FALSE(meeting_.capsule);
  EXPECT_EQ(sleeper_->count(), 0u) << "a left call has no timeout";
}

// Every button over every kind of content, on a capsule of its own whose worker takes or
// refuses commands: what it sends, whether the capsule clears (and the panel hides once), and
// the provider choice it reports.
TEST(MeetingCapsuleButtons, EachButtonSendsItsCommandAndClearsAsItsContentSays) {
  using Policy = app_settings::MeetingPolicy;
  constexpr std::size_t kStart = 0, kDismissOffer = 2, kStop = 3, kRecordReminder = 6, kJoinReminder = 7,
                        kDismissReminder = 8, kKeepRecording = 9;
  DetectedCall preview = call(CallApp::zoom, "us.zoom.xos");
  preview.id = std::string(PREVIEW_OFFER_ID);
  const MeetingCapsule preview_offer = content::Offer{preview};
  const MeetingCapsule offer = content::Offer{call(CallApp::zoom, "us.zoom.xos")};
  const MeetingCapsule upcoming = content::Reminder{reminder(1'800'000'000'000, true), false};
  // A reminder of a meeting that records by itself offers "Don't record" and "Join".
  const MeetingCapsule recorded = content::Reminder{reminder(1'800'000'000'000, true), true};
  const MeetingCapsule leaving = content::LeftCall{"Zoom", false};
  const MeetingCapsule stopping_soon = content::LeftCall{"Zoom", true};
  const MeetingCapsule automatic = content::RecordingAutomatically{"Zoom"};
  const MeetingCapsule recording = content::Recording{"m1", "Planning", {}, false, true};
  meeting::MeetingManifest unsaved;
  unsaved.id = "m2";
  const MeetingCapsule finished = content::Finished{std::make_shared<const meeting::MeetingManifest>(unsaved)};
  struct Case {
    const char* name;
    const MeetingCapsule* content;
    const char* key;
    bool refused;
    std::vector<std::size_t> sent;
    bool cleared;
    std::optional<Policy> choice;
  };
  const Case cases[] = {
      {"always-record on the preview", &preview_offer, "always-record", false, {kDismissOffer}, true, Policy::always_record},
      {"always-record on an offer", &offer, "always-record", false, {kStart}, true, Policy::always_record},
      {"always-record refused", &offer, "always-record", true, {}, false, Policy::always_record},
      {"record on the preview", &preview_offer, "record", false, {kDismissOffer}, true, std::nullopt},
      {"record on an offer", &offer, "record", false, {kStart}, true, std::nullopt},
      {"record refused", &offer, "record", true, {}, false, std::nullopt},
      {"never-offer", &offer, "never-offer", false, {kDismissOffer}, true, Policy::never_offer},
      {"not-now", &offer, "not-now", false, {kDismissOffer}, true, std::nullopt},
      {"not-now refused", &offer, "not-now", true, {}, true, std::nullopt},
      {"stop on an offer", &offer, "stop", false, {}, false, std::nullopt},
      {"join", &recorded, "join", false, {kJoinReminder}, true, std::nullopt},
      {"join-record", &upcoming, "join-record", false, {kRecordReminder}, true, std::nullopt},
      {"record a reminder", &upcoming, "record", false, {kRecordReminder}, true, std::nullopt},
      {"not-now on a reminder", &upcoming, "not-now", false, {kDismissReminder}, true, std::nullopt},
      {"dont-record", &recorded, "dont-record", false, {kDismissReminder}, true, std::nullopt},
      {"join refused", &recorded, "join", true, {}, true, std::nullopt},
      {"copy-all on a reminder", &upcoming, "copy-all", false, {}, false, std::nullopt},
      {"keep-recording", &leaving, "keep-recording", false, {}, true, std::nullopt},
      {"keep-recording, stopping soon", &stopping_soon, "keep-recording", false, {kKeepRecording}, true, std::nullopt},
      {"stop-meeting", &leaving, "stop-meeting", false, {kStop}, true, std::nullopt},
      {"stop-meeting refused", &leaving, "stop-meeting", true, {}, false, std::nullopt},
      {"stop an automatic recording", &automatic, "stop", false, {kStop}, true, std::nullopt},
      {"stop a recording", &recording, "stop", false, {kStop}, false, std::nullopt},
      {"open on a left call", &leaving, "open", false, {}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [sender, receiver] = base::channel<meeting::CapsuleRequest>(4);
    auto links = std::make_shared<Links>();
    if (!c.refused) links->commands = sender;
    int hides = 0;
    std::vector<app_settings::MeetingPolicy> choices;
    std::vector<std::string> opened;
    links->hide = [&] { ++hides; };
    links->more_call_apps = [] { return false; };
    links->open_meeting = [&](const std::string& id) { opened.push_back(id); };
    links->provider_choice = [&](const std::string&, const std::string&, Policy policy) { choices.push_back(policy); };
    MeetingCapsuleState state;
    state.links = links;
    state.capsule = *c.content;
    // The standing choices are the expanded offer's buttons.
    const std::string_view key = c.key;
    state.offer_expanded = key == "always-record" || key == "never-offer";
    kivra::el::tx::Tx tx;
    press(state, c.key, tx);
    std::vector<std::size_t> sent;
    while (auto command = receiver.try_recv()) sent.push_back(command->index());
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(!state.capsule.has_value(), c.cleared);
    EXPECT_EQ(hides, c.cleared ? 1 : 0) << "each clear hides the panel once";
    EXPECT_EQ(choices, c.choice ? std::vector<Policy>{*c.choice} : std::vector<Policy>{});
    EXPECT_TRUE(opened.empty());
  }
  // A meeting saved without a file shows no "Reveal"; its handler, pressed on a tree built before,
  // only clears.
  {
    auto links = std::make_shared<Links>();
    int hides = 0;
    std::vector<std::filesystem::path> revealed;
    links->hide = [&] { ++hides; };
    links->reveal = [&](const std::filesystem::path& path) { revealed.push_back(path); };
    MeetingCapsuleState state;
    state.links = links;
    state.capsule = finished;
    kivra::el::tx::Tx tx;
    EXPECT_FALSE(press(state, "reveal-transcript", tx));
    reveal_transcript_press(state, tx);
    EXPECT_FALSE(state.capsule);
    EXPECT_EQ(hides, 1);
    EXPECT_TRUE(revealed.empty());
  }
  // "open" reaches the main window only from a recording; "offer-more" and "offer-cancel"
  // widen and narrow the offer.
  auto links = std::make_shared<Links>();
  std::vector<std::string> opened;
  std::vector<float> widths;
  links->open_meeting = [&](const std::string& id) { opened.push_back(id); };
  links->resize = [&](float width) { widths.push_back(width); };
  MeetingCapsuleState state;
  state.links = links;
  state.capsule = recording;
  kivra::el::tx::Tx tx;
  press(state, "open", tx);
  EXPECT_EQ(opened, std::vector<std::string>{"m1"});
  state.capsule = offer;
  press(state, "offer-more", tx);
  EXPECT_TRUE(state.offer_expanded);
  press(state, "offer-cancel", tx);
  EXPECT_FALSE(state.offer_expanded);
  EXPECT_EQ(widths, (std::vector<float>{560, 420}));
}

// "Copy new" of a recording: nothing while a provider's copy runs; with a provider it is asked
// for the meeting's lines; without, the held lines' new turns are copied. "Copy all" with no
// lines changes nothing.
TEST(MeetingCapsuleButtons, CopyNewAsksTheProviderOrCopiesTheNewTurnsAndCopyAllNeedsLines) {
  const Clock::time_point now = Clock::time_point(1000h);
  auto links = std::make_shared<Links>();
  links->now = [now] { return now; };
  std::vector<std::string> asked;
  links->read_new_lines = [&](const std::string& id) { asked.push_back(id); };
  MeetingCapsuleState state;
  state.links = links;
  state.capsule = content::Recording{"m-copy", "Planning", {}, false, true};
  kivra::el::tx::Tx tx;
  press(state, "copy-new", tx);
  press(state, "copy-new", tx);
  EXPECT_EQ(asked, std::vector<std::string>{"m-copy"}) << "a second press while the copy runs does nothing";
  EXPECT_TRUE(state.copying_new);

  links->read_new_lines = nullptr;
  state.copying_new = false;
  state.lines = {meeting::TranscriptEntry{}};
  state.lines[0].text = "Hello there";
  state.new_lines = 1;
  state.copied_all = true;
  kivra::el::tx::Tx copy;
  press(state, "copy-new", copy);
  EXPECT_TRUE(copy.clipboard_write);
  EXPECT_EQ(state.new_lines, 0u);
  EXPECT_FALSE(state.copied_all);
  EXPECT_EQ(state.copied_at, now);

  state.lines.clear();
  state.copied_at.reset();
  kivra::el::tx::Tx none;
  EXPECT_FALSE(press(state, "copy-all", none)) << "the button is disabled";
  copy_all_press(state, none);
  EXPECT_FALSE(none.clipboard_write);
  EXPECT_FALSE(state.copied_all);
  EXPECT_FALSE(state.copied_at);
}

}  // namespace
}  // namespace tavrin::kivra_ui::meeting_capsules
