#include "kivra_ui/meeting_capsules/meeting_capsules.hpp"

#include <algorithm>
#include <thread>

#include "app_settings/apply.hpp"
#include "app_settings/meetings.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/overlay_host/host.hpp"
#include "kivra/platform/window_helpers.hpp"
#include "kivra/theme/scope.hpp"
#include "kivra_ui/overlays/instances.hpp"
#include "labs/labs.hpp"
#include "meeting/delta.hpp"
#include "meeting/os/system_tap.hpp"
#include "meeting/store.hpp"
#include "meeting/stream/registry.hpp"

namespace tavrin::kivra_ui::meeting_capsules {

namespace {

namespace ev = meeting::watcher::event;
namespace placement = kivra::overlay::placement;

constexpr const char* kCapsulesTarget = "tavrin::kivra_ui::meeting_capsules";

CapsuleSettings app_capsule_settings() {
  const auto values = app_settings::published_values();
  CapsuleSettings s;
  s.show_recording_indicator = values.show_recording_indicator;
  s.corner = static_cast<std::uint8_t>(values.recording_indicator_corner);
  s.live_transcript = values.live_transcript;
  s.live_transcript_microphone = values.live_transcript_microphone;
  s.live_transcript_system = values.live_transcript_system;
  s.movable = labs::movable_meeting_capsules_enabled();
  return s;
}

std::uint8_t corner_byte(std::uint8_t corner) { return corner > 3 ? 0 : corner; }

std::int64_t wall_ms(const Services& services) {
  if (services.wall_ms) return services.wall_ms();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return std::max<std::int64_t>(ms, 0);
}

// A thread of the capsules; when it cannot start, the capsule stays as shown until the next event.
template <class F>
void spawn_detached(const char* name, F&& fn) {
  auto thread = base::try_spawn(name, std::forward<F>(fn));
  if (!thread) {
    BASE_WARN(kCapsulesTarget, "could not start a meeting capsule thread", {"thread", name},
              {"error", thread.error().message()});
    return;
  }
  thread->detach();
}

std::pair<float, float> nominal_size(const MeetingCapsule& content) {
  if (std::holds_alternative<content::Reminder>(content) || std::holds_alternative<content::LeftCall>(content)) {
    return {520, 64};
  }
  return {420, 64};
}

// The widest the meeting panel grows (an offer with its choices open) and the recording panel's
// size: what the main window is kept clear of.
constexpr float kMeetingWidest = 560;
constexpr std::pair<float, float> kRecordingSize{640, 48};

enum Panel : std::size_t { kMeetingPanel = 0, kRecordingPanel = 1 };

CapsuleOverlay& overlay_of(MeetingCapsules& capsules, Panel panel) {
  return panel == kMeetingPanel ? capsules.meeting : capsules.recording;
}

// Puts a panel at its corner, or where it covers none of the main window; the corner it hugs.
std::uint8_t place_clear(MeetingCapsules& capsules, Panel panel, std::uint8_t corner, float width, float height) {
  const Services& services = *capsules.services;
  auto& placed = (*capsules.placed)[panel];
  const auto around = services.surroundings ? services.surroundings() : std::nullopt;
  if (!around) {
    placed.reset();
    place(overlay_of(capsules, panel), corner, 0, 0);
    return corner;
  }
  placed = Placed{corner, width, height, *around};
  const Spot spot = clear_spot(corner, width, height, *around);
  overlay_of(capsules, panel).place(spot.at);
  return spot.corner;
}

// The scene's corner follows the panel's, so that the collapsed pill hugs the nearer edge.
void set_corner(CapsuleOverlay& overlay, std::uint8_t corner) {
  overlay.update([corner](MeetingCapsuleState& state, kivra::el::tx::Tx&) {
    if (state.corner == corner) return false;
    state.corner = corner;
    return true;
  });
}

void clear_meeting(MeetingCapsules& capsules) {
  (*capsules.placed)[kMeetingPanel].reset();
  capsules.generation->fetch_add(1);
  capsules.meeting.update([](MeetingCapsuleState& state, kivra::el::tx::Tx&) {
    state.capsule.reset();
    state.offer_expanded = false;
    return true;
  });
  capsules.meeting.hide();
}

std::string log_source(const MeetingCapsuleState& state) {
  if (!state.capsule) return {};
  if (const auto* offer = std::get_if<content::Offer>(&*state.capsule)) {
    return std::string(meeting::watcher::log_name(offer->call.app));
  }
  return {};
}

void start_timeout(MeetingCapsules& capsules, std::uint64_t generation, std::chrono::milliseconds timeout) {
  spawn_detached("capsule-timeout", [capsules, generation, timeout] {
    capsules.services->sleep(timeout);
    if (capsules.generation->load() != generation) return;
    auto overlay = capsules.meeting;
    auto counter = capsules.generation;
    // The closures reach their panel through the scene's links: a handle inside its own queue
    // would keep itself alive.
    overlay.update([counter, generation](MeetingCapsuleState& state, kivra::el::tx::Tx&) {
      // Checked again here: a show or hide may have come between the sleep and this turn.
      if (counter->load() != generation) return false;
      if (state.capsule) {
        if (const auto* offer = std::get_if<content::Offer>(&*state.capsule)) {
          BASE_INFO(kCapsulesTarget, "meeting recording offer timed out", {"source", log_source(state)},
                    {"title", offer->call.title});
          if (offer->call.id != PREVIEW_OFFER_ID) send(state, meeting::watcher::command::OfferTimedOut{});
        }
      }
      state.capsule.reset();
      state.offer_expanded = false;
      if (state.links->hide) state.links->hide();
      return true;
    });
  });
}

void start_ticker(MeetingCapsules& capsules, std::uint64_t generation, std::chrono::milliseconds timeout) {
  spawn_detached("capsule-ticker", [capsules, generation, timeout] {
    std::chrono::milliseconds waited{0};
    while (capsules.generation->load() == generation && waited < timeout) {
      capsules.services->sleep(REMINDER_TICK);
      waited += REMINDER_TICK;
      auto overlay = capsules.meeting;
      overlay.update([](MeetingCapsuleState&, kivra::el::tx::Tx&) { return true; });
    }
  });
}

// The recording capsule's closure of a new recording.
void start_recording(MeetingCapsules& capsules, const ev::MeetingRecording& started, const CapsuleSettings& settings) {
  const std::uint8_t corner =
      place_clear(capsules, kRecordingPanel, corner_byte(settings.corner), kRecordingSize.first, kRecordingSize.second);
  const Clock::time_point now = capsules.services->now();
  bool live = settings.live_transcript && (settings.live_transcript_microphone || settings.live_transcript_system);
  if (auto preview = capsules.services->preview(started.meeting_id)) {
    live = preview->microphone_live || preview->system_live;
  }
  capsules.recording.update([started, now, corner, live](MeetingCapsuleState& state, kivra::el::tx::Tx&) {
    state.capsule = content::Recording{started.meeting_id, started.title, now, started.started_automatically, live};
    state.lines.clear();
    state.new_lines = 0;
    state.copying_new = false;
    state.hovered = false;
    state.copied_at.reset();
    state.corner = corner;
    return true;
  });
  capsules.recording.show();
  {
    std::lock_guard lock(capsules.followed->mutex);
    capsules.followed->meeting_id = started.meeting_id;
  }
  spawn_detached("capsule-follow", [id = started.meeting_id, capsules] { follow_transcript(id, capsules); });
}

// The reader of "Copy new": the meeting's current lines, posted back to the recording overlay.
std::function<void(const std::string&)> reader(CapsuleOverlay recording) {
  return [recording](const std::string& meeting_id) {
    spawn_detached("capsule-read", [recording, meeting_id]() mutable {
      auto lines = meeting::delta::current_entries(meeting_id);
      recording.update([meeting_id, lines = std::move(lines)](MeetingCapsuleState& state, kivra::el::tx::Tx& tx) {
        const auto* shown = state.capsule ? std::get_if<content::Recording>(&*state.capsule) : nullptr;
        if (shown == nullptr || shown->id != meeting_id) return false;
        state.copying_new = false;
        if (!lines) {
          BASE_WARN(kCapsulesTarget, "could not read new meeting transcript turns", {"error", lines.error().message()});
          return true;
        }
        copy_new_lines(state, meeting_id, *lines, tx);
        return true;
      });
    });
  };
}

}  // namespace

placement::Anchored placement_of(std::uint8_t corner, float dx, float dy) {
  const bool left = (corner & 1U) != 0;
  const bool bottom = (corner & 2U) != 0;
  return placement::Anchored{static_cast<std::uint8_t>(left ? 0 : 2), bottom, bottom ? 36 - dy : 40 + dy,
                             left ? 12 + dx : 12 - dx};
}

void place(kivra::overlay::OverlayHandleBase& overlay, std::uint8_t corner, float dx, float dy) {
  overlay.place(placement_of(corner, dx, dy));
}

Spot clear_spot(std::uint8_t corner, float width, float height, const Surroundings& around) {
  using kivra::platform::x11::Frame;
  const Frame& screen = around.screen;
  // The panel's frame for an anchored placement, as the overlay host resolves it.
  const auto frame_of = [&](const placement::Anchored& at) {
    const double x = at.align == 0 ? at.horizontal : screen.width - width - at.horizontal;
    const double y = at.bottom ? screen.height - height - at.vertical : at.vertical;
    return Frame{screen.x + x, screen.y + y, width, height};
  };
  const auto clear = [&](const Frame& f) {
    const Frame& w = *around.window;
    return f.x + f.width <= w.x || w.x + w.width <= f.x || f.y + f.height <= w.y || w.y + w.height <= f.y;
  };
  const auto on_screen = [&](const Frame& f) {
    return f.x >= screen.x && f.y >= screen.y && f.x + f.width <= screen.x + screen.width &&
           f.y + f.height <= screen.y + screen.height;
  };
  const Spot usual{corner, placement_of(corner, 0, 0)};
  if (!around.window) return usual;
  for (const std::uint8_t flip : {0, 1, 2, 3}) {
    const auto other = static_cast<std::uint8_t>(corner ^ flip);
    const Spot spot{other, placement_of(other, 0, 0)};
    if (clear(frame_of(spot.at))) return spot;
  }
  // Every corner is covered: the panel goes right next to the window, keeping its corner's
  // other coordinate where it fits.
  constexpr double kGap = 8;
  const Frame& w = *around.window;
  const Frame home = frame_of(usual.at);
  const Frame beside[] = {
      {home.x, w.y + w.height + kGap, width, height},
      {home.x, w.y - kGap - height, width, height},
      {w.x + w.width + kGap, home.y, width, height},
      {w.x - kGap - width, home.y, width, height},
  };
  for (const Frame& f : beside) {
    if (!on_screen(f) || !clear(f)) continue;
    return Spot{corner, placement::Anchored{0, false, static_cast<float>(f.y - screen.y),
                                            static_cast<float>(f.x - screen.x)}};
  }
  return usual;
}

MeetingCapsules make_capsules(CapsuleOverlay meeting, CapsuleOverlay recording, std::shared_ptr<Links> meeting_links,
                              std::shared_ptr<Links> recording_links, Services services) {
  if (!services.settings) services.settings = app_capsule_settings;
  if (!services.sleep) services.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!services.now) services.now = [] { return Clock::now(); };
  if (!services.preview) services.preview = [](const std::string& id) { return meeting::stream::preview_snapshot(id); };
  MeetingCapsules capsules;
  capsules.meeting = std::move(meeting);
  capsules.recording = std::move(recording);
  capsules.meeting_links = std::move(meeting_links);
  capsules.recording_links = std::move(recording_links);
  for (auto* links : {capsules.meeting_links.get(), capsules.recording_links.get()}) {
    if (!links->now) links->now = services.now;
    if (!links->wall_ms && services.wall_ms) links->wall_ms = services.wall_ms;
  }
  // The panel callbacks: each scene acts on its own overlay.
  auto& m = *capsules.meeting_links;
  if (!m.hide) m.hide = [h = capsules.meeting]() mutable { h.hide(); };
  if (!m.resize) m.resize = [h = capsules.meeting](float width) mutable { h.resize(width, 64); };
  if (!m.place) {
    m.place = [h = capsules.meeting, placed = capsules.placed](std::uint8_t c, float dx, float dy) mutable {
      // A drag chose the corner: a later change of the main window starts from it.
      if (auto& last = (*placed)[kMeetingPanel]) last->corner = c;
      place(h, c, dx, dy);
    };
  }
  auto& r = *capsules.recording_links;
  if (!r.hide) r.hide = [h = capsules.recording]() mutable { h.hide(); };
  if (!r.resize) r.resize = [h = capsules.recording](float width) mutable { h.resize(width, 48); };
  if (!r.place) {
    r.place = [h = capsules.recording, placed = capsules.placed](std::uint8_t c, float dx, float dy) mutable {
      // A drag chose the corner: a later change of the main window starts from it.
      if (auto& last = (*placed)[kRecordingPanel]) last->corner = c;
      place(h, c, dx, dy);
    };
  }
  capsules.services = std::make_shared<const Services>(std::move(services));
  return capsules;
}

MeetingCapsules open_overlays(kivra::app::App& app, base::Sender<meeting::CapsuleRequest> commands) {
  auto shared_links = [&] {
    auto links = std::make_shared<Links>();
    links->commands = commands;
    links->provider_choice = [](const std::string& key, const std::string& name, app_settings::MeetingPolicy policy) {
      app_settings::meetings::save_provider_choice(app_settings::MeetingProviderChoice{key, name, policy});
    };
    links->corner_changed = [](std::uint8_t corner) {
      app_settings::meetings::save_indicator_corner(static_cast<app_settings::MeetingIndicatorCorner>(corner_byte(corner)));
    };
    links->reveal = [](const std::filesystem::path& path) { meeting::os::reveal_in_finder(path); };
    links->screen = []() -> std::optional<std::pair<float, float>> {
      const auto screens = kivra::platform::x11::screens();
      if (screens.empty()) return std::nullopt;
      return std::pair{static_cast<float>(screens.front().bounds.width), static_cast<float>(screens.front().bounds.height)};
    };
    return links;
  };
  auto meeting_links = shared_links();
  auto recording_links = shared_links();
  const auto config = [](kivra::overlay::OverlaySettings settings) {
    auto c = overlays::with_scene<MeetingCapsuleState>(std::move(settings));
    c.placement = placement::Placement{placement::Primary{}, placement_of(0, 0, 0)};
    c.view = [](MeetingCapsuleState& state) {
      return view(state, kivra::theme::current() == kivra::theme::Appearance::dark, 1.0F);
    };
    return c;
  };
  MeetingCapsuleState meeting_state;
  meeting_state.links = meeting_links;
  MeetingCapsuleState recording_state;
  recording_state.links = recording_links;
  auto meeting = app.overlay(config(overlays::meeting_capsule_overlay()), std::move(meeting_state));
  auto recording = app.overlay(config(overlays::meeting_recording_overlay()), std::move(recording_state));
  recording_links->read_new_lines = reader(recording);
  Services services;
  services.surroundings = [weak = app.handle().downgrade()]() -> std::optional<Surroundings> {
    const auto screens = kivra::platform::x11::screens();
    if (screens.empty()) return std::nullopt;
    Surroundings around{screens.front().bounds, std::nullopt};
    const auto handle = weak.upgrade();
    if (const auto frame = handle ? handle->main_window_frame() : std::nullopt) {
      around.window = kivra::platform::x11::Frame{double(frame->x), double(frame->y), double(frame->width),
                                                  double(frame->height)};
    }
    return around;
  };
  return make_capsules(std::move(meeting), std::move(recording), std::move(meeting_links), std::move(recording_links),
                       std::move(services));
}

void show(MeetingCapsules& capsules, MeetingCapsule content, std::optional<std::chrono::milliseconds> timeout) {
  const std::uint64_t generation = capsules.generation->fetch_add(1) + 1;
  const CapsuleSettings settings = capsules.services->settings();
  const bool movable = settings.movable;
  const auto [width, height] = nominal_size(content);
  const std::uint8_t corner = place_clear(capsules, kMeetingPanel, movable ? corner_byte(settings.corner) : 0,
                                          std::max(width, kMeetingWidest), height);
  capsules.meeting.resize(width, height);
  const bool reminder = std::holds_alternative<content::Reminder>(content);
  capsules.meeting.update([content = std::move(content), movable, corner](MeetingCapsuleState& state,
                                                                          kivra::el::tx::Tx&) mutable {
    state.capsule = std::move(content);
    state.offer_expanded = false;
    state.copied_transcript = false;
    state.movable = movable;
    state.corner = corner;
    return true;
  });
  capsules.meeting.show();
  if (!timeout) return;
  if (reminder) start_ticker(capsules, generation, *timeout);
  start_timeout(capsules, generation, *timeout);
}

void keep_clear(MeetingCapsules& capsules) {
  for (const Panel panel : {kMeetingPanel, kRecordingPanel}) {
    const auto& placed = (*capsules.placed)[panel];
    if (!placed || !capsules.services->surroundings) continue;
    const auto around = capsules.services->surroundings();
    if (!around || *around == placed->around) continue;
    const std::uint8_t corner = place_clear(capsules, panel, placed->corner, placed->width, placed->height);
    set_corner(overlay_of(capsules, panel), corner);
  }
}

void hide_recording(MeetingCapsules& capsules) {
  (*capsules.placed)[kRecordingPanel].reset();
  {
    std::lock_guard lock(capsules.followed->mutex);
    capsules.followed->meeting_id.reset();
  }
  capsules.recording.update([](MeetingCapsuleState& state, kivra::el::tx::Tx&) {
    state.capsule.reset();
    return true;
  });
  capsules.recording.hide();
}

void on_event(MeetingCapsules& capsules, const meeting::MeetingEvent& event) {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, ev::CallOffer>) {
          BASE_INFO(kCapsulesTarget, "meeting recording offer shown",
                    {"source", std::string(meeting::watcher::log_name(e.call.app))}, {"title", e.call.title},
                    {"application", e.call.bundle_id.value_or("")});
          show(capsules, content::Offer{e.call}, OFFER_TIMEOUT);
        } else if constexpr (std::is_same_v<T, ev::ReminderShown>) {
          const std::int64_t now = wall_ms(*capsules.services);
          const std::int64_t until = std::max(e.reminder.start_ms + 60'000, now + 30'000) - now;
          show(capsules, content::Reminder{e.reminder, e.always_record},
               std::chrono::milliseconds(std::max<std::int64_t>(until, 0)));
        } else if constexpr (std::is_same_v<T, ev::ReminderHidden>) {
          capsules.meeting.update([counter = capsules.generation, key = e.key](MeetingCapsuleState& state,
                                                                                kivra::el::tx::Tx&) {
            const auto* shown = state.capsule ? std::get_if<content::Reminder>(&*state.capsule) : nullptr;
            if (shown == nullptr || shown->reminder.key() != key) return false;
            counter->fetch_add(1);
            state.capsule.reset();
            if (state.links->hide) state.links->hide();
            return true;
          });
        } else if constexpr (std::is_same_v<T, ev::MeetingStarting> || std::is_same_v<T, ev::Stopping>) {
          clear_meeting(capsules);
          hide_recording(capsules);
        } else if constexpr (std::is_same_v<T, ev::MeetingRecording>) {
          hide_recording(capsules);
          const CapsuleSettings settings = capsules.services->settings();
          if (!settings.show_recording_indicator) {
            if (e.started_automatically) show(capsules, content::RecordingAutomatically{e.title}, AUTOMATIC_TIMEOUT);
            return;
          }
          start_recording(capsules, e, settings);
        } else if constexpr (std::is_same_v<T, ev::TitleChanged>) {
          capsules.recording.update([title = e.title](MeetingCapsuleState& state, kivra::el::tx::Tx&) {
            auto* shown = state.capsule ? std::get_if<content::Recording>(&*state.capsule) : nullptr;
            if (shown == nullptr) return false;
            shown->title = title;
            return true;
          });
        } else if constexpr (std::is_same_v<T, ev::CallEnded>) {
          hide_recording(capsules);
          show(capsules, content::LeftCall{e.app_name, e.will_stop}, std::nullopt);
        } else if constexpr (std::is_same_v<T, ev::MeetingFinished>) {
          hide_recording(capsules);
          show(capsules, content::Finished{std::make_shared<const meeting::MeetingManifest>(e.manifest)},
               FINISHED_TIMEOUT);
        } else if constexpr (std::is_same_v<T, ev::MeetingFailed>) {
          hide_recording(capsules);
        } else if constexpr (std::is_same_v<T, ev::MeetingFinishedUpdate>) {
          capsules.meeting.update([manifest = e.manifest](MeetingCapsuleState& state, kivra::el::tx::Tx&) {
            auto* shown = state.capsule ? std::get_if<content::Finished>(&*state.capsule) : nullptr;
            if (shown == nullptr || shown->manifest->id != manifest.id) return false;
            shown->manifest = std::make_shared<const meeting::MeetingManifest>(manifest);
            return true;
          });
        }
      },
      event);
}

void follow_transcript(std::string meeting_id, MeetingCapsules capsules) {
  meeting::TranscriptCache cache = capsules.services->meetings ? meeting::TranscriptCache(*capsules.services->meetings)
                                                               : meeting::TranscriptCache();
  for (;;) {
    {
      std::lock_guard lock(capsules.followed->mutex);
      if (capsules.followed->meeting_id != meeting_id) return;
    }
    capsules.services->sleep(FOLLOW_EVERY);
    auto lines = cache.lines(meeting_id);
    if (!lines) {
      BASE_DEBUG(kCapsulesTarget, "could not read the in-call transcript", {"error", lines.error().message()});
      // The rebuild keeps the elapsed time current.
      capsules.recording.update([](MeetingCapsuleState&, kivra::el::tx::Tx&) { return true; });
      continue;
    }
    const std::size_t fresh = meeting::delta::new_turn_count(meeting::delta::shared_delta(), meeting_id, *lines);
    // Lines read make the transcript live even when the preview has both tracks off.
    bool live = !lines->empty();
    if (auto preview = capsules.services->preview(meeting_id))
      live = live || preview->microphone_live || preview->system_live;
    capsules.recording.update([meeting_id, lines = std::move(*lines), fresh, live](MeetingCapsuleState& state,
                                                                                   kivra::el::tx::Tx&) mutable {
      auto* shown = state.capsule ? std::get_if<content::Recording>(&*state.capsule) : nullptr;
      if (shown == nullptr || shown->id != meeting_id) return true;
      shown->live = live;
      state.lines = std::move(lines);
      state.new_lines = fresh;
      return true;
    });
  }
}

}  // namespace tavrin::kivra_ui::meeting_capsules
