// The Dictation and General pages on the headless harness, over the running app's window state on
// a scratch folder with the scripted hosts: the desktop-shortcut commands without a portal, the
// settings search on both pages, the paste permission's explanations, the listener's status in
// its states, and the permission control's edge forms.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/unicode_text.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/a11y/tree.hpp"
#include "desktop/capabilities.hpp"
#include "desktop/i18n.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/window/element_listing.hpp"
#include "kivra_ui/main_view.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"
#include "kivra_ui/window/settings_pages.hpp"
#include "kivra_ui/first_run/permission_control.hpp"
#include "kivra_ui/general/shortcut_recorder.hpp"

namespace tavrin::kivra_ui::settings_pages_test {
namespace {

using kivra::el::El;

const ViewContext& context() {
  static const ViewContext value{kivra_theme_rozodedu::kit(false), 1.0F};
  return value;
}

El view(DesktopWindowState& state) { return main_window_view(context(), state); }

const El* find(const El& root, std::string_view key) {
  if (root.key_text == key) return &root;
  for (const auto& kid : root.kids) {
    if (const El* found = find(kid, key)) return found;
  }
  return nullptr;
}

std::optional<kivra::color::Color> text_colour(const El& root, std::string_view key) {
  const El* e = find(root, key);
  if (!e || !e->text_part) return std::nullopt;
  return e->text_part->color;
}

class SettingsPages : public ScratchWindowTest {
 protected:
  // With Labs › Settings search on: the pages' search field is that feature's.
  void SetUp() override {
    support::write_file(data_ / "settings.json", R"({"ui_language": "en", "labs": {"settings_search": true}})");
  }
  void show(DesktopWindowState state, Pane pane) {
    state.section = static_cast<std::uint8_t>(pane);
    harness_.emplace(std::move(state), view, 980, 760);
    harness_->advance(1.0 / 60);
  }
  // The texts shown under each key (the first node of that key whose path holds `under`).
  std::optional<std::string> text(std::string_view key, std::string_view under = "") {
    for (const auto& e : keyed_elements(harness_->runtime())) {
      if (e.key == key && e.key_path.find(under) != std::string::npos) return e.text;
    }
    return std::nullopt;
  }
  bool shows(std::string_view key) { return text(key).has_value(); }
  static void search(DesktopWindowState& state, std::string_view query) {
    state.settings_search_edit.set_text(query);
    state.settings_search = std::string(base::unicode::trim(query));
  }
  std::optional<kivra::testing::Harness<DesktopWindowState>> harness_;
};

TEST_F(SettingsPages, ADesktopWithoutAShortcutsPortalListsTheCommandsToBind) {
  auto state = attached();
  state.runtime_status = desktop::RuntimeStatus{};  // the Linux runtime reports no portal
  state.account.kind = AccountView::Kind::signed_in;
  show(std::move(state), Pane::dictation);
  EXPECT_EQ(text("header", "/desktop-shortcuts/"), "Desktop shortcuts");
  EXPECT_TRUE(shows("no-portal"));
  struct Row {
    std::string key;
    std::vector<std::string> commands;
  };
  for (const auto& row : std::vector<Row>{{"hold", {"tavrin dictation start", "tavrin dictation stop"}},
                                         {"toggle", {"tavrin dictation toggle"}},
                                         {"paste-last", {"tavrin paste-last"}}}) {
    for (std::size_t i = 0; i < row.commands.size(); ++i) {
      EXPECT_EQ(text("command" + std::to_string(i), "/" + row.key + "/"), row.commands[i]) << row.key;
    }
    EXPECT_FALSE(text("command" + std::to_string(row.commands.size()), "/" + row.key + "/")) << row.key;
  }
  EXPECT_TRUE(text("hint", "/listening/")->find("Use your desktop's shortcuts") != std::string::npos);
  // Wrapping texts take the page's width: each sentence here fits on one line.
  for (const auto& e : keyed_elements(harness_->runtime())) {
    if (e.key == "no-portal" || e.key == "listener") EXPECT_LT(e.height, 64.0F) << e.key;
  }
}

// On X11 Tavrin's own shortcut reaches it from every window: no portal is missing, and the page
// says how to dictate with that shortcut, in both modes, rather than send the user to the
// desktop's keyboard settings.
TEST_F(SettingsPages, OnX11ThePageSaysTheShortcutWorks) {
  for (const auto mode : {app_settings::ShortcutMode::hold, app_settings::ShortcutMode::toggle}) {
    auto state = attached();
    desktop::RuntimeStatus status;
    status.state = "Enabled";
    status.listening = true;
    status.own_shortcuts = true;
    state.runtime_status = status;
    state.account.kind = AccountView::Kind::signed_in;
    state.saved.shortcut_mode = mode;
    const std::string shortcut = general::shortcut_text(state.saved.dictation_hotkey);
    show(std::move(state), Pane::dictation);
    EXPECT_FALSE(shows("no-portal"));
    EXPECT_FALSE(text("header", "/desktop-shortcuts/"));
    EXPECT_EQ(text("hint", "/listening/"), mode == app_settings::ShortcutMode::hold
                                                ? "Ready anywhere \u00b7 Hold " + shortcut + " to dictate"
                                                : "Ready anywhere \u00b7 Press " + shortcut + " to start and stop dictating");
    EXPECT_TRUE(shows("dictation-shortcut")) << "the recorder sets the shortcut that works";
  }
}

platform::desktop_session::Probe probe_of(platform::desktop_session::Kind kind, platform::desktop_session::Family family,
                                          std::vector<platform::desktop_session::Global> portal) {
  platform::desktop_session::Probe probe;
  probe.session.kind = kind;
  probe.session.family = family;
  probe.session.x_display = true;
  probe.portal_answered = !portal.empty();
  probe.portal_interfaces = std::move(portal);
  return probe;
}

// The page lists what each of its facilities does on a desktop where some do not work, and says
// nothing of them where all work. The portal card shows only where the portal is missing. Beside
// the shortcut mode each kind of shortcut says whether it works by the desktop's road.
TEST_F(SettingsPages, OnAWaylandDesktopThePageSaysWhatWorksAndWhy) {
  namespace ds = platform::desktop_session;
  struct Case {
    const char* what;
    ds::Probe probe;
    bool listed;
    bool portal_card;
    const char* double_tap;  // the double tap's state, none where no kind is listed
  };
  const Case cases[] = {
      {"X11", probe_of(ds::Kind::x11, ds::Family::gnome, {}), false, false, nullptr},
      {"sway without a shortcuts portal", probe_of(ds::Kind::wayland, ds::Family::wlroots, {}), true, true,
       "Not on this desktop"},
      {"KWin with its shortcuts portal",
       probe_of(ds::Kind::wayland, ds::Family::kde, {{"org.freedesktop.portal.GlobalShortcuts", 1}}), true, false,
       "Works once you allow it"},
  };
  for (const auto& c : cases) {
    auto state = attached();
    desktop::RuntimeStatus status;
    status.own_shortcuts = desktop::own_shortcuts_work(c.probe);
    status.portal_present = desktop::shortcuts_portal_offered(c.probe);
    status.capabilities = desktop::capabilities_of(c.probe);
    status.wayland = c.probe.session.kind == ds::Kind::wayland;
    state.runtime_status = status;
    state.account.kind = AccountView::Kind::signed_in;
    show(std::move(state), Pane::dictation);
    EXPECT_EQ(shows("no-portal"), c.portal_card) << c.what;
    EXPECT_EQ(shows("kind-hold"), c.double_tap != nullptr) << c.what;
    if (c.double_tap) {
      EXPECT_EQ(text("state", "/kind-double-tap/"), c.double_tap) << c.what;
      EXPECT_EQ(text("state", "/kind-mouse-button/"), "Not on this desktop") << c.what;
      EXPECT_TRUE(text("description", "/kind-mouse-button/").value_or("").starts_with("Wayland gives no application"))
          << c.what;
    }
    EXPECT_EQ(shows("desktop-capabilities"), c.listed) << c.what;
    if (!c.listed) continue;
    EXPECT_EQ(text("header", "/desktop-capabilities/"), "On this desktop") << c.what;
    for (const auto& capability : status.capabilities) {
      const std::string row = "/" + std::string(desktop::capability_word(capability.name)) + "/";
      // Capture is the Screen recording page's.
      if (capability.name == desktop::CapabilityName::capture) {
        EXPECT_FALSE(text("state", row)) << c.what;
        continue;
      }
      EXPECT_EQ(text("state", row), desktop::state_title(capability.state)) << c.what << row;
      EXPECT_EQ(text("description", row), capability.reason) << c.what << row;
    }
  }
}

// The shortcut field holds what the user presses. On a desktop whose portal binds the keys that
// is the trigger the desktop granted, whatever chord Tavrin asked for; a refusal or a key the
// desktop keeps to itself is said in its place, and a press opens the desktop's own dialog where
// it has one. On X11, and before the portal answered, it is the saved chord.
TEST_F(SettingsPages, TheShortcutFieldShowsTheKeysThatWorkOnThisDesktop) {
  using Portal = std::optional<std::vector<desktop::PortalShortcut>>;
  struct Case {
    const char* what;
    bool portal;
    Portal list;
    bool dialog;
    const char* face;         // the field's texts
    const char* line;         // the same in one line, as its accessible name says it
    const char* status;       // what a press does, as the field's accessible text says
    const char* description;  // the row's line under its title
    bool refusal;
    const char* hint;  // the listener's line on how to dictate
  };
  const desktop::PortalShortcut paste{"paste-last", "Paste", "Ctrl+P", false};
  const Case cases[] = {
      {"X11", false, std::nullopt, false, "Alt", "Alt", "Change shortcut", nullptr, false, "Hold Alt to dictate"},
      {"a portal that has not answered", true, std::nullopt, true, "Alt", "Alt", "Change shortcut", nullptr, false,
       "Hold Alt to dictate"},
      {"a portal list without the dictation shortcut", true, Portal({paste}), true, "Alt", "Alt", "Change shortcut",
       nullptr, false, "Hold Alt to dictate"},
      {"granted, with the desktop's dialog", true, Portal({{"dictation", "Dictation", "Meta+F9", false}, paste}), true,
       "Meta F9", "Meta+F9", "Change in your desktop's settings", "Your desktop granted Meta+F9", false,
       "Hold Meta+F9 to dictate"},
      {"granted, changed by Tavrin's recorder", true, Portal({{"dictation", "Dictation", "Ctrl++", false}}), false,
       "Ctrl +", "Ctrl++", "Change shortcut", "Your desktop granted Ctrl++", false, "Hold Ctrl++ to dictate"},
      {"refused", true, Portal({{"dictation", "Dictation", std::nullopt, false}}), true, "Not granted", "Not granted",
       "Change in your desktop's settings", "Your desktop did not grant this shortcut", true,
       "Your desktop did not grant the dictation shortcut."},
      {"kept by the desktop", true, Portal({{"dictation", "Dictation", std::nullopt, true}}), true,
       "Set by your desktop", "Set by your desktop", "Change in your desktop's settings",
       "Your desktop assigns this key itself, so Tavrin can't confirm it", false, "Use your desktop's shortcuts to dictate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto state = attached();
    state.saved.dictation_hotkey = {{.option = app_settings::hotkeys::ModifierSide::either}, std::nullopt};
    state.saved.shortcut_mode = app_settings::ShortcutMode::hold;
    state.edit = state.saved;
    state.account.kind = AccountView::Kind::signed_in;
    desktop::RuntimeStatus status;
    status.state = "Enabled";
    status.listening = true;
    status.own_shortcuts = !c.portal;
    status.wayland = c.portal;
    status.portal_present = c.portal;
    status.portal_shortcuts = c.list;
    status.portal_dialog = c.dialog;
    state.runtime_status = status;
    EXPECT_EQ(general::shortcut_field_status(state, 0), c.status);
    EXPECT_EQ(general::shortcut_field_name(state, 0, "Shortcut"), std::string("Shortcut: ") + c.line);
    show(std::move(state), Pane::dictation);
    EXPECT_EQ(text("dictation-hotkey"), c.face);
    EXPECT_EQ(text("description", "/dictation-shortcut/"), c.description ? std::optional<std::string>(c.description)
                                                                          : std::nullopt);
    EXPECT_EQ(shows("refused"), c.refusal);
    EXPECT_TRUE(text("hint", "/listening/").value_or("").ends_with(c.hint)) << text("hint", "/listening/").value_or("");
    EXPECT_EQ(harness_->state().saved.dictation_hotkey.modifiers.option, app_settings::hotkeys::ModifierSide::either)
        << "the saved chord stays for an X11 session";
  }
}

// A query that hid every section goes with the field's Clear button, or with Escape in the field,
// and the sections come back.
TEST_F(SettingsPages, TheSearchClearsByItsButtonAndByEscape) {
  for (const bool by_escape : {false, true}) {
    SCOPED_TRACE(by_escape ? "Escape" : "the Clear button");
    auto state = attached();
    search(state, "qqq");
    show(std::move(state), Pane::dictation);
    ASSERT_TRUE(shows("settings-empty"));
    if (by_escape) {
      harness_->click("settings-search");
      harness_->advance(1.0 / 60);
      auto escape = std::make_shared<kivra::edit::keys::KeyEvent>();
      escape->value.kind = kivra::edit::keys::Key::Kind::escape;
      kivra::input::InputEvent key;
      key.kind = kivra::input::InputEvent::Kind::key_down;
      key.key = std::move(escape);
      harness_->apply(key);
    } else {
      harness_->click("action");
    }
    for (int f = 0; f < 4; ++f) harness_->advance(1.0 / 60);
    EXPECT_EQ(harness_->state().settings_search, "");
    EXPECT_EQ(harness_->state().settings_search_edit.text(), "");
    EXPECT_FALSE(shows("settings-empty"));
    EXPECT_TRUE(shows("dictation-shortcut"));
    EXPECT_FALSE(shows("action")) << "an empty field has no Clear button";
  }
}

TEST_F(SettingsPages, TheSearchFiltersBothPages) {
  struct Case {
    std::string name;
    Pane pane;
    std::string query;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  const std::vector<Case> cases = {
      {"a title in another case", Pane::dictation, "SHORTCUT", {"dictation-shortcut", "settings-search"},
       {"settings-empty", "advanced-toggle"}},
      {"nothing matches", Pane::dictation, "qqq", {"settings-search", "settings-empty"},
       {"listening", "basics", "advanced", "advanced-toggle", "dictation-shortcut"}},
      {"blanks filter nothing", Pane::dictation, "   ", {"listening", "basics", "advanced-toggle"}, {"settings-empty"}},
      {"advanced rows with the fold closed", Pane::dictation, "terminal", {"terminal-paste", "advanced"},
       {"advanced-toggle", "settings-empty", "basics"}},
      {"a description matches", Pane::dictation, "instantly", {"microphone-mode"}, {"dictation-shortcut"}},
      {"nothing matches on General", Pane::general, "qqq", {"settings-search", "settings-empty"},
       {"general-basics", "application"}},
      {"blanks on General", Pane::general, "   ", {"general-basics", "application"}, {"settings-empty"}},
      // A setting of the other page is found from this one, under that page's name.
      {"a General row from Dictation", Pane::dictation, "interface", {"found-general", "interface-language", "other-page-title"},
       {"settings-empty", "basics"}},
      {"a Dictation row from General", Pane::general, "terminal", {"found-dictation", "terminal-paste"},
       {"settings-empty", "application"}},
  };
  for (const auto& c : cases) {
    auto state = attached();
    search(state, c.query);
    show(std::move(state), c.pane);
    for (const auto& key : c.shown) EXPECT_TRUE(shows(key)) << c.name << ": " << key;
    for (const auto& key : c.hidden) EXPECT_FALSE(shows(key)) << c.name << ": " << key;
    if (c.query == "qqq") {
      EXPECT_EQ(text("title", "/settings-empty/"), "No settings match") << c.name;
    }
  }
}

// Labs › Settings search off: neither page shows the field, and a query left from before filters
// nothing.
TEST_F(SettingsPages, WithoutItsLabsSwitchThereIsNoSearch) {
  support::write_file(data_ / "settings.json", R"({"ui_language": "en"})");
  for (const auto pane : {Pane::dictation, Pane::general}) {
    auto state = attached();
    search(state, "qqq");
    show(std::move(state), pane);
    EXPECT_FALSE(shows("settings-search"));
    EXPECT_FALSE(shows("settings-empty"));
    EXPECT_TRUE(shows(pane == Pane::dictation ? "basics" : "general-basics"));
    EXPECT_TRUE(shows(pane == Pane::dictation ? "advanced-toggle" : "application"));
  }
}

TEST_F(SettingsPages, ThePastePermissionExplainsItself) {
  const std::string keystroke = "Tavrin only sends the paste keystroke. It never sees your screen.";
  const std::vector<std::pair<std::uint8_t, std::optional<std::string>>> cases = {
      {3, "Without it, Tavrin copies your words and you press Ctrl+V."}, {0, keystroke}, {1, keystroke}, {2, std::nullopt}};
  for (const auto& [permission, description] : cases) {
    auto state = attached();
    state.paste_permission = permission;
    show(std::move(state), Pane::dictation);
    EXPECT_EQ(text("description", "/permission-paste/"), description) << int(permission);
  }
}

TEST_F(SettingsPages, TheListenerStatusFollowsTheLinkTheAccountAndThePortal) {
  const auto& kit = context().theme;
  {
    auto state = DesktopWindowState::make(app_settings::AppSettings{}, DesktopLink::unavailable());
    auto [search_text, section] = listener_status(state, context());
    EXPECT_EQ(find(section, "status")->text_part->text, "Connecting\u2026");
    EXPECT_NE(find(section, "toggle-listening"), nullptr);
    EXPECT_NE(search_text.find("Enable"), std::string::npos);
    EXPECT_EQ(find(section, "error"), nullptr);
  }
  {
    // A running app that cannot be reached: the update step's text.
    auto state = attached();
    state.runtime_text = "Tavrin's runtime is not running";
    state.error_text.reset();
    show(std::move(state), Pane::dictation);
    EXPECT_EQ(text("status", "/listening/"), "Service disconnected");
    EXPECT_EQ(text("error", "/listening/"), "Tavrin's runtime is not running");
    EXPECT_EQ(text("toggle-listening"), "Enable");
  }
  {
    // Not signed in while listening: the sign-in sentence in the error colour, a grey dot.
    auto state = attached();
    desktop::RuntimeStatus status;
    status.state = "Enabled";
    status.listening = true;
    state.runtime_status = status;
    state.account.kind = AccountView::Kind::signed_out;
    auto [search_text, section] = listener_status(state, context());
    EXPECT_EQ(find(section, "hint")->text_part->text, "Tavrin can't dictate until you sign in");
    EXPECT_EQ(text_colour(section, "hint"), kit.danger.fg);
    EXPECT_EQ(find(section, "dot")->visual.fill, kit.text_weak);
    EXPECT_EQ(find(section, "toggle-listening") != nullptr, true);
  }
  {
    // A portal list without "dictation": the hint names the saved shortcut.
    auto state = attached();
    desktop::RuntimeStatus status;
    status.state = "Enabled";
    status.listening = true;
    status.portal_present = true;
    status.portal_shortcuts = std::vector<desktop::PortalShortcut>{{"paste-last", "Paste", "Ctrl+P", false}};
    state.runtime_status = status;
    state.account.kind = AccountView::Kind::signed_in;
    using app_settings::hotkeys::ModifierSide;
    state.saved.dictation_hotkey = {{.option = ModifierSide::left, .shift = ModifierSide::left}, std::nullopt};
    const std::string shortcut = general::shortcut_text(state.saved.dictation_hotkey);
    ASSERT_NE(shortcut.find('+'), std::string::npos) << "the saved chord's keys joined by \"+\": " << shortcut;
    auto [search_text, section] = listener_status(state, context());
    EXPECT_EQ(find(section, "hint")->text_part->text, "Ready anywhere \u00b7 Hold " + shortcut + " to dictate");
    EXPECT_EQ(find(section, "dot")->visual.fill, kit.success.icon);
    EXPECT_EQ(find(section, "failure"), nullptr);
    // The event log says the newest dictation failed: the row says why, in the error colour.
    state.activity.summary.dictation_failure = "Couldn't reach 127.0.0.1: the connection failed";
    auto [failed_text, failed] = listener_status(state, context());
    ASSERT_NE(find(failed, "failure"), nullptr);
    EXPECT_EQ(find(failed, "failure")->text_part->text, "Last dictation failed: Couldn't reach 127.0.0.1: the connection failed");
    EXPECT_EQ(text_colour(failed, "failure"), kit.danger.fg);
  }
}

TEST_F(SettingsPages, SettingsThatAreNoJsonShowTheirErrorOnBothPages) {
  // The defaults the window falls back on speak the machine's language.
  const std::vector<std::pair<std::string, std::string>> cases = {{"{not json", "line 1 column 2"},
                                                                  {"[1, 2]", "settings must be a JSON object"}};
  for (const auto& [bytes, reason] : cases) {
    support::write_file(data_ / "settings.json", bytes);
    show(attached(), Pane::general);
    const auto error = text("error", "/save-error/");
    ASSERT_TRUE(error) << bytes;
    EXPECT_TRUE(error->find("settings.json") != std::string::npos && error->ends_with(reason)) << *error;
    EXPECT_EQ(text("error-title", "/save-error/"), desktop::i18n::translate("Tavrin could not apply this change."));
    show(attached(), Pane::dictation);
    EXPECT_EQ(text("error", "/listening/"), error) << bytes;
    EXPECT_EQ(support::read_file(data_ / "settings.json"), bytes) << "opening the window rewrites nothing";
  }
  support::write_file(data_ / "settings.json", R"({"ui_language": "en"})");
  show(attached(), Pane::general);
  EXPECT_FALSE(shows("save-error"));
}

// A row that is itself a switch reaches a screen reader as one switch: the row, with its state
// and its press. The switch drawn inside it is no second switch of the same name without a press.
TEST_F(SettingsPages, EverySwitchReachesAScreenReaderOnceWithItsStateAndPress) {
  struct Case {
    Pane pane;
    bool meetings_settings;
    std::string named;  // one switch the page shows
  };
  support::write_file(data_ / "settings.json", R"({"ui_language": "en", "meetings": {"enabled": true}})");
  for (const auto& c : std::vector<Case>{{Pane::dictation, false, "Turn off the mic when not dictating"},
                                         {Pane::general, false, ""},
                                         {Pane::annotate, false, ""},
                                         {Pane::meetings, true, "Live transcript"},
                                         {Pane::hud_lab, false, ""}}) {
    auto state = attached();
    state.expanded_folds = {0, 1};  // the Advanced rows too
    state.meetings_view = c.meetings_settings;
    show(std::move(state), c.pane);
    auto& runtime = harness_->runtime();
    runtime.activate_accessibility("main");
    const auto tree = runtime.full_accessibility_tree();
    std::vector<std::string> names;
    for (const auto& [id, node] : tree.nodes) {
      if (node.role != kivra::a11y::Role::Switch) continue;
      const std::string name = node.label.value_or("");
      EXPECT_EQ(std::ranges::count(names, name), 0) << name << " twice";
      names.push_back(name);
      EXPECT_TRUE(node.offers(kivra::a11y::Action::Click) || node.disabled) << name;
      EXPECT_TRUE(node.toggled.has_value()) << name;
    }
    EXPECT_FALSE(names.empty()) << static_cast<int>(c.pane);
    if (!c.named.empty()) EXPECT_NE(std::ranges::find(names, c.named), names.end()) << testing::PrintToString(names);
  }
}

// The Shortcut mode row names how the shortcut works now, and opens the explainer where the
// four ways are chosen.
TEST_F(SettingsPages, TheShortcutModeRowNamesTheModeAndOpensTheExplainer) {
  auto state = attached();
  auto settings = state.saved;
  settings.shortcut_mode = app_settings::ShortcutMode::toggle;
  ASSERT_TRUE(state.save_settings(settings));
  show(std::move(state), Pane::dictation);
  EXPECT_EQ(text("shortcut-mode-control"), desktop::i18n::translate("Tap"));
  EXPECT_FALSE(harness_->state().explainer_shown);
  harness_->click("shortcut-mode-control");
  harness_->advance(1.0 / 60);
  EXPECT_TRUE(harness_->state().explainer_shown);
  EXPECT_TRUE(shows("shortcut-mode-modal"));
}

TEST_F(SettingsPages, TheMicrophonePickerStartsAListingAndOffersTheListedDevices) {
  auto state = attached();
  state.microphone_list.devices = {"Desk Mic", "USB Mic"};
  state.microphone_list.default_name = "Desk Mic";
  state.microphone_list.lid_off_builtin = "Desk Mic";
  show(std::move(state), Pane::general);
  harness_->click("microphone-control-trigger");
  harness_->advance(1.0 / 60);
  EXPECT_TRUE(harness_->state().microphone_job.has_value()) << "opening the picker lists the microphones";
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < 4; ++i) {
    if (auto label = text("option" + std::to_string(i), "microphone")) labels.push_back(*label);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"System default", "Desk Mic", "USB Mic"}));
  // Each option's detail line is its description: the default device under "System default",
  // the note under the lid microphone, none under the others.
  const El root = view(harness_->state());
  std::vector<std::optional<std::string>> notes;
  for (const char* key : {"option0", "option1", "option2"}) {
    const El* option = find(root, key);
    ASSERT_NE(option, nullptr) << key;
    auto a11y = option->a11y;
    notes.push_back(a11y.more().description);
  }
  EXPECT_EQ(notes, (std::vector<std::optional<std::string>>{"Desk Mic", "off while the lid is closed", std::nullopt}));

  // The current choice is marked, though the trigger reads more than its name: the system
  // default while nothing is configured, else the configured device.
  for (const auto& [configured, marked] : {std::pair<std::optional<std::string>, const char*>{std::nullopt, "option0"},
                                           std::pair<std::optional<std::string>, const char*>{"USB Mic", "option2"}}) {
    harness_->state().edit.microphone = configured;
    MicrophoneStatus status;
    status.devices = {"Desk Mic", "USB Mic"};
    status.default_name = "Desk Mic";
    harness_->state().microphones = status;  // the trigger reads "Desk Mic (system default)"
    const El menu = view(harness_->state());
    for (const char* key : {"option0", "option1", "option2"}) {
      const El* option = find(menu, key);
      ASSERT_NE(option, nullptr) << key;
      EXPECT_EQ(option->focus_part && option->focus_part->selected, std::string_view(key) == marked)
          << key << " with " << configured.value_or("the system default");
    }
  }
}

// A failed listing says why only in the open menu, at its foot and in the error tone, so that the
// rows below keep their places; the row's own line explains nothing then.
TEST_F(SettingsPages, AListingFailureShowsInTheMenuOnlyWhileItIsOpen) {
  std::optional<float> closed_row;
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "menu open" : "menu closed");
    auto state = attached();
    state.microphone_list.error = "Connection refused";
    MicrophoneStatus status;
    status.listing_failure = "Connection refused";
    status.default_name = "Desk Mic";
    status.virtual_default = true;
    state.microphones = status;
    if (open) state.open_popup = OpenLayer(0);
    show(std::move(state), Pane::general);
    EXPECT_EQ(text("devices-error", "/microphone-control-content/"),
              open ? std::optional<std::string>("Connection refused") : std::nullopt);
    EXPECT_FALSE(text("description", "/microphone/")) << "no explanation line";
    // The row after the microphone's stays where it was with the menu closed.
    std::optional<float> next;
    for (const auto& e : keyed_elements(harness_->runtime())) {
      if (e.key == "avoid-bluetooth-microphone") next = e.y;
    }
    ASSERT_TRUE(next.has_value());
    if (!open) closed_row = next;
    if (open) {
      EXPECT_EQ(next, closed_row);
      const El root = view(harness_->state());
      const El* why = find(root, "devices-error");
      ASSERT_NE(why, nullptr);
      EXPECT_EQ(text_colour(*why, "copy"), context().theme.danger.fg);
    }
  }
}

TEST(PermissionControl, EveryStatusKeepsTheKey) {
  const auto built = [](std::uint8_t status, bool system) {
    return first_run::permission_control(context(), "control", status, system, nullptr);
  };
  const auto label_of = [](const El& e) -> std::string {
    std::string out;
    const auto walk = [&](const auto& self, const El& at) -> void {
      if (at.text_part) out += at.text_part->text;
      for (const auto& kid : at.kids) self(self, kid);
    };
    walk(walk, e);
    return out;
  };
  EXPECT_EQ(label_of(built(4, false)), "Open Settings");
  EXPECT_EQ(label_of(built(4, true)), "Open System Settings");
  EXPECT_EQ(label_of(built(0, false)), "Allowed");
  EXPECT_EQ(label_of(built(3, false)), "Still grey? Fix it");
  EXPECT_EQ(label_of(built(5, false)), "Needs a restart");
  for (std::uint8_t status : {0, 4, 5, 6, 7, 9}) EXPECT_EQ(built(status, false).key_text, "control") << int(status);
  // The asking forms key their row after the button they carry.
  for (std::uint8_t status : {1, 2, 3}) {
    const El row = built(status, false);
    EXPECT_EQ(row.key_text, "control-control") << int(status);
    EXPECT_EQ(row.kids.back().key_text, "control") << int(status);
  }
  EXPECT_TRUE(built(6, false).kids.empty());
  EXPECT_FALSE(built(6, false).text_part);
}

}  // namespace
}  // namespace tavrin::kivra_ui::settings_pages_test
