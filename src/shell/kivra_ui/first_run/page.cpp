#include "kivra_ui/first_run/page.hpp"

#include <algorithm>
#include <functional>
#include <memory>

#include "desktop/i18n.hpp"
#include "kivra/el/el.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_ui/onboarding/finish.hpp"
#include "kivra_ui/first_run/language_pickers.hpp"
#include "kivra_ui/first_run/parts.hpp"
#include "kivra_ui/pieces/layout.hpp"
#include "kivra_ui/pieces/window_press.hpp"
#include "kivra_ui/first_run/meetings_step.hpp"
#include "kivra_ui/first_run/sentence.hpp"
#include "kivra_ui/first_run/account_step.hpp"
#include "kivra_ui/general/account.hpp"
#include "kivra_ui/onboarding/controller.hpp"
#include "kivra_ui/first_run/permission_control.hpp"
#include "policy/policy.hpp"

namespace tavrin::kivra_ui::first_run {

namespace {

namespace el = kivra::el;
using el::El;
namespace steps = desktop::onboarding;
using Color = kivra::color::Color;

constexpr Color kGround{0.0685F, 0.1441F, 0.0648F, 1};
constexpr Color kCream{0.8796F, 0.8228F, 0.6939F, 1};
constexpr Color kAmber{0.6724F, 0.3613F, 0.0685F, 1};

Color with_alpha(Color colour, float alpha) {
  colour.a = alpha;
  return colour;
}

// Sends an onboarding event from a click, then picks the page.
void send_event_press(DesktopWindowState& state, el::tx::Tx& tx, const steps::OnboardingEvent& event) {
  const double clock = state.onboarding_clock;
  onboarding::send(state, event, clock);
  onboarding::sync_page(state, clock);
  tx.changed = true;
}

el::handler_kinds::Action sending(steps::OnboardingEvent event) {
  return kivra::states::wrap<DesktopWindowState>(send_event_press, std::move(event));
}

// The paste permission's button: the permission's new state, then the page it leads to.
void set_paste_press(DesktopWindowState& s, el::tx::Tx& tx, std::uint8_t to) {
  s.paste_permission = to;
  onboarding::sync_page(s, s.onboarding_clock);
  tx.changed = true;
}

El heading(const ViewContext& context, std::string title, std::string lead_text) {
  return el::group()
      .key("heading")
      .column()
      .gap(10)
      .child(el::text_owned(std::move(title)).key("title").font(context.theme.text_large_strong).color(context.theme.text_base))
      .child(lead(context, std::move(lead_text)));
}

std::string microphone_subtitle(std::uint8_t mic, bool has_accessibility, bool release_while_idle) {
  // Linux reports no refusal; state 1 and 2 mean that the sound server lists no capture source.
  if (mic == 1 || mic == 2) return text("No microphone found. Connect one, and Tavrin notices it");
  if (mic == 4) {
    return text(has_accessibility ? "Switch on Tavrin in System Settings"
                                  : "Turn on \u201cLet desktop apps access your microphone\u201d in Windows Settings.");
  }
  if (mic == 5) return text("Turns on when Tavrin restarts");
  if (release_while_idle) return text("Opens only while you dictate");
  return text(has_accessibility ? "Ready the moment you press the shortcut. Your desktop may show the mic in use while "
                                  "Tavrin runs; you can change that in Settings"
                                : "Ready the moment you press the shortcut");
}

std::string accessibility_subtitle(std::uint8_t ax) {
  switch (ax) {
    case 2: return text("This X server doesn't let apps type (no XTEST)");
    case 3: return text("An older Tavrin entry can keep this off");
    case 5: return text("Turns on when Tavrin restarts");
    default: return text("Notices the shortcut and pastes your words in any app");
  }
}

StepPage permissions_page(const ViewContext& context, const DesktopWindowState& state) {
  const auto snapshot = state.onboarding_model ? permission_rows(*state.onboarding_model) : PermissionSnapshot{};
  std::optional<std::uint8_t> mic;
  std::optional<std::uint8_t> ax;
  for (const auto& row : snapshot.rows) {
    if (row.kind == 0 && !mic) mic = row.state;
    if (row.kind == 1 && !ax) ax = row.state;
  }
  const auto paste = state.paste_permission;
  const bool restart = snapshot.needs_restart;
  // Which row is to be acted on next: 0 microphone, 1 accessibility, 2 paste, 3 none.
  int next = 3;
  if (paste == 3 || restart) {
    next = 3;
  } else if (mic && (*mic == 1 || *mic == 4)) {
    next = 0;
  } else if (!ax || (*ax != 1 && *ax != 4)) {
    next = paste == 0 || (paste >= 4 && paste != 255) ? 2 : 3;
  } else {
    next = 1;
  }
  std::vector<El> rows;
  if (mic) {
    rows.push_back(described_row_owned(
        context, "microphone", nullptr, text("Microphone"),
        std::pair(microphone_subtitle(*mic, ax.has_value(), state.saved.release_microphone_while_idle), context.theme.text_muted),
        permission_control(context, "microphone-allow", *mic, ax.has_value(),
                                     sending(steps::event(steps::EventKind::Request, steps::kRequestMicrophone)),
                                     next == 0 ? 4 : 0)));
  }
  if (ax) {
    const bool localized = state.host_record.accessibility_name_localized;
    rows.push_back(described_row_owned(
        context, "accessibility", nullptr, text(localized ? "Device Control and Data Access" : "Accessibility"),
        std::pair(accessibility_subtitle(*ax), context.theme.text_muted),
        permission_control(context, "accessibility-allow", *ax, true,
                                     sending(steps::event(steps::EventKind::Request, steps::kRequestAccessibility)),
                                     next == 1 ? 4 : 0)));
  }
  const auto set_paste = [](std::uint8_t to) { return kivra::states::wrap<DesktopWindowState>(set_paste_press, to); };
  if (paste != 255) {
    El control = paste == 3   ? window_button(context, "paste-allow", text("Try again"), 0, set_paste(1))
                 : paste == 2 ? permission_control(context, "paste-allow", 0, false, nullptr)
                              : window_button(context, "paste-allow", text("Allow"), next == 2 ? 4 : 0, set_paste(1));
    rows.push_back(described_row_owned(
        context, "paste", nullptr, text("Paste into apps"),
        std::pair(text(paste == 3 ? "Without it, Tavrin copies your words and you press Ctrl+V."
                                  : "Tavrin only sends the paste keystroke. It never sees your screen."),
                  context.theme.text_muted),
        std::move(control)));
  }
  El content = el::group().key("permissions").column().gap(22);
  if (ax) {
    content = std::move(content).child(heading(context, text("Let Tavrin listen and type"),
                                               text("Linux asks for no permission here. Tavrin checks again until both work.")));
  } else if (mic) {
    content = std::move(content).child(
        heading(context, text("Let Tavrin hear you"), text("Windows has the microphone turned off for desktop apps.")));
  } else {
    content = std::move(content).child(heading(context, text("Let Tavrin paste for you"),
                                               text("Tavrin needs this to type your words into your apps. Your desktop "
                                                    "asks once, and may call it remote desktop.")));
  }
  if (!rows.empty()) content = std::move(content).child(grouped_rows(context, "permission-rows", std::move(rows)));
  if (state.host_record.relaunch_failed) {
    content = std::move(content).child(
        el::text_owned(text("Quit and reopen Tavrin to finish setup. Its keyboard listener starts again only after a restart."))
            .key("relaunch-notice")
            .font(small_text_style())
            .color(context.theme.danger.fg)
            .wrap()
            .w(500));
  }
  std::optional<El> footer;
  if (restart) {
    footer = el::group().key("actions").w_full().row().child(
        window_button(context, "restart", text("Restart Tavrin"), 4, sending(steps::event(steps::EventKind::CheckStale))).default_button());
  } else if (paste == 0) {
    footer = el::group().key("actions").w_full().row().child(window_button(context, "paste-later", text("Later"), 0, set_paste(4)));
  } else if (paste == 3) {
    footer = el::group().key("actions").w_full().row().child(
        window_button(context, "paste-later", text("Continue"), 4, set_paste(4)).default_button());
  }
  return {std::move(content), std::move(footer), 108};
}

StepPage account_page(const ViewContext& context, const DesktopWindowState& state) {
  auto step = account_step(state, context);
  return {std::move(step.page), std::nullopt, static_cast<float>(step.value)};
}

struct SetupStep {
  std::optional<std::string> detail;
  std::string name;
  Page index;
};

El step_row(std::size_t position, const SetupStep& entry, Page current) {
  const bool done = entry.index < current;
  const bool now = entry.index == current;
  El marker = el::group().key("marker").size(18, 18).items_center().justify_center().mt(1);
  if (done) {
    marker = std::move(marker).child(el::text_owned("\u2713").key("check").color(kAmber));
  } else if (now) {
    marker = std::move(marker).child(el::group().key("dot").size(10, 10).radius(5).bg(kAmber));
  } else {
    marker = std::move(marker).child(el::group().key("ring").size(15, 15).radius(7.5F).border(with_alpha(kCream, 0.6F), 1.5F));
  }
  El copy = el::group().key("copy").column().gap(1).grow(1).shrink().child(
      el::text_owned(entry.name).key("name").color(with_alpha(kCream, done || now ? 1.0F : 0.6F)));
  if (done && entry.detail) copy = std::move(copy).child(el::text_owned(*entry.detail).key("fact").color(with_alpha(kCream, 0.72F)).truncate());
  El row = el::group()
               .key("step" + std::to_string(position))
               .w_full()
               .role_text("listitem")
               .label(entry.name)
               .a11y_text(text(done ? "Done" : now ? "Current step" : "Still to do"))
               .row()
               .gap(11)
               .px(10)
               .py(9)
               .radius(8)
               .child(std::move(marker))
               .child(std::move(copy));
  if (now) row = std::move(row).bg(with_alpha(kCream, 0.13F));
  return row;
}

El steps_list(const DesktopWindowState& state) {
  const auto& run = *state.first_run;
  std::vector<SetupStep> entries;
  std::optional<std::string> account;
  if (state.account.kind == AccountView::Kind::signed_in && state.account_requirement != 0) {
    const auto label = general::account_label(state.account);
    account = label.empty() ? text("your Tavrin account") : label;
  }
  entries.push_back({account, text("Account"), Page::account});
  const auto snapshot = state.onboarding_model ? permission_rows(*state.onboarding_model) : PermissionSnapshot{};
  const bool has_ax = std::ranges::any_of(snapshot.rows, [](const PermissionRow& r) { return r.kind == 1; });
  const bool has_mic = std::ranges::any_of(snapshot.rows, [](const PermissionRow& r) { return r.kind == 0; });
  if (run.permissions_reached || has_ax || has_mic || state.paste_permission != 255) {
    entries.push_back({text(has_ax ? "Microphone and accessibility" : has_mic ? "Microphone" : "Paste into apps"),
                       text("Permissions"), Page::permissions});
  }
  if (!state.onboarding_model || state.onboarding_model->practice_enabled) {
    entries.push_back({std::nullopt, text("First sentence"), Page::sentence});
  }
  if (state.meetings_available()) entries.push_back({std::nullopt, text("Meetings"), Page::meetings});
  El list = el::group().key("steps").role_text("list").label(text("Setup steps")).w_full().column().gap(2);
  for (std::size_t i = 0; i < entries.size(); ++i) list = std::move(list).child(step_row(i, entries[i], run.page));
  return list;
}

El brand_column(const ViewContext& context, const DesktopWindowState& state, std::vector<El>& layers) {
  const auto& kit = context.theme;
  return el::group()
      .key("brand-column")
      .w(316)
      .h_full()
      .pt(48)
      .pb(20)
      .column()
      .child(el::group().key("brand").px(28).gap(8).row().items_center().child(
          el::text_owned("Tavrin").key("name").font(kit.text_large_strong).color(kCream)))
      .child(el::group()
                 .key("tagline")
                 .px(28)
                 .mt(92)
                 .column()
                 .child(el::text_owned(text("You talk,")).key("first").font(kit.text_large_strong).color(kCream))
                 .child(el::text_owned(text("Tavrin writes.")).key("second").font(kit.text_large_strong).color(kCream)))
      .child(el::group().key("steps-wrap").px(18).mt(44).w_full().child(steps_list(state)))
      .child(el::group().key("space").grow(1))
      .child(el::group().key("language").px(22).child(
          interface_language_picker(state, context, kCream, with_alpha(kCream, 0.09F), layers)));
}

std::string_view page_name(Page page) {
  switch (page) {
    case Page::account: return "account";
    case Page::permissions: return "permissions";
    case Page::sentence: return "sentence";
    case Page::meetings: return "meetings";
  }
  return "meetings";
}

}  // namespace

PermissionSnapshot permission_rows(const steps::OnboardingState& s) {
  PermissionSnapshot out;
  if (s.shows_permissions || s.microphone_was_missing) {
    std::uint8_t state = 0;
    switch (s.microphone) {
      case 0: state = 0; break;
      case 1: state = s.microphone_requested ? 2 : 1; break;
      case 2: state = s.microphone_guide_opened ? 2 : 4; break;
      default: state = 5; break;
    }
    out.rows.push_back({false, 0, state});
  }
  if (s.shows_permissions) {
    std::uint8_t state = 1;
    if (s.accessibility == 0) {
      state = 0;
    } else if (s.accessibility == 3) {
      state = 5;
    } else if (s.accessibility_requested) {
      state = s.accessibility_guide_open ? 3 : 2;
    }
    out.rows.push_back({false, 1, state});
  }
  const std::uint8_t account = s.ready                                   ? 0
                               : s.signing_in || s.account_step_started ? 6
                               : s.sign_in_failed                        ? 7
                                                                         : 1;
  out.rows.push_back({false, 2, account});
  for (auto& row : out.rows) {
    if (row.state == 1 || row.state == 4 || row.state == 7) {
      row.current = true;
      break;
    }
  }
  out.all_set = s.all_ok() && s.ready;
  out.relaunch_deferred = s.relaunch_deferred;
  out.needs_restart = !s.relaunch_offered && (s.microphone == 3 || s.accessibility == 3) && s.microphone != 1 &&
                      s.microphone != 2 && s.accessibility != 1 && s.accessibility != 2;
  return out;
}

El lead(const ViewContext& context, std::string lead_text) {
  return el::text_owned(std::move(lead_text)).key("lead").font(context.theme.text_body).color(context.theme.text_muted).wrap().w(500);
}

std::vector<std::string> shortcut_key_labels(const app_settings::hotkeys::Hotkey& shortcut) {
  std::vector<std::string> labels;
  const auto& m = shortcut.modifiers;
  if (m.function) labels.emplace_back("Fn");
  if (m.control) labels.emplace_back("Ctrl");
  if (m.option) labels.emplace_back("Alt");
  if (m.shift) labels.emplace_back("Shift");
  if (m.command) labels.emplace_back("Super");
  if (shortcut.key) labels.push_back(shortcut.key->label);
  return labels;
}

bool view(const ViewContext& context, const DesktopWindowState& state, std::vector<El>& layers) {
  if (!state.first_run || !state.onboarding_model) return false;
  const auto page = state.first_run->page;
  StepPage step = page == Page::account       ? account_page(context, state)
                  : page == Page::permissions ? permissions_page(context, state)
                  : page == Page::sentence    ? sentence_page(context, state)
                                              : meetings_step(context, state);
  El panel = el::group()
                 .key("panel")
                 .grow(1)
                 .h_full()
                 .column()
                 .radius(14)
                 .bg(context.theme.bg_base)
                 .child(el::group().key("panel-top").w_full().h(step.top))
                 // A window fitted to a short screen's work area is less tall than the page was
                 // laid out for: the page scrolls above its footer, which stays in view.
                 .child(pieces::inset_area(
                     context, "page-scroll",
                     el::group().key("page-" + std::string(page_name(page))).px(64).child(std::move(step.content)), false, 0, 16));
  if (step.footer) {
    panel = std::move(panel).child(el::group().key("page-foot").w_full().px(64).pt(8).pb(26).child(std::move(*step.footer)));
  }
  const auto nothing = kivra::el::handler_kinds::Action(kivra::states::wrap<DesktopWindowState>([](DesktopWindowState&, el::tx::Tx&) {}));
  El root = el::group()
                .key("first-run")
                .label(text("Setting up Tavrin"))
                .absolute(0, 0)
                .w_full()
                .h_full()
                .row()
                .bg(kGround)
                .on_click(nothing)
                .on_dismiss(nothing, false)
                .child(brand_column(context, state, step.layers))
                .child(el::group().key("panel-inset").grow(1).shrink().h_full().py(8).pr(8).child(std::move(panel)));
  // A click handler makes a group a button; the page is no control of its own.
  root.role = "none";
  layers.push_back(std::move(root));
  for (auto& layer : step.layers) layers.push_back(std::move(layer));
  return true;
}

}  // namespace tavrin::kivra_ui::first_run
