#include "kivra_ui/meeting_capsules/capsule.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "calendar/links.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/events.hpp"
#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/toggles.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/capture_capsule/labels.hpp"
#include "kivra_ui/meeting_capsules/names.hpp"
#include "kivra_ui/meeting_summary/summary.hpp"
#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/pieces/speaker_name.hpp"
#include "labs/labs.hpp"
#include "meeting/delta.hpp"
#include "meeting/storage.hpp"
#include "vision/webcam.hpp"

namespace tavrin::kivra_ui::meeting_capsules {

namespace {

namespace el = kivra::el;
namespace i18n = desktop::i18n;
namespace cmd = meeting::watcher::command;
using el::El;
using kivra_kit::kit::Kit;

constexpr const char* kCapsuleTarget = "tavrin::kivra_ui::meeting_capsules";

std::string tr(std::string_view text) { return std::string(i18n::translate(text)); }

std::int64_t wall_now(const Links& links) {
  if (links.wall_ms) return links.wall_ms();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return std::max<std::int64_t>(ms, 0);
}

bool more_call_apps(const Links& links) {
  return links.more_call_apps ? links.more_call_apps() : labs::more_call_apps_enabled();
}

std::uint64_t low_disk(const Links& links) {
  return links.low_disk_free_bytes ? links.low_disk_free_bytes()
                                   : meeting::low_disk_free_bytes.load(std::memory_order_relaxed);
}

bool within_copied(const MeetingCapsuleState& state, Clock::time_point now) {
  return state.copied_at && now - *state.copied_at < COPIED_FOR;
}

void clear_and_hide(MeetingCapsuleState& state) {
  state.capsule.reset();
  state.offer_expanded = false;
  if (state.links->hide) state.links->hide();
}

// --- Pieces of the view.

// A button of the capsule keyed `key` whose press runs `body` over the capsule's state; a disabled
// one takes no press.
template <class Body, class... Bound>
El button(const Kit& kit, std::string key, std::string label, bool primary, Body body, bool disabled = false,
          std::optional<float> min_width = std::nullopt, Bound... bound) {
  kivra_kit::actions::Button b;
  b.label = std::move(label);
  b.variant = primary ? 4 : 0;
  b.state = disabled ? kivra_kit::actions::ButtonState::Disabled : kivra_kit::actions::ButtonState::Rest;
  if (!disabled) {
    const el::handler_kinds::Action handler = kivra::states::wrap<MeetingCapsuleState>(body, bound...);
    b.on_press = {handler};
  }
  El built = std::move(b).build(kit).key(std::move(key)).px(11).radius(kit.radius_md);
  if (min_width) built = std::move(built).min_w(*min_width);
  const auto kind = disabled ? kivra::cursor::CursorKind::Default : kivra::cursor::CursorKind::Pointer;
  built = std::move(built).cursor(kivra::cursor::Cursor{kind, {}});
  if (disabled) built = std::move(built).disabled();
  return built;
}

El close_button(const Kit& kit) {
  kivra_kit::actions::IconButton b;
  b.icon = kit.icon_close;
  b.label = tr("Close");
  b.help = tr("Close");
  const el::handler_kinds::Action handler = kivra::states::wrap<MeetingCapsuleState>(dismiss_press);
  b.on_press = {handler};
  return std::move(b).build(kit).key("dismiss").cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}});
}

struct Shown {
  std::string title;
  std::string subtitle;
  kivra::color::Color dot;
  std::vector<El> buttons;
};

El lines_column(const Kit& kit, const std::string& title, const std::string& subtitle) {
  El lines = el::group().key("lines").column().grow(1).min_w(0).child(
      el::text_owned(title).key("title").font(kit.text_body_strong).color(kit.text_base).single_line().truncate());
  if (!subtitle.empty()) {
    lines = std::move(lines).child(el::text_owned(subtitle)
                                       .key("subtitle")
                                       .font(kit.text_caption)
                                       .color(kit.text_muted)
                                       .single_line()
                                       .truncate());
  }
  return lines;
}

// The capsule comes in as its window shows, and a badge as it appears: from transparent, a few
// points above where it rests. The window itself shows at once.
kivra_motion::transition::Transition entrance(float rise) {
  kivra_motion::transition::Transition t;
  t.enter = {0.3F, 0.0F};
  t.enter_pose.opacity = 0;
  t.enter_pose.offset = {0, -rise};
  return t;
}

El pill(const Kit& kit, float scale, Shown shown, float radius, float right_padding) {
  El actions = el::group().key("actions").row().gap(8).items_center();
  for (auto& b : shown.buttons) actions = std::move(actions).child(std::move(b));
  return el::group()
      .key("pill")
      .role_text("status")
      .a11y_text(shown.title)
      .h_full()
      .row()
      .items_center()
      .gap(12)
      .pl(16)
      .pr(right_padding)
      .bg(kit.surface_float)
      .border(kit.border_base, 1.0F / std::max(scale, 0.01F))
      .radius(radius)
      .child(status_dot(shown.dot))
      .child(lines_column(kit, shown.title, shown.subtitle))
      .child(std::move(actions));
}

Shown finished_content(const Kit& kit, const MeetingCapsuleState& state, const meeting::MeetingManifest& m) {
  Shown s;
  s.dot = kit.success.icon;
  const std::string shown_title = m.display_title();
  s.title = !m.notes && shown_title == m.title ? tr("Meeting transcript ready")
                                               : i18n::translate_with("Ready · {}", shown_title);
  // The summary's own first paragraph: its heading and list marks are never shown as typed.
  const std::string summary = m.notes ? meeting_summary::first_paragraph(m.notes->summary) : std::string();
  if (m.incomplete) {
    // A track's final transcript failed: the meeting is saved, its transcript is not ready.
    s.dot = kit.warning.icon;
    s.title = tr("Meeting transcript incomplete");
    const std::string_view why = *m.incomplete;
    s.subtitle = tr(base::unicode::trim(why.substr(0, why.find('\n'))));
  } else if (!summary.empty()) {
    s.subtitle = summary;
  } else if (!m.export_path) {
    s.subtitle = m.export_error ? i18n::translate_with("Markdown not saved: {}", *m.export_error)
                                : tr("Saved in Meetings");
  } else {
    s.subtitle = std::filesystem::path(*m.export_path).filename().string();
  }
  s.buttons.push_back(button(kit, "copy-transcript", tr(state.copied_transcript ? "Copied" : "Copy"), false, copy_transcript_press));
  if (m.export_path) s.buttons.push_back(button(kit, "reveal-transcript", tr("Reveal"), true, reveal_transcript_press));
  s.buttons.push_back(close_button(kit));
  return s;
}

Shown reminder_content(const Kit& kit, const MeetingCapsuleState& state, const content::Reminder& r) {
  Shown s;
  s.dot = kit.info.icon;
  const std::string status = reminder_status(r.reminder.start_ms, wall_now(*state.links));
  const std::string title(base::unicode::trim(r.reminder.title));
  s.title = title.empty() ? tr("Meeting") : title;
  if (r.record_automatically) {
    s.subtitle = i18n::translate_with("{} · Tavrin records automatically", status);
    s.buttons.push_back(button(kit, "dont-record", tr("Don't record"), false, call_press, false, std::nullopt, CallButton::dont_record));
    if (r.reminder.link) s.buttons.push_back(button(kit, "join", tr("Join"), true, call_press, false, std::nullopt, CallButton::join));
    return s;
  }
  s.subtitle = r.reminder.link ? status + " · " + std::string(calendar::meeting_app_name(r.reminder.link->app)) : status;
  s.buttons.push_back(button(kit, "not-now", tr("Not now"), false, call_press, false, std::nullopt, CallButton::not_now));
  if (r.reminder.link) {
    s.buttons.push_back(
        button(kit, "join-record", tr("Join & record"), false, call_press, false, std::nullopt, CallButton::join_record));
  }
  s.buttons.push_back(button(kit, "record", tr("Record"), true, call_press, false, std::nullopt, CallButton::record));
  return s;
}

Shown offer_content(const Kit& kit, const MeetingCapsuleState& state, const content::Offer& o) {
  Shown s;
  s.dot = kit.warning.icon;
  const auto provider = meeting_provider(o.call, more_call_apps(*state.links));
  if (!state.offer_expanded) {
    s.title = offer_title(o.call);
    if (provider) {
      El more = button(kit, "offer-more", "\u2026", false, offer_more_press).a11y_text(tr("More"));
      s.buttons.push_back(std::move(more));
    }
    s.buttons.push_back(button(kit, "not-now", tr("Not now"), false, not_now_press));
    s.buttons.push_back(button(kit, "record", tr("Record"), true, record_press));
    return s;
  }
  s.title = provider ? provider->name : std::string();
  s.subtitle = tr("Change anytime in Settings");
  s.buttons.push_back(button(kit, "offer-cancel", tr("Cancel"), false, offer_cancel_press));
  s.buttons.push_back(button(kit, "never-offer", tr("Never offer"), false, never_offer_press));
  const bool siteless_browser = o.call.app == meeting::watcher::CallApp::browser_call && !o.call.host;
  if (provider && !siteless_browser) s.buttons.push_back(button(kit, "always-record", tr("Always record"), true, always_record_press));
  return s;
}

std::string recording_status(const MeetingCapsuleState& state, const content::Recording& r, Clock::time_point now) {
  const auto elapsed = now - r.started_at;
  const std::string time = elapsed_text(elapsed);
  if (r.started_automatically && elapsed < std::chrono::seconds(10)) {
    return i18n::translate_with("Started automatically · {}", time);
  }
  if (const std::uint64_t free = low_disk(*state.links); free > 0) {
    const std::string free_text = capture_capsule::size_label(free);
    return i18n::translate_named("{elapsed} · {free} left", {{"elapsed", time}, {"free", free_text}});
  }
  if (std::holds_alternative<vision::webcam::Running>(vision::webcam::status())) {
    return i18n::translate_with("{} · Camera on", time);
  }
  return time;
}

El recording_view(const Kit& kit, float scale, MeetingCapsuleState& state, const content::Recording& r) {
  const Clock::time_point now = state.links->now();
  const bool copied_window = within_copied(state, now);
  Shown s;
  s.dot = kit.danger.icon;
  s.title = r.title;
  s.subtitle = recording_status(state, r, now);
  const bool badge = !state.hovered && state.new_lines > 0;
  if (state.hovered) {
    if (r.live) {
      if (state.copying_new) {
        s.buttons.push_back(button(kit, "copy-new", tr("Transcribing…"), false, copy_new_press, true, 112.0F));
      } else if (copied_window && !state.copied_all) {
        s.buttons.push_back(button(kit, "copy-new", tr("Copied"), false, copy_new_press, false, 112.0F));
      } else if (state.new_lines > 0) {
        s.buttons.push_back(button(kit, "copy-new", i18n::translate_with("Copy new ({})", std::to_string(state.new_lines)),
                                   false, copy_new_press, false, 112.0F));
      } else {
        s.buttons.push_back(button(kit, "copy-new", tr("Copy new"), false, copy_new_press, !state.links->read_new_lines, 112.0F));
      }
      if (copied_window && state.copied_all) {
        s.buttons.push_back(button(kit, "copy-all", tr("Copied"), false, copy_all_press));
      } else {
        s.buttons.push_back(button(kit, "copy-all", tr("Copy all"), false, copy_all_press, state.lines.empty()));
      }
    }
    s.buttons.push_back(button(kit, "open", tr("Open"), false, open_press));
    s.buttons.push_back(button(kit, "stop", tr("Stop"), true, stop_press));
  }
  El built = pill(kit, scale, std::move(s), 999, badge ? 12 : 8);
  if (!state.hovered) {
    // Collapsed, the pill shows the count of new turns in place of its actions.
    built.kids.pop_back();
    if (badge) {
      kivra_kit::badge::Badge b;
      b.label = "+" + std::to_string(state.new_lines);
      built = std::move(built).child(std::move(b).build(kit).key("pending").role_text("status").transition(entrance(2)));
    }
  }
  const bool left = (state.corner & 1U) != 0;
  El row = el::group()
               .key("recording-row")
               .h_full()
               .clip_rounded(999)
               .cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Grab, {}})
               .on_drag(kivra::states::wrap<MeetingCapsuleState>(on_moved))
               .on_hover_change(kivra::states::wrap<MeetingCapsuleState>(hover_changed))
               .motion(state.hovered ? 0.25F : 0.2F, 0.0F)
               .transition(entrance(6))
               .child(std::move(built).w_full());
  row = state.hovered ? std::move(row).w_full() : std::move(row).w(236);
  // The collapsed capsule hugs the screen edge of its corner inside the wider panel.
  El root = el::group().key("capsule").w_full().h_full().padding(4).row().items_center();
  if (!left) root = std::move(root).child(el::group().spacer_grow());
  return std::move(root).child(std::move(row));
}

}  // namespace

std::string reminder_status(std::int64_t start_ms, std::int64_t now_ms) {
  const std::int64_t ahead = start_ms - now_ms;
  if (ahead > 0) return i18n::translate_with("Starts in {} min", std::to_string((ahead + 59'999) / 60'000));
  if (-ahead < 60'000) return tr("Starting now");
  return i18n::translate_with("Started {} min ago", std::to_string(-ahead / 60'000));
}

std::string elapsed_text(Clock::duration elapsed) {
  const auto seconds = std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 0);
  char out[32];
  std::snprintf(out, sizeof out, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return out;
}

std::string speaker_display_name(const meeting::TranscriptEntry& entry) {
  return kivra_ui::speaker_display_name(entry.source == meeting::MeetingSource::microphone, entry.speaker, entry.name);
}

std::pair<float, float> half_size(const MeetingCapsuleState& state) {
  if (!state.capsule) return {210, 32};
  return std::visit(
      [&](const auto& c) -> std::pair<float, float> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, content::Reminder> || std::is_same_v<T, content::LeftCall>) return {260, 32};
        if constexpr (std::is_same_v<T, content::Offer>) return state.offer_expanded ? std::pair{280.0F, 32.0F}
                                                                                      : std::pair{210.0F, 32.0F};
        if constexpr (std::is_same_v<T, content::Recording>) return {320, 24};
        return {210, 32};
      },
      *state.capsule);
}

std::uint8_t corner_after_drag(std::uint8_t corner, std::pair<float, float> half, float dx, float dy, float w,
                               float h) {
  const bool left = (corner & 1U) != 0;
  const bool bottom = (corner & 2U) != 0;
  const float x = left ? 12 + dx + half.first : w - (12 - dx) - half.first;
  const float y = bottom ? h - (36 - dy) - half.second : 40 + dy + half.second;
  return static_cast<std::uint8_t>((x < w / 2 ? 1U : 0U) | (y >= h / 2 ? 2U : 0U));
}

bool send(const MeetingCapsuleState& state, meeting::CapsuleRequest command) {
  if (!state.links->commands) return false;
  return state.links->commands->try_send(std::move(command)).has_value();
}

El view(MeetingCapsuleState& state, bool dark, float scale) {
  const Kit& kit = kivra_theme_rozodedu::kit(dark);
  if (!state.capsule) return el::group().key("empty");
  if (auto* recording = std::get_if<content::Recording>(&*state.capsule)) {
    return recording_view(kit, scale, state, *recording);
  }
  Shown shown = std::visit(
      [&](const auto& c) -> Shown {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, content::Reminder>) {
          return reminder_content(kit, state, c);
        } else if constexpr (std::is_same_v<T, content::Offer>) {
          return offer_content(kit, state, c);
        } else if constexpr (std::is_same_v<T, content::LeftCall>) {
          Shown s;
          s.dot = kit.danger.icon;
          s.title = i18n::translate_with("{} left the call", tr(c.app));
          s.subtitle = tr(c.stops_soon ? "Tavrin stops recording in 30 s unless you keep recording."
                                       : "Tavrin is still recording.");
          s.buttons.push_back(button(kit, "keep-recording", tr("Keep recording"), false, keep_recording_press));
          s.buttons.push_back(button(kit, "stop-meeting", tr("Stop & transcribe"), true, stop_and_transcribe_press));
          return s;
        } else if constexpr (std::is_same_v<T, content::Finished>) {
          return finished_content(kit, state, *c.manifest);
        } else if constexpr (std::is_same_v<T, content::RecordingAutomatically>) {
          Shown s;
          s.dot = kit.danger.icon;
          s.title = tr("Recording automatically");
          s.subtitle = c.name;
          s.buttons.push_back(button(kit, "stop", tr("Stop"), true, stop_and_transcribe_press));
          s.buttons.push_back(close_button(kit));
          return s;
        } else {
          return Shown{};
        }
      },
      *state.capsule);
  El built = pill(kit, scale, std::move(shown), kit.radius_md + 8, 8).w_full().transition(entrance(6));
  if (state.movable) {
    built = std::move(built)
                .cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Grab, {}})
                .on_drag(kivra::states::wrap<MeetingCapsuleState>(on_moved));
  }
  return el::group().key("capsule").w_full().h_full().padding(4).child(std::move(built));
}

void copy_new_lines(MeetingCapsuleState& state, const std::string& meeting_id,
                    const std::vector<meeting::TranscriptEntry>& lines, el::tx::Tx& tx) {
  auto copied = meeting::delta::copy_new(meeting::delta::shared_delta(), meeting_id, lines,
                                         [&tx](std::string_view text) -> base::Result<void> {
                                           tx.copy_text(text);
                                           return {};
                                         });
  if (!copied) {
    BASE_WARN(kCapsuleTarget, "could not copy new meeting transcript turns", {"error", copied.error().message()});
    return;
  }
  state.new_lines = 0;
  state.copied_all = false;
  state.copied_at = state.links->now();
  tx.wake_after(COPIED_FOR);
}

namespace {

// The offer's record command: the sample offer is only dismissed. The content clears when the
// worker took it, so that a refused send leaves the offer for a second press.
void record_offer(MeetingCapsuleState& state, const content::Offer& offer) {
  const bool preview = offer.call.id == PREVIEW_OFFER_ID;
  const bool sent = preview ? send(state, cmd::DismissOffer{}) : send(state, cmd::Start{offer.call});
  if (sent) clear_and_hide(state);
}

void choose_provider_from_offer(MeetingCapsuleState& state, const content::Offer& offer,
                                app_settings::MeetingPolicy policy) {
  Links& links = *state.links;
  const auto provider = meeting_provider(offer.call, more_call_apps(links));
  if (!provider) return;
  BASE_INFO(kCapsuleTarget, "meeting provider choice made from an offer", {"key", provider->key},
            {"policy", std::to_string(static_cast<int>(policy))});
  if (links.provider_choice) links.provider_choice(provider->key, provider->name, policy);
}

template <class Content>
Content* showing(MeetingCapsuleState& state) {
  return state.capsule ? std::get_if<Content>(&*state.capsule) : nullptr;
}

}  // namespace

void offer_more_press(MeetingCapsuleState& state, el::tx::Tx&) {
  if (!showing<content::Offer>(state)) return;
  state.offer_expanded = true;
  if (state.links->resize) state.links->resize(560);
}

void offer_cancel_press(MeetingCapsuleState& state, el::tx::Tx&) {
  if (!showing<content::Offer>(state)) return;
  state.offer_expanded = false;
  if (state.links->resize) state.links->resize(420);
}

void not_now_press(MeetingCapsuleState& state, el::tx::Tx&) {
  const auto* offer = showing<content::Offer>(state);
  if (!offer) return;
  BASE_INFO(kCapsuleTarget, "meeting recording offer dismissed",
            {"source", std::string(meeting::watcher::log_name(offer->call.app))}, {"title", offer->call.title});
  send(state, cmd::DismissOffer{});
  clear_and_hide(state);
}

void never_offer_press(MeetingCapsuleState& state, el::tx::Tx&) {
  const auto* offer = showing<content::Offer>(state);
  if (!offer) return;
  choose_provider_from_offer(state, *offer, app_settings::MeetingPolicy::never_offer);
  send(state, cmd::DismissOffer{});
  clear_and_hide(state);
}

void always_record_press(MeetingCapsuleState& state, el::tx::Tx&) {
  const auto* offer = showing<content::Offer>(state);
  if (!offer) return;
  const content::Offer copy = *offer;
  choose_provider_from_offer(state, copy, app_settings::MeetingPolicy::always_record);
  record_offer(state, copy);
}

void record_press(MeetingCapsuleState& state, el::tx::Tx&) {
  const auto* offer = showing<content::Offer>(state);
  if (!offer) return;
  const content::Offer copy = *offer;
  record_offer(state, copy);
}

void call_press(MeetingCapsuleState& state, el::tx::Tx&, CallButton button) {
  const auto* reminder = showing<content::Reminder>(state);
  if (!reminder) return;
  // Every button of a call closes it, whether or not the worker took the command.
  const calendar::UpcomingMeeting copy = reminder->reminder;
  switch (button) {
    case CallButton::join: send(state, cmd::JoinReminder{copy}); break;
    case CallButton::join_record: send(state, cmd::RecordReminder{copy, true}); break;
    case CallButton::record: send(state, cmd::RecordReminder{copy, false}); break;
    case CallButton::not_now:
    case CallButton::dont_record: send(state, cmd::DismissReminder{copy}); break;
  }
  clear_and_hide(state);
}

void keep_recording_press(MeetingCapsuleState& state, el::tx::Tx&) {
  const auto* left = showing<content::LeftCall>(state);
  if (!left) return;
  if (left->stops_soon) send(state, cmd::KeepRecording{});
  clear_and_hide(state);
}

void stop_and_transcribe_press(MeetingCapsuleState& state, el::tx::Tx&) {
  if (!showing<content::LeftCall>(state) && !showing<content::RecordingAutomatically>(state)) return;
  if (send(state, cmd::Stop{})) clear_and_hide(state);
}

void stop_press(MeetingCapsuleState& state, el::tx::Tx&) {
  // The capsule stays until the worker's next event hides it.
  if (showing<content::Recording>(state)) send(state, cmd::Stop{});
}

void open_press(MeetingCapsuleState& state, el::tx::Tx&) {
  const auto* recording = showing<content::Recording>(state);
  if (recording && state.links->open_meeting) state.links->open_meeting(recording->id);
}

void copy_new_press(MeetingCapsuleState& state, el::tx::Tx& tx) {
  const auto* recording = showing<content::Recording>(state);
  if (!recording || state.copying_new) return;
  const std::string id = recording->id;
  if (state.links->read_new_lines) {
    state.copying_new = true;
    state.links->read_new_lines(id);
    return;
  }
  const auto lines = state.lines;
  copy_new_lines(state, id, lines, tx);
}

void copy_all_press(MeetingCapsuleState& state, el::tx::Tx& tx) {
  if (!showing<content::Recording>(state) || state.lines.empty()) return;
  tx.copy_text(meeting::delta::markdown_paragraphs(state.lines, &speaker_display_name));
  state.copied_all = true;
  state.copied_at = state.links->now();
  tx.wake_after(COPIED_FOR);
}

void copy_transcript_press(MeetingCapsuleState& state, el::tx::Tx& tx) {
  const auto* finished = showing<content::Finished>(state);
  if (!finished) return;
  auto markdown = meeting::delta::meeting_markdown(*finished->manifest);
  if (!markdown) {
    // The button keeps reading "Copy": nothing reached the clipboard.
    BASE_WARN(kCapsuleTarget, "could not copy meeting transcript", {"error", markdown.error().message()});
    return;
  }
  tx.copy_text(*markdown);
  state.copied_transcript = true;
}

void reveal_transcript_press(MeetingCapsuleState& state, el::tx::Tx&) {
  const auto* finished = showing<content::Finished>(state);
  if (!finished) return;
  if (finished->manifest->export_path && state.links->reveal) state.links->reveal(*finished->manifest->export_path);
  clear_and_hide(state);
}

void dismiss_press(MeetingCapsuleState& state, el::tx::Tx&) {
  if (state.capsule) clear_and_hide(state);
}

void hover_changed(MeetingCapsuleState& state, bool hovered, el::tx::Tx&) { state.hovered = hovered; }

void on_moved(MeetingCapsuleState& state, const el::Drag& drag, el::tx::Tx&) {
  Links& links = *state.links;
  if (!links.place) return;
  if (drag.phase == el::Drag::Down) return;
  if (drag.phase == el::Drag::Move) {
    links.place(state.corner, drag.dx, drag.dy);
    return;
  }
  if (drag.cancelled()) {
    links.place(state.corner, 0, 0);
    return;
  }
  const auto screen = links.screen ? links.screen() : std::nullopt;
  if (!screen) {
    links.place(state.corner, 0, 0);
    return;
  }
  const std::uint8_t corner =
      corner_after_drag(state.corner, half_size(state), drag.dx, drag.dy, screen->first, screen->second);
  links.place(corner, 0, 0);
  if (corner == state.corner) return;
  BASE_INFO(kCapsuleTarget, "meeting capsule moved", {"corner", std::to_string(corner)});
  state.corner = corner;
  if (links.corner_changed) links.corner_changed(corner);
}

}  // namespace tavrin::kivra_ui::meeting_capsules
