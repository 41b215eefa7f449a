#include "kivra_ui/guide/page.hpp"

#include "base/log.hpp"
#include "desktop/i18n.hpp"
#include "desktop/open_path.hpp"
#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_ui/first_run/page.hpp"
#include "kivra_ui/first_run/parts.hpp"
#include "kivra_ui/pieces/account.hpp"
#include "kivra_ui/pieces/layout.hpp"
#include "kivra_ui/pieces/window_press.hpp"
#include "kivra_ui/onboarding/controller.hpp"
#include "tavrin/client.hpp"

namespace tavrin::kivra_ui::guide {

namespace {

namespace el = kivra::el;
using el::El;
using first_run::text;

constexpr const char* kTarget = "tavrin::kivra_ui::guide";

// A text that names the service's domain between two pieces: its translation key is the whole.
std::string with_domain(std::string_view before, std::string_view after) {
  return text(std::string(before) + std::string(account::kServiceDomain) + std::string(after));
}

El keys_card(const ViewContext& context, std::string key, const std::vector<std::string>& labels) {
  std::vector<El> caps;
  for (std::size_t i = 0; i < labels.size(); ++i) caps.push_back(first_run::keycap(context, labels[i], i));
  return gradient_card(context, std::move(key), std::move(caps));
}

}  // namespace

void run_setup_again(DesktopWindowState& state, el::tx::Tx& tx) {
  if (auto opened = onboarding::open(state, state.onboarding_clock); !opened) state.error_text = opened.error();
  tx.changed = true;
}

void open_account_link(DesktopWindowState&, el::tx::Tx&) {
  if (auto opened = desktop::open_path(::tavrin::tavrin::client::join_url("app")); !opened) {
    BASE_WARN(kTarget, "could not open the Tavrin account page", {"error", opened.error().alternate()});
  }
}

El row(const ViewContext& context, std::string key, std::string title, std::string description, std::optional<El> trailing) {
  const auto& kit = context.theme;
  El copy = el::group()
                .key("copy")
                .grow(1)
                .shrink()
                .column()
                .gap(2)
                .child(el::text_owned(title).key("label").font(kit.text_body).color(kit.text_base).wrap())
                .child(el::text_owned(description).key("description").font(small_text_style()).color(kit.text_muted).wrap());
  El built = el::group()
                 .key(std::move(key))
                 .label(std::move(title))
                 .a11y_text(std::move(description))
                 .row()
                 .items_center()
                 .gap(16)
                 .px(16)
                 .py(12)
                 .min_h(60)
                 .child(el::group().key("lead").row().grow(1).shrink().gap(12).child(std::move(copy)));
  return std::move(built).child(std::move(trailing));
}

DictationSteps dictation_steps(const app_settings::AppSettings& settings) {
  if (settings.shortcut_mode == app_settings::ShortcutMode::toggle) {
    return {"Press your shortcut", "Place your cursor in any app, press your shortcut and speak.", "Press it again to paste"};
  }
  if (settings.double_tap_lock) {
    return {"Hold or press your shortcut",
            "Place your cursor in any app, hold your shortcut and speak. Double-tap to dictate hands-free, then press "
            "again to stop.",
            "Release to paste"};
  }
  return {"Hold your shortcut", "Place your cursor in any app, hold your shortcut and speak.", "Release to paste"};
}

El page(const ViewContext& context, const DesktopWindowState& state) {
  const auto& saved = state.saved;
  const bool meetings = state.meetings_shown;
  std::vector<El> sections;

  std::vector<El> dictation;
  const auto steps = dictation_steps(saved);
  dictation.push_back(numbered_row(context, "guide-dictate-start", 1, text(steps.start_title),
                                   keys_card(context, "guide-dictation-keys", first_run::shortcut_key_labels(saved.dictation_hotkey)),
                                   text(steps.start_description)));
  dictation.push_back(numbered_row(context, "guide-dictate-release", 2, text(steps.finish_title), std::nullopt,
                                   with_domain("Tavrin turns your speech into text on ",
                                               ", pastes it at your cursor, and restores your previous clipboard. Silent "
                                               "clips are never sent.")));
  dictation.push_back(row(context, "guide-dictate-languages", text("Languages and word replacements"),
                          text("Pick Auto or one of 24 languages in Dictation. Local language detection warns if you speak "
                               "another language, and Replace words fixes recurring names or terms.")));
  std::optional<El> paste_keys;
  if (saved.paste_last_hotkey) {
    paste_keys = keys_card(context, "guide-paste-last-keys", first_run::shortcut_key_labels(*saved.paste_last_hotkey));
  }
  dictation.push_back(row(context, "guide-dictate-history", text("Re-paste and history"),
                          text("Use Paste last dictation to insert your last dictation again, or search and copy older ones "
                               "in Dictation history."),
                          std::move(paste_keys)));
  sections.push_back(titled_section(context, "guide-dictation", text("Dictation"), std::move(dictation)));

  if (meetings) {
    std::vector<El> rows;
    rows.push_back(row(context, "guide-meetings-record", text("Record a call or a room"),
                       text("In Meetings, Start recording captures both computer audio and your microphone for online "
                            "calls. Record microphone only captures just your mic when everyone is in the same room.")));
    rows.push_back(row(context, "guide-meetings-live", text("Live preview, final transcript and summaries"),
                       text("Turn on Live transcript for a real-time preview with per-source language controls. When you "
                            "stop, Tavrin runs a full diarized transcript, saves Markdown, and writes a summary.")));
    rows.push_back(row(context, "guide-meetings-speakers", text("Playback, editing, speakers and vocabulary"),
                       text("Click any transcript line to play audio from that moment, or click Edit to fix text and "
                            "speakers. Remember speakers with encrypted local voiceprints, and add domain terms in "
                            "Vocabulary.")));
    sections.push_back(titled_section(context, "guide-meetings", text("Meetings"), std::move(rows)));
  }

  std::vector<El> capture;
  capture.push_back(row(context, "guide-capture-how", text("Record, draw and narrate"),
                        text("Turn on Screen recording to capture an area or window while talking. Hold the shortcut while "
                             "recording to draw on screen, then tap it again to copy the annotation to your clipboard."),
                        keys_card(context, "guide-capture-keys", first_run::shortcut_key_labels(saved.capture.hotkey))));
  sections.push_back(titled_section(context, "guide-screen-recording", text("Screen recording"), std::move(capture)));

  std::vector<El> tips;
  tips.push_back(row(context, "guide-background", text("Runs in the background"),
                     text("Closing this window keeps Tavrin listening in the system tray. Quit completely from the tray "
                          "menu with Quit Tavrin.")));
  // The window's command key is Control on Linux; the panes are numbered in sidebar order.
  const std::string sections_range = desktop::i18n::translate_with("1–{}", std::to_string(sidebar_panes(state).size()));
  tips.push_back(row(context, "guide-navigation", text("Keyboard navigation"),
                     text("Switch between sidebar sections with the number shortcuts, and press Esc to close any open "
                          "dialog or menu."),
                     keys_card(context, "guide-nav-keys", {"Ctrl", sections_range})));
  tips.push_back(row(context, "guide-bluetooth", text("Bluetooth headsets"),
                     text("General settings automatically uses another microphone instead of Bluetooth during dictation "
                          "so your headphones stay in high-quality audio mode.")));
  sections.push_back(titled_section(context, "guide-tips", text("Quick tips"), std::move(tips)));

  std::vector<El> privacy;
  privacy.push_back(row(context, "guide-zdr", text("Zero data retention"),
                        with_domain("Speech goes only to ",
                                    " with retain=false: neither audio nor transcripts are kept there. Dictations are "
                                    "never sent to an AI agent.")));
  privacy.push_back(row(context, "guide-local", text("Local files stay yours"),
                        text("Recordings, transcripts, history, and encrypted voiceprints are stored on this computer and "
                             "are never deleted automatically.")));
  sections.push_back(titled_section(context, "guide-privacy", text("Privacy"), std::move(privacy)));

  std::vector<El> actions;
  actions.push_back(row(context, "guide-setup-row", text("Walk through first-time setup again"),
                        text("Keeps all your settings, dictation history, and recorded meetings."),
                        window_button(context, "guide-run-setup", text("Run setup again"), 0,
                                      kivra::states::wrap<DesktopWindowState>(run_setup_again))));
  actions.push_back(row(context, "guide-account-row", text("Account, credits and summary templates"),
                        with_domain("Open your Tavrin account page on ", " in the browser."),
                        window_button(context, "guide-open-account", with_domain("Open ", ""), 0,
                                      kivra::states::wrap<DesktopWindowState>(open_account_link))));
  sections.push_back(titled_section(context, "guide-actions", text("Setup and account"), std::move(actions)));

  // The settings pages' scrolling area: it yields to the window's height, so that the page
  // scrolls, and shows its scroll bar.
  return pieces::inset_area(context, "scroll", el::group().key("content").column().w_full().gap(24).children(std::move(sections)),
                             false, 4, 24);
}

}  // namespace tavrin::kivra_ui::guide
