#include "kivra_ui/meetings/settings_view.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app_settings/meetings.hpp"
#include "app_settings/meetings_folder.hpp"
#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/menu.hpp"
#include "kivra_kit/select.hpp"
#include "kivra_kit/text_input.hpp"
#include "kivra_kit/toggles.hpp"
#include "kivra_ui/capture_capsule/labels.hpp"
#include "kivra_ui/meetings/agent_rows.hpp"
#include "kivra_ui/meetings/saved_speakers.hpp"
#include "kivra_ui/general/page_actions.hpp"
#include "kivra_ui/vocabulary/dialog.hpp"
#include "kivra_ui/general/permissions.hpp"
#include "kivra_ui/pieces/scrim.hpp"
#include "labs/labs.hpp"
#include "kivra_ui/meetings/view_parts.hpp"
#include "kivra_ui/pieces/settings_fold.hpp"
#include "kivra_ui/pieces/typed_path.hpp"
#include "policy/policy.hpp"

namespace tavrin::kivra_ui::meetings {

namespace {

namespace el = kivra::el;
using el::El;
using view_parts::pane_text;
using Field = bool app_settings::MeetingSettings::*;

// The section's row icons: 24-unit outlines.
const kivra::text::icon::Icon kSpeaker{"tavrin-row-speaker", R"(<rect x="5.25" y="2.75" width="13.5" height="18.5" rx="2.5" fill="none" stroke="currentColor" stroke-width="1.75"/><circle cx="12" cy="14.5" r="3.25" fill="none" stroke="currentColor" stroke-width="1.75"/><path d="M12 7h.01" fill="none" stroke="currentColor" stroke-width="1.75" stroke-linecap="round"/>)", 24};
const kivra::text::icon::Icon kSparkles{"tavrin-row-sparkles", R"(<path d="M10 3.5 11.6 8.4 16.5 10 11.6 11.6 10 16.5 8.4 11.6 3.5 10 8.4 8.4ZM18 14.5l.8 2.2 2.2.8-2.2.8-.8 2.2-.8-2.2-2.2-.8 2.2-.8Z" fill="none" stroke="currentColor" stroke-width="1.75" stroke-linejoin="round"/>)", 24};
const kivra::text::icon::Icon kFolder{"tavrin-row-folder", R"(<path d="M3.25 7.25a2 2 0 0 1 2-2h4l2 2.5h7.5a2 2 0 0 1 2 2v7.5a2 2 0 0 1-2 2H5.25a2 2 0 0 1-2-2Z" fill="none" stroke="currentColor" stroke-width="1.75" stroke-linejoin="round"/>)", 24};
const kivra::text::icon::Icon kCalendar{"tavrin-row-calendar", R"(<rect x="3.75" y="5.25" width="16.5" height="15" rx="2.5" fill="none" stroke="currentColor" stroke-width="1.75"/><path d="M3.75 9.75h16.5M8 3.25v4M16 3.25v4" fill="none" stroke="currentColor" stroke-width="1.75" stroke-linecap="round"/>)", 24};
const kivra::text::icon::Icon kBell{"tavrin-row-bell", R"(<path d="M6.25 16.25V11a5.75 5.75 0 0 1 11.5 0v5.25l1.5 1.75H4.75ZM10 20.25h4" fill="none" stroke="currentColor" stroke-width="1.75" stroke-linecap="round" stroke-linejoin="round"/>)", 24};
const kivra::text::icon::Icon kClock{"tavrin-row-clock", R"(<circle cx="12" cy="12" r="8.75" fill="none" stroke="currentColor" stroke-width="1.75"/><path d="M12 7.25V12l3 2" fill="none" stroke="currentColor" stroke-width="1.75" stroke-linecap="round" stroke-linejoin="round"/>)", 24};

RowIcon icon(const kivra::text::icon::Icon& record) { return RowIcon(&record, [](const kivra::text::icon::Icon*) {}); }

using view_parts::kProviderMarks;

// A call app without a mark of its own: a handset, 16 units like the marks, so that every row's
// title starts at the same place.
const kivra::text::icon::Icon kCallMark{
    "tavrin-provider-call",
    R"(<path fill="currentColor" d="M3.1 1.3 5.2 1a1 1 0 0 1 1.06.6l.98 2.35a1 1 0 0 1-.27 1.13L5.8 6.1a8.2 8.2 0 0 0 4.1 4.1l1.02-1.17a1 1 0 0 1 1.13-.27l2.35.98a1 1 0 0 1 .6 1.06l-.3 2.1a1.3 1.3 0 0 1-1.33 1.1C6.9 13.9 2.1 9.1 2 2.63a1.3 1.3 0 0 1 1.1-1.33Z"/>)",
    16};
constexpr std::string_view kProviderNames[] = {"Zoom", "Google Meet", "Microsoft Teams", "Slack", "Webex"};

// A provider's icon and name, both in the secondary text colour, or an empty element without one
// (255); values past the table are Webex.
El provider_element(const ViewContext& context, std::uint8_t provider) {
  El out = el::group().key("provider");
  if (provider == 255) return out;
  const std::size_t at = std::min<std::size_t>(provider, std::size(kProviderMarks) - 1);
  out = std::move(out).row().gap(6).items_center()
            .child(el::icon(16, icon(kProviderMarks[at])).key("icon").color(context.theme.text_muted))
            .child(el::text_owned(std::string(kProviderNames[at])).key("name").font(context.theme.text_caption).color(context.theme.text_muted));
  out.label_text = std::string(kProviderNames[at]);
  return out;
}

// The call app's provider among the five marks, 255 for an app without one.
std::uint8_t call_app_provider(std::string_view key) {
  if (key == "us.zoom.xos") return 0;
  if (key == "meet.google.com") return 1;
  if (key == "com.microsoft.teams2") return 2;
  if (key == "com.tinyspeck.slackmacgap") return 3;
  if (key == "com.webex.meetingmanager") return 4;
  return 255;
}

// A switch flips its meeting setting, saves it, and shows or hides the Meetings pane with it.
void flip_meeting_setting_press(DesktopWindowState& s, Field field) {
  auto settings = s.collect_settings();
  settings.meetings.*field = !(s.saved.meetings.*field);
  s.save_settings(std::move(settings));
  s.meetings_shown = s.meetings_available();
}

El switch_calendar_remind(const DesktopWindowState& state, const ViewContext& context);

// A row whose switch shows the saved value; a press anywhere on it saves the negation.
El switch_row(const ViewContext& context, const DesktopWindowState& state, std::string key, std::string_view title,
              std::string_view description, Field field) {
  kivra_kit::switch_::Switch toggle;
  toggle.on = state.saved.meetings.*field;
  toggle.hide_label = true;
  toggle.label = pane_text(title);
  El row = described_switch_row(context, std::move(key), nullptr, pane_text(title), pane_text(description),
                                std::move(toggle), "switch");
  return view_parts::pointer(std::move(row).focusable().on_press(
      view_parts::action([field](DesktopWindowState& s, el::tx::Tx&) { flip_meeting_setting_press(s, field); })));
}

// The system-audio capture permission: granted, stale, asked for or not yet.
El system_audio_row(const DesktopWindowState& state, const ViewContext& context) {
  const auto& record = state.host_record;
  std::string description = pane_text("Captures the other participants' audio");
  if (!record.system_audio_granted) {
    const bool stale = std::ranges::find(record.pending_lists, 2) != record.pending_lists.end();
    description = pane_text(stale ? "An older Tavrin entry can keep this off" : "Required to hear the other participants.");
  }
  return described_row(context, "meeting-system-audio", icon(kSpeaker), pane_text("System audio recording"), std::move(description),
                       general::system_audio_control(context, state));
}

std::optional<std::string> agent_name(const app_settings::MeetingSettings& meetings) {
  if (!meetings.agent) return std::nullopt;
  switch (*meetings.agent) {
    case app_settings::Agent::claude: return "Claude";
    case app_settings::Agent::codex: return "Codex";
    case app_settings::Agent::rozodedu: return "RozoDedu";
    case app_settings::Agent::copilot: return "GitHub Copilot";
    case app_settings::Agent::cursor: return "Cursor";
  }
  return std::nullopt;
}

struct SummaryOption {
  std::optional<std::string> description;
  bool disabled = false;
  app_settings::MeetingSummaries value = app_settings::MeetingSummaries::off;
};

std::string summary_label(app_settings::MeetingSummaries value) {
  switch (value) {
    case app_settings::MeetingSummaries::off: return pane_text("Off");
    case app_settings::MeetingSummaries::mac: return pane_text("On this computer");
    case app_settings::MeetingSummaries::agent: return pane_text("Your AI");
    case app_settings::MeetingSummaries::tavrin: return "Tavrin";
  }
  return {};
}

// A summaries choice closes its list and is saved.
void choose_summaries_press(DesktopWindowState& s, app_settings::MeetingSummaries chosen) {
  s.open_popup.reset();
  auto settings = s.collect_settings();
  settings.meetings.summaries = chosen;
  s.save_settings(std::move(settings));
}

// The summaries row and, while its menu is open, the menu's panel and scrim after it.
std::vector<El> summaries_row(const DesktopWindowState& state, const ViewContext& context, std::vector<El>& layers) {
  static_cast<void>(layers);
  const auto& kit = context.theme;
  const auto value = state.saved.meetings.summaries;
  const auto agent = agent_name(state.saved.meetings);
  const bool managed = policy::managed().has(policy::DISABLE_AGENT_PROCESSING);
  std::string status;
  kivra::color::Color colour = kit.text_muted;
  switch (value) {
    case app_settings::MeetingSummaries::off: status = pane_text("No titles or summaries"); break;
    case app_settings::MeetingSummaries::mac:
      // A setting carried over from another system: there is no on-device model here.
      status = pane_text("On-device summaries are unavailable on this system");
      colour = kit.warning.fg;
      break;
    case app_settings::MeetingSummaries::agent:
      if (agent) {
        status = desktop::i18n::translate_with("Sends the transcript to {}", *agent);
      } else {
        status = pane_text("Choose an AI agent below");
        colour = kit.warning.fg;
      }
      break;
    case app_settings::MeetingSummaries::tavrin:
      status = pane_text("Tavrin summarizes each meeting after it ends, in your Tavrin account's summary template");
      break;
  }
  // Linux has no on-device summaries: the "On this computer" option is never offered.
  std::vector<SummaryOption> options;
  options.push_back({std::nullopt, false, app_settings::MeetingSummaries::off});
  options.push_back({pane_text("A summary of the whole transcript. No titles"), false, app_settings::MeetingSummaries::tavrin});
  std::string agent_description = managed ? pane_text("Managed by your organization")
                                  : agent ? desktop::i18n::translate_with("Sends the transcript to {}", *agent)
                                          : pane_text("Sends the transcript to an AI agent you already use");
  options.push_back({std::move(agent_description), managed, app_settings::MeetingSummaries::agent});

  const OpenLayer layer(9, 0, 0, "meeting-summaries");
  kivra_kit::menu::Menu menu("meeting-summaries-menu");
  menu.open = state.open_popup && state.open_popup->same_layer(layer);
  menu.gap = 4;
  menu.min_width = 380;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const auto& option = options[i];
    kivra_kit::menu::MenuItem item;
    item.label = summary_label(option.value);
    item.description = option.description;
    item.checked = option.value == value;
    if (option.disabled) {
      item.state = kivra_kit::actions::ButtonState::Disabled;
    } else {
      item.modifiers.push_back([chosen = option.value](El e) {
        return std::move(e).on_press(
            view_parts::action([chosen](DesktopWindowState& s, el::tx::Tx&) { choose_summaries_press(s, chosen); }));
      });
    }
    menu = std::move(menu).item(std::move(item));
    if (i == 0) menu = std::move(menu).separator();
  }
  kivra_kit::select::Select select("meeting-summaries-control", 280);
  select.label = pane_text("Summaries");
  std::vector<app_settings::MeetingSummaries> kinds;
  for (const auto& option : options) kinds.push_back(option.value);
  for (auto& label : summaries_option_labels(kinds)) select.options.emplace_back(std::nullopt, std::move(label));
  El trigger = std::move(select).current(summary_label(value)).trigger(kit).a11y_text(summary_label(value));
  trigger = view_parts::pointer(std::move(trigger).on_press(view_parts::action([layer](DesktopWindowState& s, el::tx::Tx&) { s.toggle_layer(layer); })));
  menu = std::move(menu).trigger(std::move(trigger));
  std::vector<El> floating;
  El control = with_scrim(std::move(menu)).build(kit, floating);
  std::vector<El> out;
  out.push_back(described_row_owned(context, "meeting-summaries", icon(kSparkles), pane_text("Summaries"), std::make_pair(status, colour),
                                    std::move(control)));
  for (auto& e : floating) out.push_back(std::move(e));
  return out;
}

El folder_row(const DesktopWindowState& state, const ViewContext& context) {
  const auto& stored = state.saved.meetings.output_folder;
  const std::filesystem::path folder = stored && !stored->empty() ? std::filesystem::path(*stored) : app_settings::default_meetings_dir();
  std::optional<std::filesystem::path> home;
  if (const char* text = std::getenv("HOME"); text && *text) home = std::filesystem::path(text);
  El controls = el::group().key("controls").row().gap(8).items_center()
                    .child(view_parts::button(context, "reveal-meeting-folder", pane_text("Reveal"), 0, [](DesktopWindowState& s, el::tx::Tx&) {
                      s.apply(host::HostRequest(host::FOLDER_REQUEST, host::FOLDER_REVEAL_TRANSCRIPTS));
                    }))
                    .child(view_parts::button(context, "choose-meeting-folder", folder_display(folder, home), 0, [](DesktopWindowState& s, el::tx::Tx&) {
                      s.apply(host::HostRequest(host::FOLDER_REQUEST, host::FOLDER_CHOOSE_TRANSCRIPTS));
                    }));
  return described_row(context, "meeting-folder", icon(kFolder), pane_text("Transcript folder"), pane_text("Finished meetings are saved here as Markdown"),
                       std::move(controls));
}

// A folder that cannot be chosen or shown is typed instead: Return saves it (and makes it).
El folder_path_row(const DesktopWindowState& state, const ViewContext& context) {
  const auto& stored = state.saved.meetings.output_folder;
  const std::filesystem::path folder = stored && !stored->empty() ? std::filesystem::path(*stored) : app_settings::default_meetings_dir();
  El field = path_field(context, "meeting-folder-path-field", state.meetings.folder_path,
                        [](DesktopWindowState& s) -> kivra::edit::TextEdit& { return s.meetings.folder_path; }, pane_text("Transcript folder"),
                        folder.string(), [](DesktopWindowState& s, el::tx::Tx&) {
                          s.apply(host::HostRequest(host::FOLDER_REQUEST, host::FOLDER_SET_TRANSCRIPTS, std::string(s.meetings.folder_path.text())));
                        });
  return el::group().key("meeting-folder-path").row().px(16).pb(12).child(std::move(field));
}

El space_used_row(const DesktopWindowState& state, const ViewContext& context) {
  const auto& used = state.meetings.space_used;
  El value = el::text_owned(used ? capture_capsule::size_label(*used) : pane_text("Measuring…")).key("space-used").font(context.theme.text_body).color(context.theme.text_muted);
  return described_row(context, "meeting-space-used", icon(kFolder), pane_text("Space used"),
                       pane_text("Recordings and transcripts kept on this computer. Nothing is deleted automatically."), std::move(value));
}

std::string lead_label(std::uint8_t minutes) {
  switch (minutes) {
    case 0: return pane_text("At start");
    case 2: return pane_text("2 min");
    case 5: return pane_text("5 min");
    default: return pane_text("1 min");
  }
}

}  // namespace

void upcoming_rows(const std::vector<host::HostRecord::CalendarEventRow>& items, const ViewContext& context, std::size_t first,
                   std::vector<El>& rows) {
  for (std::size_t k = 0; k < items.size(); ++k) {
    const auto& item = items[k];
    rows.push_back(described_row_owned(context, "upcoming" + std::to_string(first + k), nullptr, item.title,
                                       std::pair(item.subtitle, context.theme.text_muted), provider_element(context, item.provider)));
  }
}

namespace {

std::vector<El> calendar_rows(const DesktopWindowState& state, const ViewContext& context) {
  const auto& kit = context.theme;
  const auto& record = state.host_record;
  const auto& calendar = state.saved.meetings.calendar;
  const std::uint8_t access = record.calendar_status;
  std::vector<El> rows;
  if (access == 1 || access == 2 || access == 4) {
    // Linux keeps no calendar permission: Tavrin reads the .ics files of its calendars folder.
    rows.push_back(described_row(context, "calendar-blocked", icon(kCalendar), pane_text("Calendar access is off"),
                                 pane_text("Tavrin can't read the .ics files in its calendars folder. Put readable calendar files there to get meeting reminders"),
                                 view_parts::button(context, "calendar-privacy", pane_text("Open settings"), 0,
                                                    [](DesktopWindowState& s, el::tx::Tx&) { s.apply(host::HostRequest(host::CALENDAR, host::CALENDAR_SETTINGS)); })));
  } else if (access == 3 && calendar.connected) {
    rows.push_back(switch_calendar_remind(state, context));
    if (calendar.remind) {
      const OpenLayer lead_layer(9, 0, 0, "calendar-lead");
      kivra_kit::select::Select select("calendar-lead-control", 160);
      select.open = state.open_popup && state.open_popup->same_layer(lead_layer);
      select.label = pane_text("Remind me");
      const std::vector<std::string> leads = {lead_label(0), lead_label(1), lead_label(2), lead_label(5)};
      for (const auto& lead : leads) select.options.emplace_back(std::nullopt, lead);
      select.trigger_modifier = [lead_layer](El e) {
        return view_parts::pointer(std::move(e).on_press(view_parts::action([lead_layer](DesktopWindowState& s, el::tx::Tx&) { s.toggle_layer(lead_layer); })));
      };
      select.on_pick = [leads](const std::string& picked) -> kivra_kit::menu::Modifier {
        const auto at = static_cast<std::size_t>(std::ranges::find(leads, picked) - leads.begin());
        return [at](El e) {
          return std::move(e).on_press(view_parts::action([at](DesktopWindowState& s, el::tx::Tx&) {
            s.open_popup.reset();
            general::choose_reminder_lead(s, at);
          }));
        };
      };
      std::vector<El> floating;
      El control = with_scrim(std::move(select).current(lead_label(calendar.lead_minutes))).build(kit, floating);
      rows.push_back(described_row(context, "calendar-lead", icon(kClock), pane_text("Remind me"), std::nullopt, std::move(control)));
      for (auto& e : floating) rows.push_back(std::move(e));
    }
    std::size_t included = 0;
    for (const auto& listed : record.calendars) {
      if (std::ranges::find(calendar.excluded_calendars, listed.id) == calendar.excluded_calendars.end()) ++included;
    }
    const std::string summary = included == record.calendars.size()
                                    ? pane_text("All calendars")
                                    : desktop::i18n::translate_named("{included} of {total} calendars",
                                                                     {{"included", std::to_string(included)}, {"total", std::to_string(record.calendars.size())}});
    const OpenLayer calendars_layer(8);
    kivra_kit::menu::Menu menu("calendar-calendars-menu");
    menu.open = state.open_popup && state.open_popup->same_layer(calendars_layer);
    for (auto& option : calendar_options(record.calendars, calendar.excluded_calendars)) {
      kivra_kit::menu::MenuItem item;
      item.label = std::move(option.label);
      item.checked = option.checked;
      item.modifiers.push_back([id = std::move(option.id)](El e) {
        return std::move(e).on_press(view_parts::action([id](DesktopWindowState& s, el::tx::Tx&) { toggle_calendar(s, id); }));
      });
      menu = std::move(menu).item(std::move(item));
    }
    kivra_kit::select::Select field("calendar-calendars-control", 220);
    field.label = pane_text("Calendars");
    El trigger = std::move(field).current(summary).trigger(kit);
    menu = std::move(menu).trigger(view_parts::pointer(std::move(trigger).on_press(view_parts::action([](DesktopWindowState& s, el::tx::Tx&) {
      s.toggle_layer(OpenLayer(8));
    }))));
    std::vector<El> floating;
    El control = with_scrim(std::move(menu)).build(kit, floating);
    rows.push_back(described_row_owned(context, "calendar-calendars", nullptr, pane_text("Calendars"), std::nullopt, std::move(control)));
    for (auto& e : floating) rows.push_back(std::move(e));
    if (record.upcoming.empty()) rows.push_back(body_copy("calendar-none", pane_text("No meetings in the next two days"), kit.text_muted));
    upcoming_rows(record.upcoming, context, 0, rows);
  } else {
    const bool connecting = record.calendar_connecting;
    kivra_kit::actions::Button connect;
    connect.label = pane_text(connecting ? "Connecting…" : "Connect calendar");
    connect.on_press = {view_parts::action([](DesktopWindowState& s, el::tx::Tx&) {
      if (s.host_record.calendar_connecting) return;
      s.apply(host::HostRequest(host::CALENDAR, host::CALENDAR_CONNECT));
    })};
    rows.push_back(described_row(context, "calendar-connect", icon(kCalendar), pane_text("Remind me before meetings"),
                                 pane_text("Names each recording after its calendar event"),
                                 view_parts::pointer(std::move(connect).build(kit).key("calendar-connect-button"))));
  }
  if (record.calendar_error) rows.push_back(body_copy("calendar-error", *record.calendar_error, kit.danger.fg));
  return rows;
}

constexpr app_settings::MeetingPolicy kPolicies[] = {app_settings::MeetingPolicy::ask, app_settings::MeetingPolicy::always_record,
                                                    app_settings::MeetingPolicy::never_offer};

// A detected call's answer, by its place in the list, saved under the call's identifier and title.
void choose_call_policy_press(DesktopWindowState& s, std::size_t at, const std::string& id, const std::string& title) {
  s.open_popup.reset();
  if (at >= std::size(kPolicies)) return;
  auto settings = s.collect_settings();
  app_settings::meetings::set_provider_choice(settings.meetings.providers, {id, title, kPolicies[at]});
  s.save_settings(std::move(settings));
}

// A browser meeting service is known by its web host; its calls are told apart only with the
// browser's site access.
constexpr std::string_view kBrowserMeetHost = "meet.google.com";

// One detected-call row: the title, the browser detail where it applies, and a select of the
// three answers that saves the choice under the row's identifier and title.
std::vector<El> call_policy_row(const DesktopWindowState& state, const ViewContext& context, std::size_t index,
                                const std::string& id, const std::string& title, const std::vector<std::string>& labels,
                                bool browser_sites) {
  std::size_t current = 0;
  for (const auto& choice : state.saved.meetings.providers) {
    if (choice.key == id) {
      current = static_cast<std::size_t>(std::ranges::find(kPolicies, choice.policy) - std::begin(kPolicies));
      break;
    }
  }
  if (current >= labels.size()) current = 0;
  const std::string key = "call" + std::to_string(index);
  const OpenLayer layer(9, 0, 0, key + "-policy");
  // Wide enough for the longest answer in any of the interface languages ("Всегда записывать").
  kivra_kit::select::Select select(key + "-policy-control", 184);
  select.open = state.open_popup && state.open_popup->same_layer(layer);
  select.label = title;
  for (const auto& label : labels) select.options.emplace_back(std::nullopt, label);
  select.trigger_modifier = [layer](El e) {
    return view_parts::pointer(std::move(e).on_press(view_parts::action([layer](DesktopWindowState& s, el::tx::Tx&) { s.toggle_layer(layer); })));
  };
  select.on_pick = [labels, id, title](const std::string& picked) -> kivra_kit::menu::Modifier {
    const auto at = static_cast<std::size_t>(std::ranges::find(labels, picked) - labels.begin());
    return [at, id, title](El e) {
      return std::move(e).on_press(view_parts::action(
          [at, id, title](DesktopWindowState& s, el::tx::Tx&) { choose_call_policy_press(s, at, id, title); }));
    };
  };
  std::vector<El> floating;
  El control = with_scrim(std::move(select).current(labels.empty() ? std::string() : labels[current])).build(context.theme, floating);
  std::optional<std::string> detail;
  if (!browser_sites && id == kBrowserMeetHost) detail = pane_text("In a browser, so it always asks here");
  std::vector<El> out;
  const std::uint8_t provider = call_app_provider(id);
  RowIcon mark = icon(provider == 255 ? kCallMark : kProviderMarks[provider]);
  out.push_back(described_row(context, key, std::move(mark), title, std::move(detail), std::move(control)));
  for (auto& e : floating) out.push_back(std::move(e));
  return out;
}

std::vector<El> detected_call_rows(const DesktopWindowState& state, const ViewContext& context) {
  const auto all = app_settings::meetings::known_call_apps(true);
  const auto fixed = app_settings::meetings::known_call_apps(false);
  const auto sources = call_sources(fixed, all.subspan(fixed.size()), ::tavrin::labs::more_call_apps_enabled());
  const std::vector<std::string> labels = {pane_text("Ask"), pane_text("Always record"), pane_text("Never offer")};
  auto rows = call_policy_rows(sources, state.saved.meetings.providers, state, context, labels, state.browser_sites);
  if (!state.browser_sites) {
    rows.push_back(body_copy("browser-calls-ask",
                             pane_text("Always record works only for desktop apps here. Tavrin can't tell which website a browser is on, so a call "
                                       "in Chrome or another browser, Google Meet included, always asks."),
                             context.theme.warning.fg));
  }
  return rows;
}

void flip_calendar_reminder_press(DesktopWindowState& s, el::tx::Tx&) {
  auto settings = s.collect_settings();
  settings.meetings.calendar.remind = !s.saved.meetings.calendar.remind;
  s.save_settings(std::move(settings));
}

El switch_calendar_remind(const DesktopWindowState& state, const ViewContext& context) {
  kivra_kit::switch_::Switch toggle;
  toggle.on = state.saved.meetings.calendar.remind;
  toggle.hide_label = true;
  toggle.label = pane_text("Remind me before meetings");
  El row = described_switch_row(context, "calendar-remind", icon(kBell), pane_text("Remind me before meetings"),
                                pane_text("Shows a reminder with Record and Join buttons"), std::move(toggle), "switch");
  return view_parts::pointer(std::move(row).focusable().on_press(view_parts::action(flip_calendar_reminder_press)));
}

constexpr std::uint8_t kMeetingsFold = 1;

}  // namespace

El meetings_enabled_row(const DesktopWindowState& state, const ViewContext& context) {
  if (policy::managed().has(policy::DISABLE_MEETINGS)) {
    return managed_switch_row(context, "meetings-enabled", nullptr, pane_text("Meetings"));
  }
  return switch_row(context, state, "meetings-enabled", "Meetings", "Offer to record calls and save local transcripts",
                    &app_settings::MeetingSettings::enabled);
}

std::string folder_display(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& home) {
  if (home && !home->empty()) {
    // Component by component, so that a home of "/home/al" never claims "/home/alice".
    const auto lexical = folder.lexically_normal();
    const auto base = home->lexically_normal();
    auto f = lexical.begin();
    auto h = base.begin();
    for (; h != base.end() && f != lexical.end(); ++h) {
      if (h->empty()) continue;  // a trailing separator
      if (*h != *f) break;
      ++f;
    }
    if (h == base.end()) {
      std::filesystem::path rest;
      for (; f != lexical.end(); ++f) rest /= *f;
      return rest.empty() ? std::string("~") : "~/" + rest.string();
    }
  }
  return folder.string();
}

std::vector<El> meeting_settings(const DesktopWindowState& state, const ViewContext& context, std::vector<El>& layers) {
  const auto& meetings = state.saved.meetings;
  std::vector<SectionItem> group;
  group.push_back({meetings_enabled_row(state, context)});
  std::vector<El> sections;
  if (!meetings.enabled) {
    sections.push_back(grouped_rows(context, "meetings", std::move(group)));
    return sections;
  }
  // A granted permission that was never asked for moves to the Advanced fold.
  const auto& record = state.host_record;
  const bool requested = std::ranges::find(record.requested_lists, 2) != record.requested_lists.end();
  const bool audio_in_group = !record.system_audio_granted || requested;
  if (audio_in_group) group.push_back({system_audio_row(state, context)});
  group.push_back({switch_row(context, state, "meeting-live-transcript", "Live transcript",
                              "Streams a quick live preview while you record. Full diarized transcription always runs when you stop.",
                              &app_settings::MeetingSettings::live_transcript)});
  SectionItem::Group sources{"meeting-live-sources", {}};
  if (meetings.live_transcript) {
    sources.items.push_back({switch_row(context, state, "meeting-live-microphone", "Microphone", "Live transcribe your own voice",
                                        &app_settings::MeetingSettings::live_transcript_microphone).pl(44)});
    sources.items.push_back({switch_row(context, state, "meeting-live-system", "System audio", "Live transcribe other participants",
                                        &app_settings::MeetingSettings::live_transcript_system).pl(44)});
  }
  group.push_back({std::move(sources)});
  sections.push_back(grouped_rows(context, "meetings", std::move(group)));

  std::vector<El> after;
  after.push_back(vocabulary::settings_row(state, context));
  for (auto& e : summaries_row(state, context, layers)) after.push_back(std::move(e));
  El your_ai = el::group().key("summaries-your-ai").column().w_full();
  if (meetings.summaries == app_settings::MeetingSummaries::agent && !policy::managed().has(policy::DISABLE_AGENT_PROCESSING)) {
    std::vector<El> lists;
    your_ai = std::move(your_ai).children(summaries_agent_rows(state, context, lists));
    // The agent select's list and scrim hang over the card: they take no room in it.
    for (auto& e : lists) your_ai = std::move(your_ai).child(std::move(e).absolute(0, 0));
  }
  after.push_back(std::move(your_ai));
  after.push_back(folder_row(state, context));
  if (record.transcripts_folder_error) {
    after.push_back(body_copy("meeting-folder-error", *record.transcripts_folder_error, context.theme.danger.fg));
    after.push_back(folder_path_row(state, context));
  }
  after.push_back(space_used_row(state, context));
  sections.push_back(titled_section(context, "after-meeting", pane_text("After a meeting"), std::move(after)));
  sections.push_back(titled_section(context, "saved-speakers", pane_text("Speakers"), speaker_settings_rows(state, context)));
  if (state.calendar_available) sections.push_back(titled_section(context, "calendar", pane_text("Calendar"), calendar_rows(state, context)));
  sections.push_back(titled_section(context, "detected-calls", pane_text("Detected calls"), detected_call_rows(state, context)));

  sections.push_back(advanced_toggle(state, context, kMeetingsFold));
  if (std::ranges::find(state.expanded_folds, kMeetingsFold) != state.expanded_folds.end()) {
    std::vector<El> advanced;
    if (!audio_in_group) advanced.push_back(system_audio_row(state, context));
    advanced.push_back(switch_row(context, state, "meeting-indicator", "Show recording indicator",
                                  "Floating pill to copy live transcript turns or stop recording",
                                  &app_settings::MeetingSettings::show_recording_indicator));
    sections.push_back(grouped_rows(context, "advanced", std::move(advanced)));
  }
  return sections;
}

namespace {

// Apple's own apps (FaceTime, Phone) run only on macOS: no call of theirs is ever detected here.
bool apple_only_app(std::string_view key) { return key.starts_with("com.apple."); }

}  // namespace

std::vector<CallSource> call_sources(std::span<const app_settings::meetings::KnownCallApp> fixed,
                                     std::span<const app_settings::meetings::KnownCallApp> labs, bool labs_on) {
  std::vector<CallSource> out;
  const auto add = [&out](const app_settings::meetings::KnownCallApp& app) {
    if (!apple_only_app(app.key)) out.push_back({std::string(app.key), std::string(app.label)});
  };
  for (const auto& app : fixed) add(app);
  if (labs_on) {
    for (const auto& app : labs) add(app);
  }
  return out;
}

std::vector<El> call_policy_rows(const std::vector<CallSource>& sources, const std::vector<app_settings::MeetingProviderChoice>& choices,
                                 const DesktopWindowState& state, const ViewContext& context, const std::vector<std::string>& labels,
                                 bool browser_sites) {
  std::vector<El> rows;
  std::size_t counter = 0;
  const auto append = [&](const std::string& id, const std::string& title) {
    for (auto& e : call_policy_row(state, context, counter++, id, title, labels, browser_sites)) rows.push_back(std::move(e));
  };
  for (const auto& source : sources) append(source.id, source.name);
  for (const auto& choice : choices) {
    const bool listed = std::ranges::any_of(sources, [&](const CallSource& s) { return s.id == choice.key; });
    if (!listed && !apple_only_app(choice.key)) append(choice.key, choice.label);
  }
  return rows;
}

std::vector<std::string> summaries_option_labels(std::span<const app_settings::MeetingSummaries> kinds) {
  std::vector<std::string> labels;
  labels.reserve(kinds.size());
  for (const auto kind : kinds) labels.push_back(summary_label(kind));
  return labels;
}

std::vector<CalendarOption> calendar_options(const std::vector<calendar::CalendarInfo>& calendars,
                                             const std::vector<std::string>& excluded) {
  std::vector<CalendarOption> options;
  options.reserve(calendars.size());
  for (const auto& listed : calendars) {
    options.push_back({listed.source.empty() ? listed.title : listed.title + " · " + listed.source,
                       std::ranges::find(excluded, listed.id) == excluded.end(), listed.id});
  }
  return options;
}

void toggle_calendar(DesktopWindowState& state, const std::string& id) { general::toggle_calendar_exclusion(state, id); }

}  // namespace tavrin::kivra_ui::meetings
