// The Meetings pane's header controls. They start and stop nothing themselves: they send the
// host its requests and show what the meetings feed reports.

#include "kivra_ui/meetings/header.hpp"

#include <algorithm>

#include "kivra/el/tx.hpp"
#include "kivra/text/measure.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/toggles.hpp"
#include "kivra_ui/capture_capsule/labels.hpp"
#include "kivra_ui/meetings/labels.hpp"
#include "kivra_ui/meetings/actions.hpp"
#include "kivra_ui/meetings/view_parts.hpp"

namespace tavrin::kivra_ui::meetings {

namespace {

namespace el = kivra::el;
using el::El;
using meetings_host::MeetingListItem;
using namespace view_parts;

El busy(const ViewContext& context, std::string_view text) {
  return el::text_owned(pane_text(text)).key("meeting-busy").font(small_text_style()).color(context.theme.text_muted);
}

constexpr float kViewSwitchWidth = 232;

// The widths the header needs beside the in-person button's label, by the header's layout.
bool narrow(const DesktopWindowState& state, const ViewContext& context, const std::string& label) {
  const auto& pane = state.meetings;
  if (!pane.pane_width) return false;
  namespace measure = kivra::text::measure;
  // The switch is built at a fixed width, which stands for its measure until it has one.
  const float needed = pane.switch_width.value_or(kViewSwitchWidth) + 144 + (measure::advance(label, context.theme.text_body) + 44 + 12) +
                       (measure::advance(pane_text("Start recording"), context.theme.text_body) + 90);
  return *pane.pane_width < needed;
}

El start_controls(const DesktopWindowState& state, const ViewContext& context) {
  const auto& kit = context.theme;
  const std::string label = pane_text("Record microphone only");
  const auto press_in_person = [](DesktopWindowState& s, el::tx::Tx&) { start_recording(s, true); };
  El in_person = el::group();
  if (narrow(state, context, label)) {
    in_person = icon_button(context, "start-in-person", label, &kRowMic, press_in_person);
  } else {
    kivra_kit::actions::Button b;
    b.label = label;
    b.icon = &kRowMic;
    b.on_press = {action(press_in_person)};
    in_person = pointer(std::move(b).build(kit).key("start-in-person").px(11).radius(kit.radius_sm));
  }
  in_person = std::move(in_person).help(pane_text("Only your microphone, when everyone is in the same room"));
  kivra_kit::actions::Button start;
  start.label = pane_text("Start recording");
  start.variant = 4;
  start.content = kivra_kit::actions::ContentBuilder(&start_recording_content);
  start.on_press = {action([](DesktopWindowState& s, el::tx::Tx&) { start_recording(s, false); })};
  El call = pointer(std::move(start).build(kit).key("start-meeting"))
                .radius(kit.radius_md)
                .help(pane_text("The call's sound from this computer and your microphone"));
  return el::group().key("start-meeting-control").row().gap(12).items_center().child(std::move(in_person)).child(std::move(call));
}

// Whether the header, while a meeting records, cannot hold the pane's title whole beside the
// switch, the clock and the stop button's whole label (the smallest window in Estonian or
// Russian): the button then says only "Stop", and the title keeps its words.
bool narrow_while_recording(const DesktopWindowState& state, const ViewContext& context) {
  const auto& pane = state.meetings;
  if (!pane.pane_width) return false;
  namespace measure = kivra::text::measure;
  const auto& kit = context.theme;
  const float needed = measure::advance(pane_text("Meetings"), kit.text_large_strong) + 16 +
                       pane.switch_width.value_or(kViewSwitchWidth) + 16 + measure::advance("00:00:00", kit.text_body_strong) + 14 +
                       12 + measure::advance(pane_text("Stop & transcribe"), kit.text_body) + 22;
  return *pane.pane_width < needed;
}

El stop_controls(const DesktopWindowState& state, const ViewContext& context, const MeetingListItem& active) {
  const auto& kit = context.theme;
  El elapsed = el::group().key("elapsed-group").row().gap(6).items_center()
                   .child(status_dot(kit.danger.fg))
                   .child(el::text_owned(clock_text(active.duration_ms)).key("elapsed").font(kit.text_body_strong).color(kit.text_muted));
  if (active.camera_on) elapsed = std::move(elapsed).child(status_badge(context, "camera-active-indicator", pane_text("Camera on"), 1));
  const bool narrow = narrow_while_recording(state, context);
  El stop = button(context, "stop-meeting", pane_text(narrow ? "Stop" : "Stop & transcribe"), 1,
                   [](DesktopWindowState& s, el::tx::Tx&) { stop_recording(s); });
  if (narrow) stop = std::move(stop).label(pane_text("Stop & transcribe")).help(pane_text("Stop & transcribe"));
  return el::group().key("stop-meeting-control").row().gap(12).items_center().child(std::move(elapsed))
      .child(std::move(stop).px(11).radius(kit.radius_sm));
}

}  // namespace

namespace header {

void choose_view(DesktopWindowState& state, std::size_t view, el::tx::Tx& tx) {
  if (state.meetings_view == (view == 1)) return;
  // The other side replaces the page at once, without the switch's own transition.
  tx.instant = true;
  tx.event_flag = true;
  auto settings = state.collect_settings();
  if (!(settings == state.saved)) state.save_settings(std::move(settings));
  state.open_popup.reset();
  state.meetings_view = view == 1;
  state.meetings.renaming.reset();
  state.meetings.delete_prompt.reset();
}

std::optional<El> view_switch(const DesktopWindowState& state, const ViewContext& context) {
  if (!state.meetings_available()) return std::nullopt;
  kivra_kit::segmented::SegmentedControl control;
  control.segments = {pane_text("Recordings"), pane_text("Settings")};
  control.selected = state.meetings_view ? 1 : 0;
  control.on_select = [](std::size_t i) -> kivra_kit::segmented::SegmentedControl::Decorator {
    return [i](El segment) {
      return pointer(std::move(segment).on_press(action([i](DesktopWindowState& s, el::tx::Tx& tx) { choose_view(s, i, tx); })));
    };
  };
  El e = pointer(std::move(control).width(kViewSwitchWidth).build(context.theme).key("meetings-view"));
  e.role = "segmented";
  return std::move(e).on_layout(el::handler_kinds::RectTx(
      std::make_shared<const std::function<void(el::handler_kinds::States&, float, float, float, float, el::tx::Tx&)>>(
          [](el::handler_kinds::States& states, float, float, float width, float, el::tx::Tx&) {
            states.get<DesktopWindowState>().meetings.switch_width = width;
          })));
}

bool controls_below(const DesktopWindowState& state, const ViewContext& context) {
  const auto& pane = state.meetings;
  if (!pane.pane_width || !state.meetings_available()) return false;
  namespace measure = kivra::text::measure;
  const auto& kit = context.theme;
  // The title, the switch, the in-person icon button and the start button, with their gaps.
  const float needed = measure::advance(pane_text("Meetings"), kit.text_large_strong) + 16 +
                       pane.switch_width.value_or(kViewSwitchWidth) + 8 + 28 + 12 +
                       measure::advance(pane_text("Start recording"), kit.text_body) + 90;
  return *pane.pane_width < needed;
}

El recording_controls(const DesktopWindowState& state, const ViewContext& context) {
  const auto& pane = state.meetings;
  const auto active = std::ranges::find_if(pane.meetings, [](const MeetingListItem& item) { return item.status < 3; });
  if (active == pane.meetings.end()) {
    if (pane.stop_requested) return busy(context, "Finalizing…");
    if (pane.start_requested) return busy(context, "Starting…");
    return start_controls(state, context);
  }
  if (active->status == 2 || pane.stop_requested) return busy(context, "Finalizing…");
  if (active->status == 0) return busy(context, "Starting…");
  return stop_controls(state, context, *active);
}

}  // namespace header

El status_badge(const ViewContext& context, std::string key, std::string text, std::uint8_t tone) {
  const auto& kit = context.theme;
  kivra::color::Color fg = kit.text_muted, fill = kit.bg_layer_2, border = kit.border_base;
  // The amber and green tones are the capsules' palette's.
  const auto palette = capture_capsule::palette(kit.dark);
  switch (tone) {
    case 0: break;
    case 1:
      fg = kit.text_accent;
      fill = kit.alpha(kit.text_accent, 0.12F);
      border = kit.alpha(kit.text_accent, 0.3F);
      break;
    case 2:
      fg = palette[8];
      fill = palette[6];
      border = palette[7];
      break;
    case 3:
      fg = palette[11];
      fill = palette[9];
      border = palette[10];
      break;
    default:
      fg = kit.danger.fg;
      fill = kit.danger.bg;
      border = kit.danger.border;
      break;
  }
  auto font = kit.text_label;
  font.size = 12;
  El badge = el::group().key(std::move(key)).row().items_center().justify_center().h(18).px(6).gap(4).radius(kit.radius_sm)
                 .bg(fill).border(border, 0.5F).label(text)
                 .child(el::text_owned(std::move(text)).key("label").font(font).color(fg));
  badge.role = "status";
  return badge;
}

}  // namespace tavrin::kivra_ui::meetings
