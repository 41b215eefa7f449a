#include "kivra_ui/meetings/live.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include "base/unicode_text.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/select.hpp"
#include "kivra_ui/language/options.hpp"
#include "kivra_ui/meetings/actions.hpp"
#include "kivra_ui/meetings/view_parts.hpp"
#include "kivra_ui/pieces/scrim.hpp"

namespace tavrin::kivra_ui::meetings {

namespace {

namespace el = kivra::el;
using el::El;
using meeting::stream::LiveLanguages;
using meetings_host::MeetingListItem;
using namespace view_parts;

bool in_person(const MeetingListItem& item) { return (item.kind & 1U) != 0; }

// Both tracks' steps: the new pair written into the window's copy, then sent to the host.
void change_live(DesktopWindowState& state, const std::string& id, const std::function<void(LiveLanguages&)>& change) {
  auto& pane = state.meetings;
  const auto found = std::ranges::find(pane.meetings, id, &MeetingListItem::id);
  if (found == pane.meetings.end()) return;
  LiveLanguages languages = current_live_languages(state, *found);
  change(languages);
  languages = LiveLanguages::normalized(std::move(languages), in_person(*found));
  found->live_languages = languages;
  found->live_transcript_off = !languages.microphone_live && !languages.system_live;
  host::HostRequest request(host::MEETINGS, host::meetings::SET_LIVE_LANGUAGES, id);
  std::tie(request.detail, request.number) = meetings_host::encode_live_languages(languages);
  if (auto refusal = state.host_link.send(std::move(request))) pane.error = *refusal;
}

}  // namespace

LiveLanguages current_live_languages(const DesktopWindowState& state, const MeetingListItem& item) {
  if (item.live_languages) return LiveLanguages::normalized(*item.live_languages, in_person(item));
  std::string language(base::unicode::trim(state.saved.transcription.language));
  if (language.empty()) language = "auto";
  const auto& meetings = state.saved.meetings;
  LiveLanguages languages{language, meetings.live_transcript_microphone, language, meetings.live_transcript_system && !in_person(item)};
  if (item.live_transcript_off) languages.microphone_live = languages.system_live = false;
  return languages;
}

namespace {

// A language picked for a live track: its code by the label's place in the list.
void live_language_pick_press(DesktopWindowState& s, const std::string& picked,
                              const std::pair<std::vector<std::string>, std::vector<std::string>>& labels_and_codes,
                              const std::string& id, bool microphone) {
  s.open_popup.reset();
  const auto& [names, values] = labels_and_codes;
  const auto at = std::ranges::find(names, picked);
  if (at != names.end()) set_live_language(s, id, microphone, values[static_cast<std::size_t>(at - names.begin())]);
}

}  // namespace

El live_source_control(const DesktopWindowState& state, const ViewContext& context, const MeetingListItem& item, bool microphone,
                       const std::string& code, bool on) {
  const auto& kit = context.theme;
  const std::string group = microphone ? "live-mic" : "live-system";
  kivra_kit::actions::Button toggle;
  toggle.label = pane_text(microphone ? "Microphone" : "System audio");
  toggle.help = pane_text(microphone ? "Toggle live transcription for your microphone" : "Toggle live transcription for system audio");
  toggle.variant = on ? 0 : 6;
  toggle.on_press = {action([id = item.id, microphone](DesktopWindowState& s, el::tx::Tx&) { toggle_live_track(s, id, microphone); })};
  El toggle_el = pointer(std::move(toggle).build(kit).key(group + "-toggle")).a11y_text(pane_text(on ? "On" : "Off"));
  toggle_el.role = "switch";

  // The current label: the first option with the code, else the first option's.
  const auto options = language::language_options();
  std::vector<std::string> labels;
  std::vector<std::string> codes;
  for (const auto& option : options) {
    labels.push_back(option.label);
    codes.push_back(option.code);
  }
  const auto known = std::ranges::find(codes, code);
  const std::string current = labels.empty() ? pane_text("Auto")
                              : labels[known == codes.end() ? 0 : static_cast<std::size_t>(known - codes.begin())];
  const std::string key = group + "-language";
  const OpenLayer layer(9, 0, 0, key);
  // Sized to the longest language name, not to the panel: two sources share a detail that can be
  // as narrow as the window's smallest size leaves it.
  kivra_kit::select::Select select(key, 132);
  select.open = state.open_popup && state.open_popup->same_layer(layer);
  select.label = pane_text(microphone ? "Microphone live language" : "System audio live language");
  for (const auto& label : labels) select.options.emplace_back(std::nullopt, label);
  select.trigger_modifier = [layer](El e) {
    return pointer(std::move(e).on_press(action([layer](DesktopWindowState& s, el::tx::Tx&) { s.toggle_layer(layer); })));
  };
  auto shared = std::make_shared<const std::pair<std::vector<std::string>, std::vector<std::string>>>(labels, codes);
  select.on_pick = [shared, id = item.id, microphone](const std::string& picked) -> kivra_kit::menu::Modifier {
    return [picked, shared, id, microphone](El e) {
      return std::move(e).on_press(action([picked, shared, id, microphone](DesktopWindowState& s, el::tx::Tx&) {
        live_language_pick_press(s, picked, *shared, id, microphone);
      }));
    };
  };
  // The open list follows the control in the transcript, as the settings pages' selects do.
  std::vector<El> floating;
  El control = with_scrim(std::move(select).current(current)).build(kit, floating);
  El row = el::group().key(group).row().px(4).py(3).gap(4).items_center().radius(kit.radius_md).border(kit.border_base, context.hairline)
               .bg(kit.bg_layer_1)
               .child(std::move(toggle_el))
               .child(el::group().key("sep").w(context.hairline).h(14).bg(kit.border_base))
               .child(std::move(control));
  if (floating.empty()) return row;
  return el::group().key(group + "-open").column().gap(4).child(std::move(row)).children(std::move(floating));
}

std::optional<El> live_controls(const DesktopWindowState& state, const ViewContext& context, const MeetingListItem& item,
                                std::vector<El>& layers) {
  static_cast<void>(layers);  // the selects' lists follow their controls
  if (item.status >= 2 || state.meetings.stop_requested) return std::nullopt;
  const LiveLanguages languages = current_live_languages(state, item);
  // One line per source: side by side they run past the detail's right edge.
  El row = el::group().key("live-controls").column().gap(6)
               .child(live_source_control(state, context, item, true, languages.microphone_language, languages.microphone_live));
  if (!in_person(item)) row = std::move(row).child(live_source_control(state, context, item, false, languages.system_language, languages.system_live));
  return row;
}

void set_live_language(DesktopWindowState& state, const std::string& id, bool microphone, std::string code) {
  change_live(state, id, [&](LiveLanguages& languages) { (microphone ? languages.microphone_language : languages.system_language) = code; });
}

void toggle_live_track(DesktopWindowState& state, const std::string& id, bool microphone) {
  change_live(state, id, [&](LiveLanguages& languages) {
    bool& live = microphone ? languages.microphone_live : languages.system_live;
    live = !live;
  });
}

}  // namespace tavrin::kivra_ui::meetings
