#include "kivra_ui/main_view.hpp"

#include <chrono>

#include "kivra/el/handler_set.hpp"
#include "kivra/el/tx.hpp"

#include "desktop/i18n.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_layout/style/style.hpp"
#include "kivra_ui/activity/page.hpp"
#include "kivra_ui/explainer/dialog.hpp"
#include "kivra_ui/sound_sets/dialog.hpp"
#include "kivra_ui/first_run/page.hpp"
#include "kivra_ui/screen_recording/page.hpp"
#include "kivra_ui/guide/page.hpp"
#include "kivra_ui/history/page.hpp"
#include "kivra_ui/hud_lab/lab.hpp"
#include "kivra_ui/labs/page.hpp"
#include "kivra_ui/meetings/pane.hpp"
#include "kivra_ui/window/settings_pages.hpp"
#include "kivra_ui/general/notice.hpp"
#include "kivra_ui/window/sidebar.hpp"
#include "kivra_ui/vocabulary/dialog.hpp"

namespace tavrin::kivra_ui {

namespace {

namespace el = kivra::el;
using el::El;
namespace i18n = desktop::i18n;

std::string view_text(std::string_view text) { return std::string(i18n::translate(text)); }

// A pane's heading with its actions, and what it holds: its page, or an empty card while the
// page is not built.
El pane(const ViewContext& context, std::string title, std::vector<El> content, std::vector<El> actions = {},
       std::optional<El> extra = std::nullopt) {
  const auto& kit = context.theme;
  El title_text = el::text_owned(std::move(title)).key("pane-title").font(kit.text_large_strong).color(kit.text_base).truncate();
  // Every pane's header has the same children in the same order, the title as wide as its words:
  // a title that grew in one pane and fitted its words in the next would change its width on
  // every switch. Where the title and the actions do not fit on one line (a narrow window), the
  // actions go on to a line of their own rather than cutting the title short.
  El heading = el::group().key("pane-header").row().items_center().gaps(8, 8).min_h(28).child(std::move(title_text));
  heading.style.set_wrap(kivra_layout::style::Wrap::Wrap);
  if (extra) heading = std::move(heading).child(std::move(*extra).ml(8));
  heading = std::move(heading).child(el::group().key("header-spacer").grow(1)).children(std::move(actions));
  El column = el::group().key("pane").column().grow(1).min_w(0).h_full().pt(34).pb(16).px(24).gap(16).child(std::move(heading));
  // Every pane measures the width that the Meetings pane's body will have (the pane's less its
  // padding), so that the Meetings header chooses its controls' form in the first frame it
  // shows rather than a frame later, which showed the wide form for one frame.
  column = std::move(column).on_layout(el::handler_kinds::RectTx(
      std::make_shared<const std::function<void(el::handler_kinds::States&, float, float, float, float, el::tx::Tx&)>>(
          [](el::handler_kinds::States& states, float, float, float width, float, el::tx::Tx&) {
            states.get<DesktopWindowState>().meetings.pane_width = width - 48;
          })));
  if (content.empty()) {
    content.push_back(el::group().key("content").w_full().grow(1).radius(14).bg(kit.bg_base).border(kit.border_base, context.hairline));
  }
  return std::move(column).children(std::move(content));
}

El meetings_pane(const ViewContext& context, const DesktopWindowState& state) {
  auto page = meetings::meetings_page(context, state);
  std::vector<El> content;
  content.push_back(std::move(page.body));
  return pane(context, pane_title(Pane::meetings), std::move(content), std::move(page.actions), std::move(page.extra));
}

El hud_lab_pane(const ViewContext& context, const DesktopWindowState& state) {
  auto panel = hud_lab::panel(state, context);
  std::vector<El> content;
  content.push_back(std::move(panel.body));
  return pane(context, pane_title(Pane::hud_lab), std::move(content), std::move(panel.actions));
}

// A page whose scroll area has the key the other pages' have ("scroll"), under a key of its own:
// without it two pages were one element to the runtime, whose height glided from one page's
// content to the other's on a switch and whose scroll offset carried over into the other page.
El own_page(std::string_view slug, El page) {
  return el::group().key("page-" + std::string(slug)).column().w_full().grow(1).shrink().min_h(0).min_w(0).child(std::move(page));
}

El current_pane(const ViewContext& context, const DesktopWindowState& state, std::vector<El>& layers) {
  if (state.force_section_switch) {
    std::vector<El> page;
    page.push_back(own_page("labs", labs::labs_page(context, state)));
    return pane(context, view_text("Labs"), std::move(page));
  }
  const auto shown = static_cast<Pane>(state.section);
  std::vector<El> content;
  if (shown == Pane::history) {
    auto page = history::history_page(context, state);
    // The retention menu hangs below its field over the page, which keeps its place.
    for (auto& layer : page.layers) {
      const bool scrim = layer.key_text && layer.key_text->ends_with("-scrim");
      content.push_back(scrim ? std::move(layer) : std::move(layer).w(280).absolute(0, 0));
    }
    content.push_back(std::move(page.body));
    return pane(context, pane_title(shown), std::move(content), std::move(page.actions));
  }
  if (shown == Pane::meetings) return meetings_pane(context, state);
  if (shown == Pane::hud_lab) return hud_lab_pane(context, state);
  if (shown == Pane::activity) {
    auto page = activity::page(state, context);
    content.push_back(std::move(page.body));
    return pane(context, pane_title(shown), std::move(content), std::move(page.toolbar));
  }
  if (shown == Pane::guide) content.push_back(guide::page(context, state));
  if (shown == Pane::general) content.push_back(general_settings(state, context, layers));
  if (shown == Pane::dictation) content.push_back(dictation_settings(state, context, layers));
  if (shown == Pane::annotate) content.push_back(screen_recording::screen_recording_section(state, context));
  if (!content.empty()) content.back() = own_page(pane_slug(shown), std::move(content.back()));
  return pane(context, pane_title(shown), std::move(content));
}

}  // namespace

void window_focus_changed(DesktopWindowState& state, bool active, kivra::el::tx::Tx& tx) {
  if (!active) return;
  // A playing explainer starts its diagrams again from their beginning.
  auto& explainer = state.explainer;
  if (state.explainer_shown && !explainer.pinned && !explainer.reduce_motion) {
    explainer.clock_start.reset();
    explainer.clock = 0;
    explainer.next_wake = 0;
    tx.wake_after(std::chrono::nanoseconds(16'667'000));
  }
  // What the app changed while the window was in the background (permissions, launch at login)
  // shows at once.
  if (auto* attached = state.host_link.host(); attached && attached->sync(state.host_record)) tx.changed = true;
}

El main_window_view(const ViewContext& context, const DesktopWindowState& state) {
  std::vector<El> layers;
  El shown = current_pane(context, state, layers);
  // The explainer's scrim and layer come before whatever the first-run page pushes.
  if (auto dialog = explainer::shortcut_mode_dialog(context, state)) {
    layers.push_back(std::move(dialog->first));
    layers.push_back(std::move(dialog->second));
  }
  for (auto& layer : sound_sets::dialog(state, context)) layers.push_back(std::move(layer));
  if (auto dialog = vocabulary::dialog(state, context)) {
    layers.push_back(std::move(dialog->first));
    layers.push_back(std::move(dialog->second));
  }
  first_run::view(context, state, layers);
  // The open select's panel and its scrim float over the whole window, outside the row.
  El root = el::group().key("main").w_full().h_full().column().bg(context.theme.background_base);
  // The messages stand over the shown pane only: the sidebar keeps its place and its whole height
  // however many there are, and the pane gives up the height they take. The pane sits in the same
  // column with or without them, so that a message coming or going keeps its scroll and focus.
  El side = el::group().key("pane-side").column().grow(1).min_w(0).h_full();
  if (auto notices = general::window_notices(context, state.notices)) side = std::move(side).child(std::move(*notices));
  shown = std::move(side).child(std::move(shown).shrink().min_h(0));
  root = std::move(root)
                .child(el::group().key("columns").w_full().grow(1).min_h(0).row().child(sidebar(context, state)).child(std::move(shown)))
                .children(std::move(layers));
  root.handlers_mut().rare_mut().on_window_focus = kivra::states::wrap<DesktopWindowState>(window_focus_changed);
  // The window's width chooses the sidebar's form: a change of form builds the view again.
  root = std::move(root).on_layout(el::handler_kinds::RectTx(
      std::make_shared<const std::function<void(el::handler_kinds::States&, float, float, float, float, el::tx::Tx&)>>(
          [](el::handler_kinds::States& states, float, float, float width, float, el::tx::Tx& tx) {
            auto& window = states.get<DesktopWindowState>();
            const bool was = window.narrow_window();
            const bool first = window.window_width <= 0.0F;
            window.window_width = width;
            if (window.narrow_window() == was) return;
            tx.changed = true;
            // The first build took the window's own width; where the laid-out width says
            // otherwise (a playground stage), the view takes its form at once, without gliding
            // from the other.
            if (first) tx.instant = true;
          })));
  return root;
}

}  // namespace tavrin::kivra_ui
