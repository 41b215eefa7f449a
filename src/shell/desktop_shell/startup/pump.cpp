#include "desktop_shell/startup/pump.hpp"

#include <utility>
#include <variant>

#include "app_settings/apply.hpp"
#include "base/log.hpp"
#include "keyboard_input_sources/input_sources.hpp"
#include "desktop_shell/control/control.hpp"
#include "desktop_shell/startup/runtime.hpp"
#include "desktop_shell/startup/shell.hpp"
#include "meeting/storage.hpp"
#include "updater/updater.hpp"
#include "updater/worker.hpp"

namespace tavrin::desktop_shell::inline startup {

namespace {
constexpr const char* kPumpTarget = "tavrin::macos_kivra";
}  // namespace

StatusItemOps installed_status_item_ops() {
  StatusItemOps ops;
  ops.installed = [] { return status_item::is_installed(); };
  ops.refresh = [](const MeetingPhase& phase, bool meetings_enabled, base::Clock::time_point now) {
    status_item::refresh(phase, meetings_enabled, meeting::low_disk_free_bytes.load(std::memory_order_relaxed), now);
  };
  ops.set_paste_last_key = [](const std::optional<std::string>& key, std::uint64_t mask) {
    status_item::set_paste_last_key(key, mask);
  };
  ops.set_update_title = [](std::string_view title) { status_item::set_update_title(title); };
  return ops;
}

status_item::UpdateMenuState update_menu_state(const updater::Updater* running) {
  using Kind = status_item::UpdateMenuState::Kind;
  status_item::UpdateMenuState menu;
  if (running == nullptr) return menu;
  const auto state = running->state();
  if (std::holds_alternative<updater::state::ManualDownload>(state)) {
    menu.kind = Kind::download_offered;
  } else if (std::holds_alternative<updater::state::ReadyToRestart>(state)) {
    menu.kind = Kind::ready_to_install;
  } else if (const auto* offer = std::get_if<updater::state::Offer>(&state)) {
    menu.kind = Kind::other_channel_offered;
    menu.channel = running->channel();
    menu.version = offer->choice;
  }
  return menu;
}

void ShellPump::turn() {
  if (quitting || !context) return;
  // A frame presented while the turn runs (an overlay opened by a capsule's update) serves
  // nothing of the turn's queues.
  in_turn = true;
  struct Leave {
    bool& flag;
    ~Leave() { flag = false; }
  } leave{in_turn};
  CommandContext& context = *this->context;
  // 1. A stop from a signal, or a quit asked on another thread (a control worker's quit), ends the
  // event loop before any queue is read: what waits there is answered by the exit.
  const bool stop_set = stop && stop->load(std::memory_order_acquire);
  if (stop_set || context.shell.app.quit_requested()) {
    BASE_INFO(kPumpTarget, "the shell quits the event loop",
              {"reason", stop_set ? "the run mode's stop (a signal)" : "a quit was asked"});
    quitting = true;
    if (context.runtime) (void)context.runtime(RuntimeCall{RUNTIME_STOP, std::nullopt});
    if (quit_app) quit_app();
    return;
  }

  // 2. A downloaded update that asked for a restart: the updater's relaunch takes over; else the
  // check that is due.
  if (auto running = context.updater ? context.updater() : nullptr) {
    if (auto restart = running->take_restart()) {
      if (*restart) {
        // The relaunch waits for this process to end, by when the exchange at quit has put the
        // new version in place under the same path.
        if (const auto slot = running->install_slot()) {
          if (auto relaunch = updater::restart_into_update(slot->installed); !relaunch) {
            BASE_WARN(kPumpTarget, "could not restart into the update", {"error", relaunch.error().alternate()});
          }
        }
        quitting = true;
        if (quit_app) quit_app();
        return;
      }
      BASE_WARN(kPumpTarget, "could not restart into the update", {"error", restart->error().alternate()});
    }
    // The dev channel looks for a new version again each minute while the app runs.
    (void)running->perform(updater::UpdaterAction::CheckIfDue);
  }

  // 3. The HUD's updates, in order, to the HUD overlay; without one they are still taken, so
  // that the unbounded channel never grows.
  if (hud_updates) (void)drain_hud(*hud_updates, show_hud);

  // One instant for the rest of the turn, so that what a stand-in meeting dates back is what the
  // tray shows.
  const auto now = context.clock->now();

  // 4. Developer requests; a reply nobody waits for any more is dropped.
  if (developer) {
    while (auto message = developer->try_recv()) {
      if (const auto* asked = std::get_if<::tavrin::control::developer::command::Elements>(&message->first);
          asked && answer_elements) {
        answer_elements(*asked, std::move(message->second));
        continue;
      }
      auto host = developer_host;
      host.meeting = [this, now](const ::tavrin::control::developer::command::Meeting& meeting) {
        follow_stand_in(meeting, now);
      };
      (void)std::move(message->second).send(::tavrin::control::developer::carry_out(message->first, host));
    }
  }

  // 5. Control requests, the one a frame's wait left first.
  if (held_control) {
    auto held = std::move(*held_control);
    held_control.reset();
    control::execute_request(context, std::move(held.first), std::move(held.second));
  }
  if (control) (void)control::execute_waiting(context, *control);

  // 6. Status actions, only while the item is installed.
  if (status_actions && status.installed && status.installed()) {
    while (auto action = status_actions->try_recv()) control::run_status_action(context, *action);
  }

  // 7, 8. The recorder's events, then the replies whose deadline passed.
  if (meeting_events) {
    while (auto event = meeting_events->try_recv()) follow(*event, now);
  }
  control::resolve_meeting_replies(context, nullptr);
  if (keep_capsules_clear) keep_capsules_clear();

  // 9. The overlays leave screen captures exactly while the setting is off.
  if (overlays) {
    const bool shown = show_overlays_in_recordings ? show_overlays_in_recordings()
                                                   : app_settings::show_overlays_in_recordings();
    if (shown != overlays->recording_visibility) {
      overlays->recording_visibility = shown;
      for (auto& overlay : overlays->overlays) overlay.set_capture_excluded(!shown);
    }
  }

  // 10. The status item.
  if (!status.installed || !status.installed()) return;
  if (now >= next_paste_key_refresh) {
    // While the runtime has published nothing yet, the key stays as it is.
    const auto snapshot = context.shell.status ? context.shell.status->snapshot() : nullptr;
    if (snapshot) {
      const auto equivalent = snapshot->settings.paste_last_hotkey ? control::key_equivalent(*snapshot->settings.paste_last_hotkey)
                                                                   : control::KeyEquivalent{};
      if (status.set_paste_last_key) status.set_paste_last_key(equivalent.key, equivalent.mask);
    }
    next_paste_key_refresh = now + PASTE_KEY_REFRESH_EVERY;
  }
  if (now >= next_status_refresh) {
    const bool meetings_on = context.meetings_enabled && context.meetings_enabled();
    if (status.refresh) status.refresh(context.meeting, meetings_on, now);
    auto running = context.updater ? context.updater() : nullptr;
    if (status.set_update_title) status.set_update_title(status_item::update_row_title(update_menu_state(running.get())));
    next_status_refresh = now + STATUS_REFRESH_EVERY;
  }
}

void ShellPump::follow(const meeting::MeetingEvent& event, base::Clock::time_point now) {
  control::resolve_meeting_replies(*context, &event);
  if (capsules) capsules(event);
  control::apply_meeting_event(*context, event);
  // The tray follows a new phase in this same turn.
  next_status_refresh = now;
}

void ShellPump::follow_stand_in(const ::tavrin::control::developer::command::Meeting& stand_in,
                                base::Clock::time_point now) {
  namespace dev = ::tavrin::control::developer;
  namespace ev = ::tavrin::meeting::event;
  constexpr const char* kStandInId = "developer";
  switch (stand_in.stage) {
    case dev::MeetingStage::idle:
      if (!std::holds_alternative<meeting_phase::Idle>(context->meeting)) {
        ev::Finished finished;
        finished.manifest.id = kStandInId;
        follow(finished, now);
      }
      return;
    case dev::MeetingStage::transcribing:
      follow(ev::Transcribing{}, now);
      return;
    case dev::MeetingStage::recording:
      break;
  }
  if (const auto* recording = std::get_if<meeting_phase::Recording>(&context->meeting)) {
    if (recording->title != stand_in.title) follow(ev::TitleChanged{stand_in.title}, now);
  } else {
    follow(ev::Started{kStandInId, stand_in.title, false}, now);
  }
  if (stand_in.chapters) {
    std::vector<::tavrin::meeting::Chapter> chapters;
    for (const auto& chapter : *stand_in.chapters) {
      auto& added = chapters.emplace_back();
      added.title = chapter.title;
      added.start_ms = chapter.start_ms;
    }
    follow(ev::ChaptersChanged{std::move(chapters)}, now);
  }
  auto* recording = std::get_if<meeting_phase::Recording>(&context->meeting);
  if (recording && stand_in.elapsed_ms) recording->started = now - std::chrono::milliseconds(*stand_in.elapsed_ms);
}

void PumpTicker::tick() {
  keyboard_input_sources::tick(keyboard_language, [this](const std::string& source) {
    return input_source_changed ? input_source_changed(source) : base::Result<void>{};
  });
  if (pump) pump->turn();
  const bool wanted = fast_pump && fast_pump->load(std::memory_order_acquire);
  const bool quick = keyboard_language || (pump && pump->wants_quick_turns());
  const auto period = wanted ? PUMP_FAST_EVERY : quick ? PUMP_SLOW_EVERY : PUMP_IDLE_EVERY;
  if (period != every && reschedule) {
    every = period;
    reschedule(period);
  }
  if (wanted == fast) return;
  fast = wanted;
  FAST_PUMP.store(wanted, std::memory_order_release);
  // Senders stopped waking the loop while it ran fast; one wake catches what they left.
  if (!wanted) wake_main_loop();
}

void ShellPump::serve_during_frame() {
  if (quitting || in_turn || !context || !control || held_control) return;
  while (auto message = control->try_recv()) {
    auto& request = message->first;
    // Window hide waits for the turn, which settles whether the window is open: a window whose
    // first frame is being drawn has not been shown by its turn yet.
    namespace cmd = ::tavrin::control::command;
    const bool meeting = std::holds_alternative<cmd::MeetingRecord>(request.command) ||
                         std::holds_alternative<cmd::MeetingStop>(request.command);
    if (request.version != ::tavrin::control::CONTROL_VERSION || !meeting) {
      held_control = std::move(*message);  // the next turn's first, so that the order holds
      return;
    }
    control::execute_request(*context, std::move(request), std::move(message->second));
  }
}

bool ShellPump::wants_quick_turns() const {
  if (!context) return false;
  return !std::holds_alternative<meeting_phase::Idle>(context->meeting) || !context->pending_meeting_replies.empty();
}

void PumpTicker::woken() {
  main_loop_woken();
  tick();
}

}  // namespace tavrin::desktop_shell::startup
