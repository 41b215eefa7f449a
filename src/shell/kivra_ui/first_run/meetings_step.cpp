#include "kivra_ui/first_run/meetings_step.hpp"

#include <algorithm>
#include <functional>
#include <memory>

#include "app_settings/meetings.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_kit/toggles.hpp"
#include "kivra_ui/onboarding/finish.hpp"
#include "kivra_ui/first_run/parts.hpp"
#include "kivra_ui/pieces/window_press.hpp"
#include "kivra_ui/general/app_rows.hpp"
#include "labs/labs.hpp"

namespace tavrin::kivra_ui::first_run {

namespace {

namespace el = kivra::el;
using el::El;
using app_settings::MeetingPolicy;

MeetingPolicy policy_of(const app_settings::MeetingSettings& meetings, std::string_view key) {
  for (const auto& choice : meetings.providers) {
    if (choice.key == key) return choice.policy;
  }
  return MeetingPolicy::ask;
}

// A switch's press: `change` on the settings being edited, saved at once.
void save_switch_press(DesktopWindowState& state, el::tx::Tx& tx,
                       const std::function<void(app_settings::AppSettings&)>& change) {
  auto settings = state.collect_settings();
  change(settings);
  state.save_settings(std::move(settings));
  tx.changed = true;
}

// "Allow" for the other participants' audio, and "Still grey? Fix it" while the answer waits.
void allow_system_audio_press(DesktopWindowState& state, el::tx::Tx& tx) {
  state.apply(host::HostRequest(host::SYSTEM_AUDIO));
  tx.changed = true;
}

void fix_system_audio_press(DesktopWindowState& state, el::tx::Tx& tx) {
  state.apply(host::HostRequest::with_value(host::PERMISSION, 2, 2));
  tx.changed = true;
}

void start_using_press(DesktopWindowState& state, el::tx::Tx& tx) {
  onboarding::finish_setup(state);
  tx.changed = true;
}

// A switch row whose press changes the settings being edited and saves them.
El switch_row(const ViewContext& context, std::string key, std::string title, std::string subtitle, bool on,
              std::function<void(app_settings::AppSettings&)> change) {
  kivra_kit::switch_::Switch toggle;
  toggle.on = on;
  toggle.hide_label = true;
  toggle.label = title;
  toggle.on_change = {kivra::states::wrap<DesktopWindowState>(save_switch_press, std::move(change))};
  return described_row_owned(context, std::move(key), nullptr, std::move(title),
                             std::pair(std::move(subtitle), context.theme.text_muted),
                             std::move(toggle).build(context.theme).key("switch"));
}

std::optional<El> system_audio_row(const ViewContext& context, const DesktopWindowState& state) {
  const auto& record = state.host_record;
  const auto holds = [](const std::vector<std::uint8_t>& lists) { return std::ranges::find(lists, 2) != lists.end(); };
  const bool requested = holds(record.requested_lists);
  const bool pending = holds(record.pending_lists);
  std::string subtitle;
  El control;
  if (record.system_audio_granted) {
    // Granted before setup asked for it (always so on Linux, where a monitor source needs no grant).
    if (!requested) return std::nullopt;
    subtitle = text("Captures the other participants' audio");
    control = el::text_owned(text("Allowed")).key("system-audio-allow").font(context.theme.text_body_strong).color(context.theme.text_muted);
  } else if (pending) {
    subtitle = text("An older Tavrin entry can keep this off");
    control = window_button(context, "system-audio-allow", text("Still grey? Fix it"), 0,
                            kivra::states::wrap<DesktopWindowState>(fix_system_audio_press));
  } else {
    subtitle = text("Required to hear the other participants.");
    control = window_button(context, "system-audio-allow", text("Allow"), 0,
                            kivra::states::wrap<DesktopWindowState>(allow_system_audio_press));
  }
  El group = el::group().key("system-audio-allow-control").row().items_center().gap(record.system_audio_granted ? 6 : 12).child(std::move(control));
  return described_row_owned(context, "system-audio", nullptr, text("Other participants' audio"),
                             std::pair(std::move(subtitle), context.theme.text_muted), std::move(group));
}

El sample_card(const ViewContext& context) {
  const auto& kit = context.theme;
  const auto line = [&](std::string key, std::string who, std::string words) {
    return el::group().key(std::move(key)).row().gap(8)
        .child(el::text_owned(std::move(who)).key("who").font(small_text_style()).color(kit.text_muted).w(48))
        .child(el::text_owned(std::move(words)).key("copy").font(small_text_style()).color(kit.text_base).wrap().grow(1).shrink());
  };
  const auto column = [&](std::string key, std::string label, El first, El second) {
    return el::group().key(std::move(key)).column().w(230).gap(3)
        .child(el::text_owned(std::move(label)).key("label").font(kit.text_caption_strong).color(kit.text_muted))
        .child(std::move(first)).child(std::move(second));
  };
  return el::group()
      .key("sample")
      .label(text("An example of a recorded meeting"))
      .w_full().px(20).pt(14).pb(15).gap(10).mt(16).column().radius(12)
      .border(kit.border_base, context.hairline)
      .child(el::group().key("title").row().gap(10)
                 .child(el::text_owned(text("Product team weekly")).key("name").font(kit.text_body_strong).color(kit.text_base))
                 .child(el::text_owned(text("Zoom · 42 min")).key("meta").font(kit.text_body).color(kit.text_muted)))
      .child(el::group().key("columns").row().gap(28)
                 .child(column("summary", text("Summary"), line("first", "•", text("The new version ships on 1 December")),
                               line("second", "•", text("Mari sends the test plan by Friday"))))
                 .child(column("transcript", text("Transcript"), line("first", text("Me"), text("Is the new version ready?")),
                               line("second", "Mari", text("Almost. I'll send the test plan by Friday.")))));
}

}  // namespace

bool records_calls_automatically(const app_settings::MeetingSettings& meetings, bool more_call_apps) {
  bool always = false;
  for (const auto& app : app_settings::meetings::known_call_apps(more_call_apps)) {
    const auto policy = policy_of(meetings, app.key);
    if (policy == MeetingPolicy::ask) return false;
    always = always || policy == MeetingPolicy::always_record;
  }
  return always;
}

void toggle_automatic_recording(app_settings::MeetingSettings& meetings, bool more_call_apps) {
  const bool on = records_calls_automatically(meetings, more_call_apps);
  const auto from = on ? MeetingPolicy::always_record : MeetingPolicy::ask;
  const auto to = on ? MeetingPolicy::ask : MeetingPolicy::always_record;
  for (const auto& app : app_settings::meetings::known_call_apps(more_call_apps)) {
    if (policy_of(meetings, app.key) != from) continue;
    app_settings::meetings::set_provider_choice(meetings.providers,
                                                {std::string(app.key), std::string(app.label), to});
  }
}

StepPage meetings_step(const ViewContext& context, const DesktopWindowState& state) {
  const auto& kit = context.theme;
  const auto& meetings = state.saved.meetings;
  const bool more = labs::more_call_apps_enabled();
  std::vector<El> rows;
  rows.push_back(switch_row(context, "record-automatically", text("Record calls automatically"),
                            text("Zoom, Teams, Slack and other call apps. Otherwise Tavrin asks when a call starts. A call "
                                 "in a browser always asks."),
                            records_calls_automatically(meetings, more), [more](app_settings::AppSettings& settings) {
                              toggle_automatic_recording(settings.meetings, more);
                            }));
  if (meetings.speaker_recognition) {
    rows.push_back(switch_row(context, "visual-speaker-id", text("Visual speaker ID"),
                              text("Read names and faces locally from your call window to complement voice diarization. "
                                   "No images leave this computer."),
                              meetings.visual_speaker_id, [on = meetings.visual_speaker_id](app_settings::AppSettings& settings) {
                                settings.meetings.visual_speaker_id = !on;
                              }));
  }
  if (state.host_record.permission_report) {
    if (auto row = system_audio_row(context, state)) rows.push_back(std::move(*row));
  }
  if (state.host_record.launch_at_login != 255) {
    for (auto& row : general::launch_at_login_rows(context, state)) rows.push_back(std::move(row));
  }
  El content = el::group()
                   .key("meetings")
                   .column()
                   .child(el::group().key("heading").column().gap(10)
                              .child(el::text_owned(text("Record meetings too")).key("title").font(kit.text_large_strong).color(kit.text_base))
                              .child(lead(context, text("When a call starts, Tavrin records you and the other participants and "
                                                        "turns it into text and a summary."))))
                   .child(sample_card(context))
                   .child(grouped_rows(context, "meeting-rows", std::move(rows)).mt(10))
                   .child(el::group().key("end").mt(10).child(
                       el::group().key("privacy").w_full().px(16).py(12).gap(11).row().radius(12)
                           .border(kit.border_base, context.hairline)
                           .child(el::group().key("copy").column().grow(1).shrink().gap(2)
                                      .child(el::text_owned(text("Audio and text stay on this computer")).key("title").font(kit.text_body_strong).color(kit.text_base))
                                      .child(el::text_owned(text("All processing runs on tavrin.ai in ZDR mode (zero data retention): no audio or text is kept there. The recording, text and summary are saved only on this computer."))
                                                 .key("text").font(small_text_style()).color(kit.text_muted).wrap().max_w(500)))));
  El start = window_button(context, "start-using-tavrin", text("Start using Tavrin"), 4,
                           kivra::states::wrap<DesktopWindowState>(start_using_press))
                 .default_button();
  El footer = el::group().key("actions").w_full().row().items_center().gap(16)
                  .child(el::text_owned(text("You can change this later in Meetings › Settings")).key("later")
                             .font(small_text_style()).color(kit.text_muted).grow(1).shrink().truncate())
                  .child(std::move(start));
  return {std::move(content), std::move(footer), 40};
}

}  // namespace tavrin::kivra_ui::first_run
