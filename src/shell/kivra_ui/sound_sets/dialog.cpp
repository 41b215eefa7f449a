#include "kivra_ui/sound_sets/dialog.hpp"

#include <array>
#include <functional>
#include <memory>
#include <string_view>

#include "desktop/i18n.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_ui/pieces/modal.hpp"
#include "kivra_ui/pieces/sound_cue_button.hpp"
#include "kivra_ui/state/sound_set_hud.hpp"
#include "kivra_ui/pieces/window_press.hpp"

namespace tavrin::kivra_ui::sound_sets {

namespace {

namespace el = kivra::el;
using el::El;
namespace sound_hud = hud;

std::string sounds_text(std::string_view english) { return std::string(desktop::i18n::translate(english)); }

struct SetText {
  std::string_view key;
  std::string_view name;
  std::string_view description;
};
// In `SoundSet` order.
constexpr std::array<SetText, 7> kSets{{
    {"set-signature", "Tavrin signature", "A kalimba motif that rises and comes home"},
    {"set-classic", "Classic", "The tones Tavrin first shipped with"},
    {"set-click", "Click", "Mechanical key clicks"},
    {"set-soft", "Soft tone", "Warm, rounded blips"},
    {"set-wood", "Wood", "Soft marimba and hollow wood blocks"},
    {"set-analog", "Warm synth", "A mellow analogue synth"},
    {"set-thock", "Thock", "A deep, creamy keyboard key"},
}};

const SetText& set_text(std::uint8_t set) { return kSets[set < kSets.size() ? set : 1]; }

using SoundPress = std::function<void(DesktopWindowState&)>;
el::handler_kinds::Action sound_action(SoundPress press) { return window_press(std::move(press)); }

const kivra::cursor::Cursor kPointer{kivra::cursor::CursorKind::Pointer, {}};

El sound_button(const ViewContext& context, std::string key, std::string label, std::uint8_t variant, SoundPress press) {
  return window_button(context, std::move(key), std::move(label), variant, sound_action(std::move(press)));
}

// The mock screen: the HUD slot where the indicator would show it, at the top (12) or the bottom
// (60 less the slot's height), while a preview plays and the indicator is not hidden.
El mock_screen(const ViewContext& context, const DesktopWindowState& state) {
  const auto& kit = context.theme;
  El screen = el::group()
                  .key("sound-sets-screen")
                  .w_full()
                  .h(84)
                  .clip_rounded(kit.radius_sm)
                  .bg(kit.surface_float)
                  .border(kit.border_weak, context.hairline);
  screen.role = "none";
  const auto position = state.saved.indicator_position;
  if (position != app_settings::IndicatorPosition::hidden && state.sound_set_preview) {
    auto slot = sound_hud::hud_slot(*state.sound_set_preview);
    const float y = position == app_settings::IndicatorPosition::bottom ? 60.0F - slot.height : 12.0F;
    screen = std::move(screen).child(std::move(slot.element).absolute(0, y));
  }
  return screen;
}

void close_action(DesktopWindowState& state) { state.close_sound_sets(); }

}  // namespace

std::string set_name(std::uint8_t set) { return sounds_text(set_text(set).name); }
std::string set_key(std::uint8_t set) { return std::string(set_text(set).key); }

std::vector<El> set_rows(const ViewContext& context, const DesktopWindowState& state, const std::vector<std::uint8_t>& sets) {
  const auto& kit = context.theme;
  const auto saved = static_cast<std::uint8_t>(state.saved.sound_theme);
  std::vector<El> rows;
  for (const auto set : sets) {
    const auto& texts = set_text(set);
    const bool previewed = state.sound_preview != sound_hud::kNoPreview && state.sound_preview_set == set;
    El top = el::group().key("top").row().gap(8).items_center()
                 .child(el::text_owned(sounds_text(texts.name)).key("title").font(kit.text_body).color(kit.text_base)
                            .grow(1).shrink().truncate())
                 .child(sound_button(context, "play", sounds_text(previewed ? "Stop" : "Play"), 0,
                                     [set](DesktopWindowState& s) { s.toggle_sound_set_preview(set); }));
    El item = el::group()
                  .key(std::string(texts.key))
                  .column()
                  .px(10)
                  .py(8)
                  .gap(2)
                  .radius(kit.radius_md)
                  .label(sounds_text(texts.name))
                  .a11y_text(sounds_text(texts.description))
                  .child(std::move(top))
                  .child(el::text_owned(sounds_text(texts.description)).key("meta").font(kit.text_small).color(kit.text_muted)
                             .truncate())
                  .focusable()
                  .cursor(kPointer)
                  .on_press(sound_action([set](DesktopWindowState& s) { s.choose_sound_set(set); }));
    item.role = "listitem";
    // The saved set is the list's selected member, so arrow keys start from it.
    item = std::move(item).focus_selected(set == saved);
    if (set == saved) item = std::move(item).bg(kit.bg_layer_2);
    rows.push_back(std::move(item));
  }
  return rows;
}

El cue_chips(const ViewContext& context, std::uint8_t set, std::optional<std::uint8_t> sounding) {
  El chips = el::group().key("cue-chips").row().gap(6).items_center();
  for (std::uint8_t cue = 0; cue < std::size(kCueNames); ++cue) {
    chips = std::move(chips).child(sound_cue_button(context, set, cue, sounding == cue));
  }
  return chips;
}

std::vector<El> dialog(const DesktopWindowState& state, const ViewContext& context) {
  std::vector<El> out;
  if (!state.sound_sets_open) return out;
  const auto& kit = context.theme;
  const bool playing = state.sound_preview != sound_hud::kNoPreview;
  const std::uint8_t shown_set = playing ? state.sound_preview_set : static_cast<std::uint8_t>(state.saved.sound_theme);
  const auto sounding = sound_hud::sounding_cue(state.sound_preview, state.sound_preview_elapsed,
                                                state.sound_set_preview.has_value());

  El cues = el::group().key("cues").row().gap(6).items_center()
                .child(el::text_owned(set_name(shown_set)).key("set").font(kit.text_body).color(kit.text_muted)
                           .grow(1).shrink().truncate())
                .child(cue_chips(context, shown_set, sounding));
  El stage = el::group().key("stage").column().padding(12).gap(12).radius(kit.radius_md).bg(kit.bg_layer_1)
                 .child(mock_screen(context, state))
                 .child(std::move(cues));
  El sets = el::group().key("sets").column().gap(2).mx(-6).focus_group().children(set_rows(context, state, {0, 1, 2, 3, 4, 5, 6}));
  sets.role = "list";
  El muted = el::text_owned(state.saved.sound_effects ? std::string() : sounds_text("Sound volume is off"))
                 .key("muted").font(kit.text_small).color(kit.text_muted).grow(1).shrink();
  El footer = el::group().key("footer").row().gap(12).items_center()
                  .child(std::move(muted))
                  .child(sound_button(context, "close-sound-sets", sounds_text("Close"), 0, close_action).default_button());
  El title = el::text_owned(sounds_text("Sounds")).key("title").font(kit.text_large_strong).color(kit.text_base);
  ModalDialog modal{.name = "sound-sets", .key = "sound-sets", .label = sounds_text("Sounds"), .width = 460, .gap = 14};
  modal.content.push_back(std::move(title));
  modal.content.push_back(std::move(stage));
  modal.content.push_back(std::move(sets));
  modal.content.push_back(std::move(footer));
  modal.close = sound_action(close_action);
  modal.outside_press = true;
  auto layers = modal_dialog(context, std::move(modal));
  out.push_back(std::move(layers.scrim));
  out.push_back(std::move(layers.layer));
  return out;
}

}  // namespace tavrin::kivra_ui::sound_sets
