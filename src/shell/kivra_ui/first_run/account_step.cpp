#include "kivra_ui/first_run/account_step.hpp"

#include <functional>
#include <memory>

#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_ui/first_run/parts.hpp"
#include "kivra_ui/pieces/blocks.hpp"
#include "kivra_ui/general/account.hpp"
#include "kivra_ui/pieces/account.hpp"
#include "kivra_ui/onboarding/controller.hpp"
#include "tavrin/account/account.hpp"

namespace tavrin::kivra_ui::first_run {

namespace {

namespace el = kivra::el;
using el::El;
using Kind = AccountView::Kind;

el::text_spec::TextFont style(float size, float weight, float line_height) {
  el::text_spec::TextFont font;
  font.size = size;
  font.weight = weight;
  font.line_height = line_height;
  return font;
}

// `restart`: a sign-in is pending (its browser may never come back), and the press ends it before
// it starts the new one; a second sign-in would otherwise wait behind the first until it times out.
El sign_in_button(const ViewContext& context, std::string label, std::uint8_t variant, bool restart = false) {
  kivra_kit::actions::Button button;
  button.label = std::move(label);
  button.variant = variant;
  button.on_press = {std::make_shared<const std::function<void(el::handler_kinds::States&, el::tx::Tx&)>>(
      [restart](el::handler_kinds::States& states, el::tx::Tx& tx) {
        if (restart) ::tavrin::tavrin::account::cancel_sign_in();
        start_account_sign_in(states.get<DesktopWindowState>());
        tx.changed = true;
      })};
  return std::move(std::move(button).build(context.theme).key("sign-in"))
      .cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}});
}

}  // namespace

AccountView account_state(const DesktopWindowState& state) {
  if (state.desktop_link.is_attached()) return state.account;
  AccountView sample;
  sample.kind = Kind::signed_in;
  sample.email = "you@example.com";
  return sample;
}

std::string account_label(const AccountView& account) {
  auto label = general::account_label(account);
  return label.empty() ? text("your Tavrin account") : label;
}

El section_heading(const ViewContext& context, std::string heading, std::optional<El> under) {
  El title = el::text_owned(std::move(heading)).key("title").font(style(25, 600, 32)).color(context.theme.text_base).level(1);
  title.role = "heading";
  return el::group().key("head").column().gap(10).child(std::move(title)).child(std::move(under));
}

std::string sign_in_language_code(const app_settings::AppSettings& settings) {
  const auto& code = settings.ui_language;
  return code && (*code == "et" || *code == "ru") ? *code : std::string("en");
}

void start_account_sign_in(DesktopWindowState& state) {
  // In the first-run flow the step machine hears of the request too, so the step reads as begun.
  if (state.onboarding_model) {
    namespace steps = desktop::onboarding;
    onboarding::send(state, steps::event(steps::EventKind::Request, steps::kRequestAccount), state.onboarding_clock);
  }
  state.send_host_request(
      host::ShellRequest(host::ShellRequest::Kind::start_browser_sign_in, 0, sign_in_language_code(state.saved)));
}

AccountStep account_step(const DesktopWindowState& state, const ViewContext& context) {
  const auto& kit = context.theme;
  // While the account is not yet known to be signed in (requirement 0) the page follows the sign-in
  // as it goes, which never reads signed in; otherwise it shows the account as the window reads it.
  AccountView account = account_state(state);
  if (state.account_requirement == 0) {
    account = state.account;
    if (account.kind == Kind::signed_in) account = AccountView{};
  }
  const std::string domain(account::kServiceDomain);
  const auto lead = [&](std::string words) {
    return el::text_owned(std::move(words)).key("lead").font(style(15, 410, 23)).color(kit.text_muted).wrap().w(500);
  };
  El leads = el::group().key("leads").column().gap(10);
  El action;
  switch (account.kind) {
    case Kind::signed_in:
      leads = std::move(leads).child(lead(desktop::i18n::translate_with("Signed in as {}", account_label(account))));
      action = label_with_check(context, "signed-in", text("Signed in"));
      break;
    case Kind::signing_in:
      leads = std::move(leads).child(lead(text("Finish signing in in your browser")));
      action = sign_in_button(context, text("Try again"), 0, true);
      break;
    case Kind::failed:
    case Kind::signed_out: {
      leads = std::move(leads).child(lead(desktop::i18n::translate_with(
          "{} turns your speech into text, so you need a Tavrin account. If you don't have one yet, you can create it "
          "on the sign-in page.",
          domain)));
      if (account.kind == Kind::failed) {
        const bool blank = base::unicode::trim(account.message).empty();
        leads = std::move(leads).child(
            el::text_owned(blank ? text("Signing in stopped.")
                                 : desktop::i18n::translate_with("Couldn't sign in: {}", account.message))
                .key("why").font(style(13, 410, 19)).color(kit.danger.fg).wrap().w(500));
      }
      action = sign_in_button(context, text(account.kind == Kind::failed ? "Try again" : "Sign in in the browser"), 4)
                   .default_button();
      break;
    }
  }
  El rule = el::group().key("rule").w_full().h(context.hairline).bg(kit.border_weak);
  El privacy = el::group().key("privacy").column().w(500).mt(18).gap(18).child(std::move(rule)).child(
      el::group().key("line").row().gap(10).child(
          el::text_owned(desktop::i18n::translate_with("Your speech goes only to {}. No audio or text is kept there.", domain))
              .key("copy").font(style(13, 410, 19)).color(kit.text_muted).wrap().grow(1).min_w(0)));
  El page = el::group().key("account").column().gap(28)
                .child(section_heading(context, text("Sign in to Tavrin"), std::move(leads)))
                .child(el::group().key("action").row().h(32).items_center().child(std::move(action)))
                .child(std::move(privacy));
  return {std::move(page), 108};
}

}  // namespace tavrin::kivra_ui::first_run
