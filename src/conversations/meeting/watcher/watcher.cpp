#include "meeting/watcher/watcher.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "app_settings/apply.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "desktop/process_exit.hpp"
#include "dictation/context.hpp"
#include "labs/labs.hpp"
#include "meeting/detection/detector.hpp"
#include "meeting/os/system_tap.hpp"
#include "meeting/watcher/describe.hpp"
#include "microphone_activity/names.hpp"

namespace tavrin::meeting::watcher {

namespace {

using Instant = base::Clock::time_point;
using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;
using microphone_activity::MicrophoneUser;

constexpr std::string_view kTarget = "tavrin::meeting::watcher";
constexpr std::size_t kPerTurn = 8;
constexpr auto kTurn = milliseconds(500);
constexpr auto kTurnAfterFailure = seconds(2);
// How long the pending final transcripts wait at start for the cloud scheduler.
constexpr auto kSchedulerWait = seconds(30);

long whole_seconds(Instant from, Instant to) { return static_cast<long>(duration_cast<seconds>(to - from).count()); }

std::optional<std::string> canonical(const MicrophoneUser& user) {
  return microphone_activity::canonical_app_id(user.bundle_id, user.name);
}

// --- Calendar providers ---------------------------------------------------------------------

struct Provider {
  std::string_view name;
  std::optional<std::string_view> bundle_id;  // the call app a recording watches
  std::vector<std::string> call_keys;
  std::optional<std::string_view> choice_key;
};

Provider provider_of(const calendar::UpcomingMeeting& reminder) {
  if (!reminder.link) return {"Meeting", std::nullopt, {}, std::nullopt};
  using calendar::MeetingApp;
  namespace h = calendar::link_hosts;
  switch (reminder.link->app) {
    case MeetingApp::zoom:
      return {"Zoom", "us.zoom.xos", {"us.zoom.xos", std::string(h::zoom), std::string(h::zoom_gov)}, "us.zoom.xos"};
    case MeetingApp::google_meet:
      return {"Google Meet", std::nullopt, {std::string(h::google_meet)}, h::google_meet};
    case MeetingApp::microsoft_teams:
      return {"Microsoft Teams",
              "com.microsoft.teams2",
              {"com.microsoft.teams2", std::string(h::teams_work), std::string(h::teams_cloud),
               std::string(h::teams_consumer)},
              "com.microsoft.teams2"};
    case MeetingApp::slack:
      return {"Slack",
              "com.tinyspeck.slackmacgap",
              {"com.tinyspeck.slackmacgap", std::string(h::slack_app)},
              "com.tinyspeck.slackmacgap"};
    case MeetingApp::webex: return {"Webex", std::nullopt, {std::string(h::webex)}, std::nullopt};
  }
  return {"Meeting", std::nullopt, {}, std::nullopt};
}

// --- Browser tabs ---------------------------------------------------------------------------

struct BrowserTabs {
  std::optional<TabContext> current;
  std::string current_browser;
  Instant current_at{};
  struct Pending {
    base::Receiver<TabRead> results;
    std::string browser;
    std::uint64_t generation;
  };
  std::optional<Pending> pending;
  std::optional<Instant> last_read_start;
  std::uint64_t generation = 0;
  std::optional<TabContext> remembered;
  std::string remembered_browser;
  Instant remembered_at{};

  void forget() {
    current.reset();
    remembered.reset();
    ++generation;
  }
};

TabContext remembered_tab(BrowserTabs& tabs, const MicrophoneUser& user, const TabContext& context, Instant now) {
  const auto id = canonical(user);
  if (microphone_activity::is_browser(id)) {
    if (context_is_from_browser(id, user.name, context) && context.url) {
      tabs.remembered = context;
      tabs.remembered_browser = *id;
      tabs.remembered_at = now;
      return context;
    }
    if (tabs.remembered && tabs.remembered_browser == *id && now - tabs.remembered_at <= seconds(60))
      return *tabs.remembered;
    return context;
  }
  tabs.remembered.reset();
  return context;
}

// --- The watcher ----------------------------------------------------------------------------

struct RunningMeeting {
  base::Receiver<RecorderEvent> events;
  std::string title;
  std::string app_name;
  std::optional<std::string> call_bundle_id;
  std::optional<Instant> stop_deadline;
  std::optional<Instant> released_since;
  std::optional<Instant> released_last;
  bool released_noticed = false;
  StopFlag stop;
  base::WatchedThread thread;
  // The recorder's result, once its thread has returned.
  std::shared_ptr<std::optional<base::Result<meeting::MeetingManifest>>> result;
  bool automatic = false;
  bool confirmed = false;
  bool transcribing = false;  // capture ended and the final transcript is being made
};

class Watcher {
 public:
  Watcher(StopFlag stop, base::Sender<WatcherEvent> events, base::Receiver<WatcherCommand> commands,
          base::Receiver<WatcherRequest> requests, Services services)
      : stop_(std::move(stop)),
        events_(std::move(events)),
        commands_(std::move(commands)),
        requests_(std::move(requests)),
        s_(std::move(services)) {}

  base::Result<void> run() {
    BASE_INFO(kTarget, "meeting watcher started");
    started_ = now();
    // Whatever a turn at rest reads rings the one bell; a system that cannot tell its
    // microphone users' changes is looked at every turn instead.
    const bool wakes = s_.wake && s_.audio != nullptr && s_.audio->ring_on_change(s_.wake);
    if (s_.wake) {
      commands_.hang(s_.wake);
      requests_.hang(s_.wake);
      app_settings::hang_change_bell(s_.wake);
      if (s_.ring_when_scheduler_ready) s_.ring_when_scheduler_ready(s_.wake);
    }
    while (!stop_->load()) {
      const bool failed = turn();
      if (stop_->load()) break;
      const auto wait = failed ? duration_cast<base::Clock::duration>(kTurnAfterFailure)
                               : duration_cast<base::Clock::duration>(kTurn);
      if (!s_.wake) {
        s_.clock->sleep_for(wait);
      } else if (const auto until = wakes && !failed ? rest_until() : std::nullopt) {
        (void)s_.wake->wait_until(*until, *s_.clock);
      } else {
        (void)s_.wake->wait_until(now() + wait, *s_.clock);
      }
    }
    return shutdown();
  }

 private:
  Instant now() const { return s_.clock->now(); }
  std::int64_t now_ms() const { return std::max<std::int64_t>(s_.wall_ms(), 0); }
  void send(WatcherEvent event) { (void)events_.send(std::move(event)); }
  std::int64_t lead_ms() const { return lead_time_ms(calendar::settings_snapshot().lead_minutes); }

  // Until when the next turn can wait for a ring, when nothing the turns follow moves by time
  // alone: for good, or until the pending final transcripts stop waiting for the scheduler.
  // None: the next turn is a timed one.
  std::optional<Instant> rest_until() const {
    // Detection runs while meetings are on; off, what it last left does not move.
    const bool detecting = app_settings::meetings_enabled();
    if (meeting_ || tabs_.pending || (detecting && (!detector_.idle() || browser_listening_)) || calendar_on_ ||
        reminders_.current)
      return std::nullopt;
    if (pending_done_ || !detecting) return Instant::max();
    if (!s_.ring_when_scheduler_ready) return std::nullopt;
    return started_ + kSchedulerWait;
  }

  // One turn; true when the microphone activity could not be read.
  bool turn() {
    const bool meetings_on = app_settings::meetings_enabled();
    std::vector<WatcherCommand> queued;
    for (std::size_t i = 0; i < kPerTurn; ++i) {
      auto request = requests_.try_recv();
      if (!request) break;
      if (auto* again = std::get_if<TranscribeAgainRequest>(&*request)) {
        transcribe_again(again->meeting_id);
        continue;
      }
      queued.push_back(to_command(std::move(*request)));
    }
    for (std::size_t i = 0; i < kPerTurn; ++i) {
      auto command = commands_.try_recv();
      if (!command) break;
      handle(std::move(*command), meetings_on);
    }
    for (auto& command : queued) handle(std::move(command), meetings_on);

    if (meeting_) running_meeting_step();
    calendar_step(meetings_on);
    pending_finals_step(meetings_on);

    if (meetings_on && !meeting_) return detection_turn();
    tabs_.forget();
    return false;
  }

  static WatcherCommand to_command(WatcherRequest request) {
    return std::visit(
        [](auto&& r) -> WatcherCommand {
          using R = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<R, RecordRequest>) {
            return command::Start{DetectedCall::manual(r.title)};
          } else if constexpr (std::is_same_v<R, RecordInPersonRequest>) {
            auto call = DetectedCall::manual(r.title);
            call.in_person = true;
            return command::Start{std::move(call)};
          } else if constexpr (std::is_same_v<R, StopRequest>) {
            return command::Stop{};
          } else if constexpr (std::is_same_v<R, WriteNotesRequest>) {
            return command::WriteNotes{r.meeting_id};
          } else {
            return command::None{};
          }
        },
        std::move(request));
  }

  void handle(WatcherCommand command, bool meetings_on) {
    std::visit(
        [&](auto&& c) {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, command::Start>) {
            start_command(std::move(c.call), meetings_on);
          } else if constexpr (std::is_same_v<C, command::DismissOffer> ||
                               std::is_same_v<C, command::OfferTimedOut>) {
            detector_.set_dismissed();
          } else if constexpr (std::is_same_v<C, command::Stop>) {
            detector_.set_fast_expiry();
            // The flag is set once, so two stop commands report one stopping.
            if (meeting_ && !meeting_->stop->exchange(true)) send(event::Stopping{});
          } else if constexpr (std::is_same_v<C, command::Relay>) {
            send(event::Relay{c.text});
          } else if constexpr (std::is_same_v<C, command::WriteNotes>) {
            start_notes_and_notify(c.meeting_id);
          } else if constexpr (std::is_same_v<C, command::RecordReminder>) {
            record_reminder(c.reminder, c.join_too, meetings_on);
          } else if constexpr (std::is_same_v<C, command::JoinReminder>) {
            reminders_.dismiss(c.reminder.key());
            if (c.reminder.link) s_.open_link(c.reminder.link->url);
          } else if constexpr (std::is_same_v<C, command::DismissReminder>) {
            reminders_.dismiss(c.reminder.key());
            set_answered(c.reminder);
            BASE_INFO(kTarget, "calendar meeting reminder dismissed");
          } else if constexpr (std::is_same_v<C, command::KeepRecording>) {
            if (meeting_ && meeting_->stop_deadline) {
              meeting_->stop_deadline.reset();
              BASE_INFO(kTarget, "kept recording after the call ended");
            }
          }
        },
        std::move(command));
  }

  void start_command(DetectedCall call, bool meetings_on) {
    if (!meetings_on) {
      BASE_WARN(kTarget, "ignored a meeting recording request while meetings are off");
      return;
    }
    if (meeting_) return;
    if (!call.bundle_id && !call.in_person && call.app == CallApp::manual) {
      if (auto users = microphone_activity::apps_using_microphone(*s_.audio)) {
        if (auto user = first_call_app(*users, labs::more_call_apps_enabled())) call.bundle_id = canonical(*user);
      }
    }
    auto request = start_request(call, upcoming_, now_ms(), lead_ms());
    std::string app_name = call.app_name.value_or(std::string(name(call.app)));
    start_recording(std::move(request), std::move(app_name), false);
  }

  void start_recording(MeetingStartRequest request, std::string app_name, bool automatic) {
    if (automatic) {
      BASE_INFO(kTarget, "meeting recording started automatically", {"title", request.title});
    }
    auto [tx, rx] = base::channel<RecorderEvent>(kRecorderEvents);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto result = std::make_shared<std::optional<base::Result<meeting::MeetingManifest>>>();
    RunningMeeting running{std::move(rx), request.title, std::move(app_name), request.bundle_id, {}, {}, {}, false,
                           stop, {}, result, automatic, false};
    auto thread = base::try_spawn_watched("meeting-recorder", [record = s_.record, request, stop, result, tx = std::move(tx)]() mutable {
      result->emplace(record(request, stop, std::move(tx)));
    });
    send(event::MeetingStarting{});
    reminders_.current.reset();
    if (!thread) {
      send(event::MeetingFailed{request.title, thread.error().alternate()});
      return;
    }
    running.thread = std::move(*thread);
    meeting_.emplace(std::move(running));
  }

  void running_meeting_step() {
    RunningMeeting& m = *meeting_;
    // Whether the recorder had ended before its last events were taken: then none is left behind.
    const bool ended = m.thread.finished();
    for (;;) {
      auto got = m.events.try_recv();
      if (!got) break;
      std::visit(
          [&](auto&& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, recorder::Started>) {
              m.confirmed = true;
              m.title = e.title;
              if (!m.stop->load()) send(event::MeetingRecording{e.meeting_id, e.title, m.automatic});
            } else if constexpr (std::is_same_v<E, recorder::TitleChanged>) {
              m.title = e.title;
              send(event::TitleChanged{e.title});
            } else if constexpr (std::is_same_v<E, recorder::Chapters>) {
              send(event::Chapters{e.chapters});
            } else {
              m.transcribing = true;
              if (!m.stop->exchange(true)) send(event::Stopping{});
            }
          },
          std::move(*got));
    }
    if (ended) {
      RunningMeeting done = std::move(*meeting_);
      meeting_.reset();
      finish(done, done.thread.join());
      return;
    }
    call_checks(m);
  }

  void finish(RunningMeeting& done, bool panicked) {
    if (panicked) {
      send(event::MeetingFailed{done.title, std::string(desktop::i18n::translate("The meeting recorder crashed."))});
      return;
    }
    auto& result = **done.result;
    if (!result) {
      send(event::MeetingFailed{done.title, result.error().alternate(), done.transcribing});
      return;
    }
    if (result->status == meeting::MeetingStatus::complete && summaries_on()) start_notes_and_notify(result->id);
    send(event::MeetingFinished{std::move(*result)});
  }

  static bool summaries_on() { return app_settings::meeting_summaries() != app_settings::MeetingSummaries::off; }

  bool call_app_active(const std::string& bundle_id, bool& failed) {
    auto users = microphone_activity::apps_using_microphone(*s_.audio);
    if (!users) {
      failed = true;
      last_error_ = users.error().alternate();
      return false;
    }
    return std::any_of(users->begin(), users->end(), [&](const auto& user) { return canonical(user) == bundle_id; });
  }

  void call_checks(RunningMeeting& m) {
    if (!m.call_bundle_id) return;
    const Instant t = now();
    if (m.stop->load()) {
      bool failed = false;
      const bool active = call_app_active(*m.call_bundle_id, failed);
      if (failed) BASE_DEBUG(kTarget, "could not inspect microphone activity while transcribing", {"error", last_error_});
      if (active) {
        detector_.set_last_sighting(t);
      } else {
        detector_.expire_offer(t);
      }
      return;
    }
    if (!m.confirmed) return;
    const bool automatic = labs::stop_when_call_ends_enabled() && m.automatic;
    bool failed = false;
    bool active = call_app_active(*m.call_bundle_id, failed);
    if (failed) {
      BASE_WARN(kTarget, "could not inspect microphone activity during a meeting", {"error", last_error_});
      active = true;
    }
    if (!active && !automatic) m.stop_deadline.reset();
    if (!active && automatic) {
      auto playing = microphone_activity::is_app_playing_audio(*s_.audio, *m.call_bundle_id);
      if (!playing) {
        BASE_WARN(kTarget, "could not inspect the call app's audio output", {"error", playing.error().alternate()});
        active = true;
      } else {
        active = *playing;
      }
    }
    if (active) {
      detector_.set_last_sighting(t);
      m.stop_deadline.reset();
      m.released_since.reset();
      m.released_noticed = false;
    } else {
      if (!m.released_since) {
        m.released_since = m.released_last = t;
      } else if (t - *m.released_last > seconds(10)) {
        m.released_since = t;
      }
      m.released_last = t;
      if (whole_seconds(*m.released_since, t) >= 3 && !m.released_noticed) {
        m.released_noticed = true;
        BASE_INFO(kTarget, "meeting application released the microphone", {"app", m.app_name});
        if (automatic) m.stop_deadline = t + seconds(30);
        send(event::CallEnded{m.app_name, automatic});
      }
    }
    if (m.stop_deadline && t >= *m.stop_deadline) {
      m.stop_deadline.reset();
      BASE_INFO(kTarget, "meeting recording stopped automatically after its call ended");
      if (!m.stop->exchange(true)) send(event::Stopping{});
    }
  }

  // --- Calendar, reminders and jobs ---------------------------------------------------------

  void calendar_step(bool meetings_on) {
    const auto settings = calendar::settings_snapshot();
    calendar_on_ = meetings_on && settings.connected && settings.remind;
    if (!calendar_on_) {
      upcoming_.clear();
      fetched_ = false;
      last_count_.reset();
      if (reminders_.current) {
        const std::string key = reminders_.current->key();
        reminders_.current.reset();
        send(event::ReminderHidden{key});
      }
      return;
    }
    const std::int64_t t = now_ms();
    const std::uint64_t count = s_.bridge->change_count();
    const bool due = !fetched_ || !last_count_ || *last_count_ != count || t - last_fetch_ms_ >= 60'000 ||
                     last_fetch_ms_ - t >= 60'000;
    if (due) {
      last_count_ = count;
      fetched_ = true;
      last_fetch_ms_ = t;
      auto meetings = calendar::upcoming_meetings(settings, t, *s_.bridge);
      if (!meetings) {
        if (!failure_logged_) BASE_WARN(kTarget, "could not read calendar meetings", {"error", meetings.error().alternate()});
        failure_logged_ = true;
        upcoming_.clear();
      } else {
        upcoming_ = std::move(*meetings);
        failure_logged_ = false;
      }
    }
    const std::int64_t lead = lead_time_ms(settings.lead_minutes);
    if (meeting_) return;
    auto change = reminders_.update(upcoming_, t, lead);
    if (auto* hide = std::get_if<calendar::ReminderHide>(&change)) {
      send(event::ReminderHidden{hide->key});
    } else if (auto* show = std::get_if<calendar::ReminderShow>(&change)) {
      const Provider provider = provider_of(show->meeting);
      bool always = false;
      if (provider.choice_key) {
        for (const auto& choice : app_settings::published_values().providers)
          if (choice.key == *provider.choice_key && choice.policy == app_settings::MeetingPolicy::always_record)
            always = true;
      }
      BASE_INFO(kTarget, "calendar meeting reminder shown",
                {"provider", show->meeting.link ? std::string(provider.name) : std::string()});
      send(event::ReminderShown{std::move(show->meeting), always});
    }
  }

  void set_answered(const calendar::UpcomingMeeting& reminder) {
    if (reminder.link) {
      detector_.set_answered(provider_of(reminder).call_keys, reminder.end_ms);
    } else {
      detector_.set_answered({}, std::min(reminder.end_ms, reminder.start_ms + 300'000));
    }
  }

  void record_reminder(const calendar::UpcomingMeeting& reminder, bool join_too, bool meetings_on) {
    if (!meetings_on) {
      BASE_WARN(kTarget, "ignored a meeting recording request while meetings are off");
      return;
    }
    reminders_.dismiss(reminder.key());
    if (join_too && reminder.link) s_.open_link(reminder.link->url);
    set_answered(reminder);
    if (meeting_) {
      BASE_WARN(kTarget, "ignored a calendar recording request while recording");
      return;
    }
    const Provider provider = provider_of(reminder);
    BASE_INFO(kTarget, "calendar meeting recording started from its reminder", {"provider", std::string(provider.name)});
    MeetingStartRequest request;
    request.title = call_display_name(reminder.title);
    request.title_source = TitleSource::calendar;
    request.calendar = CalendarData{reminder.title, reminder.attendees};
    request.app_name = std::string(provider.name);
    if (provider.bundle_id) request.bundle_id = std::string(*provider.bundle_id);
    start_recording(std::move(request), std::string(provider.name), false);
  }

  void start_notes_and_notify(const std::string& meeting_id) {
    if (s_.start_notes(meeting_id, events_)) send(event::NotesStarted{});
  }

  void pending_finals_step(bool meetings_on) {
    if (pending_done_ || !meetings_on || meeting_) return;
    if (!s_.scheduler_ready() && now() - started_ < kSchedulerWait) return;
    pending_done_ = true;
    auto ids = s_.pending_finals();
    if (ids.empty()) return;
    auto job = base::try_spawn_watched(
        "meeting-pending-finals", [body = s_.pending_finals_job, events = events_, ids]() mutable { body(events, ids); });
    if (!job) {
      BASE_ERROR(kTarget, "could not start pending meeting transcripts", {"error", job.error().alternate()});
      return;
    }
    pending_job_ = std::move(*job);
  }

  void transcribe_again(const std::string& meeting_id) {
    std::erase_if(again_jobs_, [](base::WatchedThread& job) {
      if (!job.finished()) return false;
      if (job.join()) BASE_ERROR(kTarget, "transcribing a meeting again panicked");
      return true;
    });
    auto job = base::try_spawn_watched(
        "meeting-transcribe-again",
        [body = s_.transcribe_again_job, events = events_, meeting_id]() mutable { body(events, meeting_id); });
    if (!job) {
      BASE_ERROR(kTarget, "could not start transcribing a meeting again", {"error", job.error().alternate()});
      return;
    }
    again_jobs_.push_back(std::move(*job));
  }

  // --- Detection ----------------------------------------------------------------------------

  // True when the microphone activity could not be read.
  bool detection_turn() {
    const auto choices = app_settings::published_values().providers;
    auto users = microphone_activity::apps_using_microphone(*s_.audio);
    // A missing sound server fails every turn: the loss is logged once, and so is the recovery.
    if (!users) {
      if (!inspection_failing_)
        BASE_WARN(kTarget, "could not inspect microphone activity", {"error", users.error().alternate()});
      inspection_failing_ = true;
      return true;
    }
    if (inspection_failing_) BASE_INFO(kTarget, "microphone activity can be inspected again");
    inspection_failing_ = false;
    std::vector<std::pair<std::uint32_t, std::string>> signature;
    for (const auto& user : *users) signature.emplace_back(user.pid, user.bundle_id);
    if (signature != signature_) {
      std::string described;
      for (const auto& line : describe_microphone_users(*users)) described += (described.empty() ? "" : ", ") + line;
      BASE_INFO(kTarget, "microphone application activity changed", {"users", described});
      signature_ = std::move(signature);
    }
    // A browser's call shows in its front tab, which changes without the sound server's notice.
    browser_listening_ = std::any_of(users->begin(), users->end(),
                                     [](const MicrophoneUser& u) { return microphone_activity::is_browser(canonical(u)); });
    const bool more = labs::more_call_apps_enabled();
    const auto user = first_call_app(*users, more);
    std::optional<DetectedCall> candidate;
    const auto id = user ? canonical(*user) : std::nullopt;
    if (!user || !microphone_activity::is_browser(id)) {
      tabs_.forget();
      if (user) candidate = call_app_table(*user, TabContext{}, more);
    } else if (detector_.offered_bundle_id() == id && !detector_.offered_meeting_code()) {
      tabs_.forget();
      candidate = call_app_table(*user, TabContext{}, more);
    } else {
      const TabContext tab = browser_tab(*id, *user);
      candidate = call_app_table(*user, tab, more);
    }
    auto decision = detector_.observe(std::move(candidate), choices, now(), now_ms());
    if (!decision) return false;
    if (decision->kind == detection::CallDecision::Kind::offer) {
      BASE_INFO(kTarget, "meeting recording offer triggered", {"app", std::string(name(decision->call.app))});
      send(offer_of(std::move(decision->call)));
    } else {
      auto request = start_request(decision->call, upcoming_, now_ms(), lead_ms());
      std::string app_name = decision->call.app_name.value_or(std::string(name(decision->call.app)));
      start_recording(std::move(request), std::move(app_name), true);
    }
    return false;
  }

  // The offer of a detected call, named after the calendar event it belongs to: the call's site
  // and bundle id are the hosts its event's conferencing service is known by.
  event::CallOffer offer_of(DetectedCall call) const {
    std::vector<std::string> hosts;
    if (call.host) hosts.push_back(*call.host);
    if (call.bundle_id) hosts.push_back(*call.bundle_id);
    const auto description =
        describe_call(call, hosts, upcoming_, calendar::settings_snapshot().lead_minutes, now_ms());
    event::CallOffer offer{std::move(call), description.attendees};
    if (description.naming == TitleSource::calendar) {
      offer.call.title = description.name;
      offer.call.own_title = true;
    }
    return offer;
  }

  TabContext browser_tab(const std::string& browser, const MicrophoneUser& user) {
    const Instant t = now();
    if (tabs_.pending) {
      auto got = tabs_.pending->results.try_recv();
      if (got) {
        const auto generation = tabs_.pending->generation;
        const std::string read_for = tabs_.pending->browser;
        tabs_.pending.reset();
        if (generation == tabs_.generation) {
          if (got->tab) {
            tabs_.current = std::move(*got->tab);
            tabs_.current_browser = read_for;
            tabs_.current_at = got->read_at;
          } else {
            tabs_.current.reset();
          }
        }
      } else if (got.error() == base::TryRecvError::disconnected) {
        tabs_.pending.reset();
      }
    }
    if (!tabs_.pending && (!tabs_.last_read_start || t - *tabs_.last_read_start >= seconds(1))) {
      tabs_.last_read_start = t;
      auto [tx, rx] = base::channel<TabRead>(1);
      auto thread = base::try_spawn("meeting-browser-tabs", [tx = std::move(tx), browser, reader = s_.read_tab,
                                                             clock = s_.clock]() mutable {
        read_tab_job(std::move(tx), browser, reader, clock);
      });
      if (thread) {
        thread->detach();  // it reads once and ends; the turn never waits for a slow browser
        tabs_.pending.emplace(BrowserTabs::Pending{std::move(rx), browser, tabs_.generation});
      }
    }
    TabContext tab;
    if (tabs_.current && tabs_.current_browser == browser && t - tabs_.current_at <= seconds(5)) tab = *tabs_.current;
    return remembered_tab(tabs_, user, tab, t);
  }

  // --- Shutdown -----------------------------------------------------------------------------

  void wait_for_jobs() {
    if (pending_job_.join()) BASE_ERROR(kTarget, "pending meeting transcripts panicked");
    for (auto& job : again_jobs_)
      if (job.join()) BASE_ERROR(kTarget, "transcribing a meeting again panicked");
    again_jobs_.clear();
  }

  base::Result<void> shutdown() {
    if (meeting_) {
      RunningMeeting m = std::move(*meeting_);
      meeting_.reset();
      m.stop->store(true);
      if (m.thread.join()) return std::unexpected(recorder_panicked());
      if (*m.result && !**m.result) return std::unexpected((*m.result)->error());
    }
    wait_for_jobs();
    return {};
  }

  StopFlag stop_;
  base::Sender<WatcherEvent> events_;
  base::Receiver<WatcherCommand> commands_;
  base::Receiver<WatcherRequest> requests_;
  Services s_;
  Instant started_{};
  detection::CallDetector detector_;
  BrowserTabs tabs_;
  std::vector<std::pair<std::uint32_t, std::string>> signature_;
  bool browser_listening_ = false;  // a browser uses the microphone: its tabs are read every turn
  std::optional<RunningMeeting> meeting_;
  std::string last_error_;
  bool inspection_failing_ = false;
  // The calendar cache and the reminder state.
  std::vector<calendar::UpcomingMeeting> upcoming_;
  bool fetched_ = false;
  std::optional<std::uint64_t> last_count_;
  std::int64_t last_fetch_ms_ = 0;
  bool failure_logged_ = false;
  bool calendar_on_ = false;  // reminders are shown: the calendar is read every turn
  calendar::Reminders reminders_;
  // The jobs.
  bool pending_done_ = false;
  base::WatchedThread pending_job_;
  std::vector<base::WatchedThread> again_jobs_;
};

}  // namespace

void read_tab_job(base::Sender<TabRead> out, const std::string& browser, const TabReader& reader,
                  std::shared_ptr<const base::Clock> clock) {
  auto tab = reader(browser);
  if (!tab) {
    BASE_DEBUG(kTarget, "could not read the browser's tabs", {"error", tab.error().alternate()});
    dictation::context::note_browser_tab_failure(microphone_activity::known_app_name(browser).value_or(browser),
                                                 tab.error());
  }
  (void)out.try_send(TabRead{std::move(tab), clock->now()});
}

std::string call_display_name(std::string_view title) {
  const auto trimmed = base::unicode::trim(title);
  if (!trimmed.empty()) return std::string(trimmed);
  return std::string(desktop::i18n::translate("Meeting"));
}

std::int64_t lead_time_ms(std::uint8_t lead_minutes) {
  switch (lead_minutes) {
    case 0: return 0;
    case 2: return 120'000;
    case 5: return 300'000;
    default: return 60'000;
  }
}

MeetingStartRequest start_request(const DetectedCall& call, const std::vector<calendar::UpcomingMeeting>& upcoming,
                                  std::int64_t now_ms, std::int64_t lead_ms) {
  const StartDetails details = call.start_details();
  MeetingStartRequest request;
  request.app_name = details.app_label;
  request.bundle_id = details.bundle_id;
  request.in_person = details.in_person;
  const bool own_manual = call.app == CallApp::manual && details.title;
  if (!own_manual) {
    for (const auto& meeting : upcoming) {
      if (now_ms >= meeting.start_ms - lead_ms && now_ms < meeting.end_ms) {
        request.title = call_display_name(meeting.title);
        request.title_source = TitleSource::calendar;
        request.calendar = CalendarData{meeting.title, meeting.attendees};
        return request;
      }
    }
  }
  request.title = details.title ? *details.title : std::string(desktop::i18n::translate(call.title));
  request.title_source = details.title_source;
  return request;
}

bool is_call_app(const MicrophoneUser& user, bool more_call_apps) {
  const auto id = canonical(user);
  if (!id) return false;
  if (more_call_apps) return true;
  for (std::string_view more : {"im.riot.app", "jp.naver.line.mac", "ru.keepcoder.Telegram", "com.tencent.xinWeChat",
                                "com.apple.mobilephone", "com.webex.meetingmanager", "org.whispersystems.signal-desktop"})
    if (*id == more) return false;
  return true;
}

std::optional<MicrophoneUser> first_call_app(const std::vector<MicrophoneUser>& users, bool more_call_apps) {
  std::optional<MicrophoneUser> chosen;
  for (const auto& user : users) {
    if (!is_call_app(user, more_call_apps)) continue;
    if (!chosen) {
      chosen = user;
    } else if (microphone_activity::is_browser(canonical(*chosen)) && !microphone_activity::is_browser(canonical(user))) {
      chosen = user;
    }
  }
  return chosen;
}

std::vector<std::string> describe_microphone_users(const std::vector<MicrophoneUser>& users) {
  std::vector<std::string> out;
  for (const auto& user : users)
    out.push_back(user.name + " (" + user.bundle_id + ", pid " + std::to_string(user.pid) + ")");
  return out;
}

void pending_finals_job(base::Sender<WatcherEvent> events, const std::vector<std::string>& ids,
                        const FinishPending& finish,
                        const std::function<bool(const std::string&, base::Sender<WatcherEvent>)>& start_notes) {
  for (const auto& id : ids) {
    // Quitting waits for at most the meeting in hand; the rest stay pending for the next launch.
    if (desktop::process_exit::QUITTING.load() || desktop::process_exit::EXITING.load(std::memory_order_acquire)) return;
    auto finished = finish(id);
    if (!finished) {
      BASE_WARN(kTarget, "could not finish a pending meeting transcript", {"meeting_id", id},
                {"error", finished.error().alternate()});
      continue;
    }
    if (!*finished) continue;
    BASE_INFO(kTarget, "finished a pending meeting transcript", {"meeting_id", id});
    if (app_settings::meeting_summaries() == app_settings::MeetingSummaries::off) continue;
    // The main window says so when the notes of a finished meeting could not start.
    if (start_notes(id, events)) {
      (void)events.send(event::NotesStarted{});
    } else {
      (void)events.send(event::NotesUnavailable{id});
    }
  }
}

base::Result<void> run(StopFlag stop, base::Sender<WatcherEvent> events, base::Receiver<WatcherCommand> commands,
                       base::Receiver<WatcherRequest> requests, Services services) {
  Watcher watcher(std::move(stop), std::move(events), std::move(commands), std::move(requests), std::move(services));
  return watcher.run();
}

void run_thread(StopFlag stop, base::Sender<WatcherEvent> events, base::Receiver<WatcherCommand> commands,
                base::Receiver<WatcherRequest> requests, Services services) {
  auto result = run(std::move(stop), events, std::move(commands), std::move(requests), std::move(services));
  if (result) return;
  BASE_ERROR(kTarget, "meeting controller stopped", {"error", result.error().alternate()});
  (void)events.send(event::MeetingFailed{std::string(desktop::i18n::translate("Meeting detection stopped")),
                                         result.error().alternate()});
}

std::jthread start(StopFlag stop, base::Sender<WatcherEvent> events, base::Receiver<WatcherCommand> commands,
                   base::Receiver<WatcherRequest> requests, Services services) {
  os::audio_capture_consent_answered(os::ensure_audio_capture_permission().has_value());
  return base::spawn("tavrin-meetings", [stop = std::move(stop), events = std::move(events),
                                         commands = std::move(commands), requests = std::move(requests),
                                         services = std::move(services)]() mutable {
    run_thread(std::move(stop), std::move(events), std::move(commands), std::move(requests), std::move(services));
  });
}

}  // namespace tavrin::meeting::watcher
