#include "kivra_ui/first_run/sentence.hpp"

#include "base/unicode_text.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_kit/text_input.hpp"
#include "kivra_ui/first_run/language_pickers.hpp"
#include "kivra_ui/first_run/parts.hpp"
#include "kivra_ui/pieces/level_meter.hpp"
#include "kivra_ui/pieces/window_press.hpp"
#include "kivra_ui/onboarding/controller.hpp"

namespace tavrin::kivra_ui::first_run {

namespace {

namespace el = kivra::el;
namespace steps = desktop::onboarding;
using el::El;
using P = steps::Practice;

bool blank(std::string_view text) {
  return base::unicode::trim_ascii(text, " \t\r\n").empty();
}

// "Next" and "Skip": on to the next step.
void advance_press(DesktopWindowState& s, el::tx::Tx&) { onboarding::advance(s, s.onboarding_clock); }

// "Reopen Tavrin": look again whether the shortcut started.
void recheck_press(DesktopWindowState& s, el::tx::Tx&) {
  onboarding::send(s, steps::event(steps::EventKind::Recheck), s.onboarding_clock);
}

// "Try again": the cursor goes back into the emptied field, ready for the next dictation.
void try_again_press(DesktopWindowState& s, el::tx::Tx& tx) {
  if (!s.first_run) return;
  s.first_run->sentence = kivra::edit::TextEdit("");
  s.first_run->sentence.set_focused(true);
  // The press took the focus to the button; it goes back to the field by its key.
  tx.focus_element("field/input");
}

El keys_of(const ViewContext& context, const DesktopWindowState& state, std::string key) {
  El keys = el::group().key(std::move(key)).row().gap(4).items_center();
  const auto labels = shortcut_key_labels(state.saved.dictation_hotkey);
  for (std::size_t i = 0; i < labels.size(); ++i) keys = std::move(keys).child(keycap(context, labels[i], i));
  return keys;
}

std::optional<std::string> status_text(P practice, std::uint8_t mode) {
  switch (practice) {
    case P::Listening:
      return text(mode >= 2 ? "Listening\u2026 press again when you're done" : "Listening\u2026 let go when you're done");
    case P::Typing: return text("Typing what you said\u2026");
    case P::TooShort: return text("Hold the shortcut a little longer while you speak.");
    case P::NoWordsHeard: return text("Tavrin didn't hear any words. Try again a little louder.");
    case P::Failed: return text("That didn't work. Try again.");
    default: return std::nullopt;
  }
}

}  // namespace

std::uint8_t trigger_mode(const app_settings::AppSettings& settings) {
  if (settings.shortcut_mode == app_settings::ShortcutMode::toggle) return 2;
  if (!settings.double_tap_lock) return 1;
  if (settings.double_tap_only && settings.dictation_hotkey.key) return 3;
  return 0;
}

StepPage sentence_page(const ViewContext& context, const DesktopWindowState& state) {
  const auto& kit = context.theme;
  const auto& model = *state.onboarding_model;
  const auto mode = trigger_mode(state.saved);
  const auto& field = state.first_run->sentence;
  const bool empty = blank(field.text());
  const bool listening = model.practice == P::Listening;

  El heading = el::group().key("sentence").column().gap(10);
  if (empty) {
    const char* before = mode >= 2 ? "Press" : "Hold down";
    const char* after = mode == 2   ? "to start, say something, then press again."
                        : mode == 3 ? "twice to start, say something, then press again."
                                    : "and say something, then let go.";
    heading = std::move(heading)
                  .child(el::text_owned(text("Say your first sentence")).key("title").font(kit.text_large_strong).color(kit.text_base))
                  .child(el::group()
                             .key("how")
                             .row()
                             .items_center()
                             .gap(8)
                             .child(el::text_owned(text(before)).key("before").font(kit.text_body).color(kit.text_muted))
                             .child(keys_of(context, state, "keys"))
                             .child(el::text_owned(text(after)).key("after").font(kit.text_body).color(kit.text_muted)));
  } else {
    heading = std::move(heading)
                  .child(el::text_owned(text("That's how it works")).key("title").font(kit.text_large_strong).color(kit.text_base))
                  .child(lead(context, text("In any app, wherever your cursor is.")));
  }
  El content = el::group().key("practice").column().w_full().child(std::move(heading));
  if (model.relaunch_deferred) {
    content = std::move(content).child(
        el::group()
            .key("reopen")
            .row()
            .items_center()
            .gap(12)
            .mt(16)
            .child(el::text_owned(text("Tavrin's shortcut didn't start.")).key("why").font(small_text_style()).color(kit.text_muted))
            .child(window_button(context, "reopen-tavrin", text("Reopen Tavrin"), 0, window_press(recheck_press))));
  }
  kivra_kit::text_input::TextInput input(field);
  input.width = std::nullopt;
  input.bare = true;
  input.label = text("Your first sentence");
  input.handlers.push_back([](El e) {
    e.input->edit = el::handler_kinds::handler<kivra::edit::TextEdit&(el::handler_kinds::States&)>(
        [](el::handler_kinds::States& states) -> kivra::edit::TextEdit& {
          return states.get<DesktopWindowState>().first_run->sentence;
        });
    return e;
  });
  El area = el::group().key("field").w_full().child(std::move(input).build(kit).key("input").w_full().min_h(empty ? 160 : 32));
  if (field.text().empty() && !listening) {
    area = std::move(area).child(el::text_owned(text("For example: \u201cHello, this is my first dictated sentence.\u201d"))
                                     .key("example")
                                     .absolute(0, 0)
                                     .w(480)
                                     .wrap()
                                     .font(kit.text_body)
                                     .color(kit.text_faint));
  }
  El sheet = el::group()
                 .key("sheet")
                 .mt(22)
                 .w_full()
                 .column()
                 .pl(24)
                 .pr(24)
                 .pt(22)
                 .pb(18)
                 .radius(12)
                 .border(listening ? kit.text_accent : kit.border_base, 1)
                 .child(std::move(area))
                 .child(el::group().key("space").grow(1));
  if (empty) sheet = std::move(sheet).min_h(248);
  if (empty) {
    if (const auto status = status_text(model.practice, mode)) {
      El row = el::group().key("practice-status").row().items_center().h(20).gap(10);
      if (listening) {
        const auto& meter = state.first_run->meter;
        row = std::move(row).child(el::group().key("level-bars").row().child(level_bars({meter.level, meter.live}, context)));
      }
      sheet = std::move(sheet).child(std::move(row).child(el::text_owned(*status).key("copy").font(small_text_style()).color(kit.text_accent)));
    }
  }
  content = std::move(content).child(std::move(sheet));
  std::vector<El> layers;
  if (empty) {
    if (auto picker = dictation_language_picker(state, context, layers)) content = std::move(content).child(std::move(*picker).mt(12));
  }
  if (!empty) {
    static constexpr const char* kTips[] = {"Hold and talk. A double tap keeps listening until you press again.",
                                            "Hold and talk, then let go.",
                                            "Press to start, and press again when you're done.",
                                            "Double-tap to start, and press again when you're done."};
    content = std::move(content).child(el::group().key("tip").w(500).row().items_center().gap(10).mt(18)
                                           .child(gradient_card(context, "tip-keys", [&] {
                                             std::vector<El> caps;
                                             const auto labels = shortcut_key_labels(state.saved.dictation_hotkey);
                                             for (std::size_t i = 0; i < labels.size(); ++i) caps.push_back(keycap(context, labels[i], i));
                                             return caps;
                                           }()))
                                           .child(el::text_owned(text(kTips[mode])).key("copy").font(small_text_style()).color(kit.text_muted).wrap().grow(1).shrink()));
    const bool meetings_follow = state.meetings_available();
    content = std::move(content).child(
        el::group().key("actions").row().gap(10).mt(26)
            .child(window_button(context, "next", text(meetings_follow ? "Next" : "Start using Tavrin"), 4,
                                 window_press(advance_press)).default_button())
            .child(window_button(context, "try-again", text("Try again"), 0, window_press(try_again_press))));
    return {std::move(content), std::nullopt, 108};
  }
  El skip = el::group().key("skip-row").w_full().row().child(window_button(context, "skip", text("Skip"), 0, window_press(advance_press)));
  return {std::move(content), std::move(skip), 108, std::move(layers)};
}

}  // namespace tavrin::kivra_ui::first_run
