// The main window's sidebar on the headless harness, over the running app's window state on a
// scratch folder with the scripted hosts: the navigation and its selection, the account card in
// its four states and the sign-in's language, the updater's statuses, the version footer and the
// release-notes link, which only an https address passes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "desktop/open_path.hpp"
#include "support/cloud_standin.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "tavrin/account/account.hpp"
#include "kivra/edit/keys.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/window/element_listing.hpp"
#include "kivra_ui/general/account.hpp"
#include "kivra_ui/main_view.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"
#include "kivra_ui/window/sidebar.hpp"

namespace tavrin::kivra_ui {
namespace {

using Kind = host::ShellRequest::Kind;
using kivra::el::El;

kivra::el::El view(DesktopWindowState& state) {
  return main_window_view(ViewContext{kivra_theme_rozodedu::kit(false), 1.0F}, state);
}

class Sidebar : public ScratchWindowTest {
 protected:
  // The texts are checked in English, whatever the machine's language.
  void SetUp() override { support::write_file(data_ / "settings.json", R"({"ui_language": "en"})"); }
  // The window over `state`, one frame built.
  kivra::testing::Harness<DesktopWindowState>& show(DesktopWindowState state) {
    harness_.emplace(std::move(state), view, 980, 760);
    frame();
    return *harness_;
  }
  void frame() { harness_->advance(1.0 / 60); }
  std::vector<control::developer::response::Element> listed() { return keyed_elements(harness_->runtime()); }
  // The keys listed directly under "nav", in their order.
  std::vector<std::string> nav_keys() {
    std::vector<std::string> keys;
    for (const auto& e : listed()) {
      if (e.key_path.ends_with("/nav/" + e.key)) keys.push_back(e.key);
    }
    return keys;
  }
  std::optional<std::string> text(std::string_view key) {
    for (const auto& e : listed()) {
      if (e.key == key) return e.text;
    }
    return std::nullopt;
  }
  bool shows(std::string_view key) { return text(key).has_value(); }
  std::vector<std::string> selected_rows() {
    std::vector<std::string> keys;
    const El built = view(harness_->state());
    const auto walk = [&](const auto& self, const El& e) -> void {
      if (e.key_text && e.key_text->starts_with("nav-") && e.focus_part && e.focus_part->selected) keys.push_back(*e.key_text);
      for (const auto& kid : e.kids) self(self, kid);
    };
    walk(walk, built);
    return keys;
  }

  std::optional<kivra::testing::Harness<DesktopWindowState>> harness_;
};

TEST_F(Sidebar, TheNavigationListsThePanesOfferedAndSelectsOne) {
  auto state = attached();
  state.saved.meetings.enabled = false;
  state.edit.meetings.enabled = false;
  state.meetings_shown = false;
  state.labs_available = true;
  state.section = 4;
  show(std::move(state));
  EXPECT_EQ(nav_keys(), (std::vector<std::string>{"nav-dictation", "nav-annotate", "nav-history", "nav-labs", "spacer",
                                                  "nav-general", "nav-guide"}));
  EXPECT_EQ(selected_rows(), std::vector<std::string>{"nav-general"});
  EXPECT_FALSE(shows("sidebar-account")) << "the general pane has its own account row";
  EXPECT_EQ(text("pane-title"), "General settings");

  // Labs opens over the pane: only its entry is selected, and the card is back.
  harness_->click("nav-labs");
  frame();
  EXPECT_TRUE(harness_->state().force_section_switch);
  EXPECT_EQ(selected_rows(), std::vector<std::string>{"nav-labs"});
  EXPECT_TRUE(shows("sidebar-account"));

  harness_->click("nav-history");
  frame();
  EXPECT_EQ(harness_->state().section, static_cast<std::uint8_t>(Pane::history));
  EXPECT_FALSE(harness_->state().force_section_switch);
  EXPECT_EQ(selected_rows(), std::vector<std::string>{"nav-history"});
  EXPECT_EQ(text("pane-title"), "Dictation history");

  // Started without `--labs`, the navigation has no Labs entry.
  auto without = attached();
  without.labs_available = false;
  show(std::move(without));
  const auto keys = nav_keys();
  EXPECT_EQ(std::ranges::find(keys, "nav-labs"), keys.end());
  EXPECT_NE(std::ranges::find(keys, "nav-general"), keys.end());
}

// Control with a number selects the sidebar's section of that number, counted as the guide's tip
// counts them; other chords, a number past the last section and the first run take nothing.
TEST_F(Sidebar, ControlAndANumberSelectThatSection) {
  const auto control = [](char digit, bool shift = false) {
    kivra::edit::keys::KeyEvent key;
    key.key = std::string(1, digit);
    key.value.kind = kivra::edit::keys::Key::Kind::command;
    key.value.character = static_cast<char32_t>(digit);
    key.command = key.primary = true;
    key.shift = shift;
    return key;
  };
  struct Row {
    const char* what;
    bool meetings;
    kivra::edit::keys::KeyEvent key;
    bool taken;
    Pane pane;  // the section after the key
  };
  kivra::edit::keys::KeyEvent plain;
  plain.key = plain.value.text = "2";
  const Row rows[] = {
      {"1 is Dictation", true, control('1'), true, Pane::dictation},
      {"2 is Meetings when offered", true, control('2'), true, Pane::meetings},
      {"2 is Screen recording without meetings", false, control('2'), true, Pane::annotate},
      {"6 is the User guide", true, control('6'), true, Pane::guide},
      {"5 is the User guide without meetings", false, control('5'), true, Pane::guide},
      {"6 is past the last section without meetings", false, control('6'), false, Pane::general},
      {"Shift changes nothing", true, control('1', true), false, Pane::general},
      {"a plain number is typing", true, plain, false, Pane::general},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto state = attached();
    state.saved.meetings.enabled = state.edit.meetings.enabled = state.meetings_shown = row.meetings;
    state.section = static_cast<std::uint8_t>(Pane::general);
    show(std::move(state));
    bool taken = false;
    harness_->with_tx([&](DesktopWindowState& s, kivra::el::tx::Tx& tx) { taken = section_shortcut(s, row.key, tx); });
    EXPECT_EQ(taken, row.taken);
    EXPECT_EQ(harness_->state().section, static_cast<std::uint8_t>(row.pane));
    EXPECT_EQ(sidebar_panes(harness_->state()).size(), row.meetings ? 6U : 5U);
  }
  // While the first run covers the panes the numbers are left alone.
  auto state = attached();
  state.first_run.emplace();
  show(std::move(state));
  bool taken = true;
  harness_->with_tx([&](DesktopWindowState& s, kivra::el::tx::Tx& tx) { taken = section_shortcut(s, control('1'), tx); });
  EXPECT_FALSE(taken);
}

// A click in the navigation shows the new pane whole in the first frame that shows it: the title
// keeps the width of its words in every pane (it stretched across a header without actions
// before, and its box swung by hundreds of points on a switch), and the Meetings header has the
// form that fits the window at once rather than its wide form for one frame.
TEST_F(Sidebar, AClickShowsTheNewPaneWholeInItsFirstFrame) {
  support::write_file(data_ / "settings.json", R"({"ui_language": "en", "meetings": {"enabled": true}})");
  show(attached());
  const auto box = [&](std::string_view tail) -> std::optional<control::developer::response::Element> {
    for (const auto& e : listed()) {
      if (e.key_path.ends_with(tail)) return e;
    }
    return std::nullopt;
  };
  ASSERT_EQ(text("pane-title"), "Dictation");
  EXPECT_LT(box("/pane-title")->width, 120) << "as wide as its words";
  harness_->click("nav-meetings");
  for (int f = 0; f < 4 && text("pane-title") != "Meetings"; ++f) frame();
  ASSERT_EQ(text("pane-title"), "Meetings");
  EXPECT_LT(box("/pane-title")->width, 120);
  ASSERT_TRUE(box("/start-in-person")) << "the in-person button";
  EXPECT_FALSE(box("/start-in-person/label")) << "narrow at 980 points: the icon alone, from the first frame";
  frame();
  EXPECT_FALSE(box("/start-in-person/label"));
}

// The pages whose scroll areas share their key are elements of their own: the guide entered from
// the General page has its own height in its first frame, where it used to be the General page's
// scroll area, gliding from that page's height to its own over a quarter second.
TEST_F(Sidebar, APageEnteredHasItsOwnHeightInItsFirstFrame) {
  auto state = attached();
  state.section = static_cast<std::uint8_t>(Pane::general);
  show(std::move(state));
  const auto inset = [&]() -> std::optional<control::developer::response::Element> {
    for (const auto& e : listed()) {
      if (e.key_path.ends_with("/scroll-area/scroll/inset")) return e;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(inset());
  const float general = inset()->height;
  harness_->click("nav-guide");
  for (int f = 0; f < 4 && text("pane-title") != "User guide"; ++f) frame();
  ASSERT_EQ(text("pane-title"), "User guide");
  const float first = inset()->height;
  for (int f = 0; f < 60; ++f) frame();
  EXPECT_GT(std::abs(inset()->height - general), 100) << "the guide is of another height";
  EXPECT_EQ(first, inset()->height) << "from its first frame";
}

TEST_F(Sidebar, TheAccountCardFollowsTheSignIn) {
  using AK = AccountView::Kind;
  struct Case {
    AK kind;
    const char* message;
    std::optional<std::string> copy;  // none: no card
    const char* button;
    const char* label;
  } cases[] = {
      {AK::signed_out, "", "Sign in to your Tavrin account to start dictating", "sidebar-sign-in", "Sign in"},
      {AK::signing_in, "", "Finish signing in in your browser", "sidebar-cancel-sign-in", "Cancel"},
      {AK::failed, "boom", "Couldn't sign in: boom", "sidebar-sign-in", "Try again"},
      {AK::signed_in, "", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.copy.value_or("signed in"));
    auto state = attached();
    state.account.kind = c.kind;
    state.account.message = c.message;
    state.account.email = "user@example.com";
    show(std::move(state));
    if (!c.copy) {
      EXPECT_FALSE(shows("sidebar-account"));
      continue;
    }
    EXPECT_EQ(text("copy"), c.copy);
    EXPECT_EQ(text(c.button), c.label);
  }
}

TEST_F(Sidebar, SignInAsksTheAppWithALanguageTheModelTakesAndCancelSetsTheFlag) {
  for (const auto& [language, sent] : {std::pair{"et", "et"}, {"xx", "en"}, {"auto", "auto"}}) {
    SCOPED_TRACE(language);
    auto state = attached();
    state.edit.transcription.language = language;
    show(std::move(state));
    hosts_.main->log.clear();
    harness_->click("sidebar-sign-in");
    frame();
    ASSERT_EQ(hosts_.main->count(Kind::start_browser_sign_in), 1U);
    EXPECT_EQ(hosts_.main->log.back().text, sent);
  }
}

TEST_F(Sidebar, TheUpdatersStatusesTellTheirLineAndControl) {
  struct Case {
    UpdateStatus status;
    bool asked;
    std::optional<std::string> line;
    std::optional<std::string> control;
  } cases[] = {
      {UpdateStatus::idle, false, std::nullopt, std::nullopt},
      {UpdateStatus::managed, false, "Managed by your organization", std::nullopt},
      {UpdateStatus::checking, false, "Check for updates", std::nullopt},
      {UpdateStatus::checking, true, "Checking for updates…", std::nullopt},
      {UpdateStatus::up_to_date, false, "Check for updates", std::nullopt},
      {UpdateStatus::up_to_date, true, "Tavrin is up to date", std::nullopt},
      {UpdateStatus::check_failed, false, "Check for updates", std::nullopt},
      {UpdateStatus::check_failed, true, "Couldn't check for updates", std::nullopt},
      {UpdateStatus::downloading, false, "Downloading update", std::nullopt},
      {UpdateStatus::available, false, std::nullopt, "Download update"},
      {UpdateStatus::ready, false, std::nullopt, "Restart to update"},
      {UpdateStatus::switch_offered, false, std::nullopt, "Switch to beta 1.2"},
      {UpdateStatus::not_updatable, false, "Local build · updates off", std::nullopt},
      {UpdateStatus::package_managed, false, "Updated by your package manager", std::nullopt},
      {UpdateStatus::none, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status) * 10 + c.asked);
    auto state = attached();
    state.update_view = UpdateView{c.status, "beta", "1.2"};
    state.check_requested = c.asked;
    state.build_kind = 1;
    show(std::move(state));
    EXPECT_EQ(text("update-status"), c.line);
    EXPECT_EQ(text("sidebar-update"), c.control);
  }
  {
    auto state = attached();
    state.update_view = UpdateView{UpdateStatus::downloading};
    state.update_view->percent = 40;
    show(std::move(state));
    EXPECT_EQ(text("update-status"), "Downloading update · 40%");
  }

  // "Stable" and "Dev" are named; a command shows itself and offers no check.
  for (const auto& [channel, label] : {std::pair{"stable", "Switch to Stable 2.0"}, {"dev", "Switch to Dev 2.0"}}) {
    auto state = attached();
    state.update_view = UpdateView{UpdateStatus::switch_offered, channel, "2.0"};
    show(std::move(state));
    EXPECT_EQ(text("sidebar-update"), label);
  }
  auto command = attached();
  command.update_view = UpdateView{UpdateStatus::command, "", "", "brew upgrade tavrin"};
  show(std::move(command));
  EXPECT_EQ(text("update-command"), "brew upgrade tavrin");
  EXPECT_FALSE(shows("update-status"));

  // A check from the status line says so and asks the updater.
  auto done = attached();
  done.update_view = UpdateView{UpdateStatus::up_to_date};
  show(std::move(done));
  harness_->click("update-status");
  frame();
  EXPECT_TRUE(harness_->state().check_requested);
  EXPECT_EQ(hosts_.main->count(Kind::updater), 1U);
  EXPECT_EQ(text("update-status"), "Tavrin is up to date");
}

TEST_F(Sidebar, TheFooterShowsTheBuildAndTheFirstThreeNotes) {
  auto local = attached();
  local.build_kind = 1;
  local.update_view = UpdateView{UpdateStatus::ready};
  local.update_view->notes = std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"};
  show(std::move(local));
  EXPECT_EQ(text("version-row"), "Version 1.0.4 Local");
  std::vector<std::string> items;
  for (const auto& e : listed()) {
    if (e.key.starts_with("item")) items.push_back(e.key + "=" + e.text);
  }
  EXPECT_EQ(items, (std::vector<std::string>{"item0=· a", "item1=· b", "item2=· c"}));

  show(attached());
  EXPECT_FALSE(shows("version-row"));
  EXPECT_FALSE(shows("build-badge"));
  EXPECT_EQ(text("version"), "Version 1.0.4");
}

TEST_F(Sidebar, OnlyAnHttpsAddressOfTheNotesReachesTheOpener) {
  std::vector<std::string> opened;
  const desktop::ScopedOpener opener([&](std::string_view target) -> base::Result<void> {
    opened.emplace_back(target);
    return {};
  });
  struct Case {
    const char* link;
    std::optional<std::string> error;
  } cases[] = {
      {"https://example.org/notes", std::nullopt},
      {"file:///etc/passwd", "open failed for file:///etc/passwd: not a web address"},
      {"/usr/bin/xterm", "open failed for /usr/bin/xterm: not a web address"},
      {"tavrin://settings", "open failed for tavrin://settings: not a web address"},
      {"http://example.org/notes", "open failed for http://example.org/notes: not a web address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    opened.clear();
    auto state = attached();
    state.update_view = UpdateView{UpdateStatus::ready};
    state.update_view->notes = std::vector<std::string>{"Faster"};
    state.update_view->notes_link = c.link;
    show(std::move(state));
    harness_->click("whats-new");
    frame();
    EXPECT_EQ(harness_->state().error_text, c.error);
    EXPECT_EQ(opened, c.error ? std::vector<std::string>{} : std::vector<std::string>{c.link});
  }
  // A preview's window opens nothing, not even a web address.
  opened.clear();
  auto preview = DesktopWindowState::preview();
  kivra::el::tx::Tx tx;
  open_release_notes(preview, tx, "https://example.org/notes");
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(preview.error_text, std::nullopt);
}


// "Cancel" on the card ends the browser sign-in under way: the waiting sign-in returns without an
// account and leaves no failure behind.
TEST_F(Sidebar, CancelEndsTheSignInUnderWay) {
  support::CloudStandIn cloud;
  const support::ScopedEnv url("TAVRIN_URL", cloud.url());
  const support::ScopedEnv no_secret_store("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  namespace account = ::tavrin::tavrin::account;
  account::reload_for_tests();
  // The browser is asked and never answers.
  const desktop::ScopedOpener opener([](std::string_view) -> base::Result<void> { return {}; });
  std::promise<bool> signed_in;
  auto outcome = signed_in.get_future();
  std::jthread signing([&] { signed_in.set_value(account::sign_in(nullptr).has_value()); });
  ASSERT_TRUE(support::eventually([] { return std::holds_alternative<account::SigningIn>(account::state()); },
                                  std::chrono::seconds(30)));

  auto state = attached();
  state.account.kind = AccountView::Kind::signing_in;
  show(std::move(state));
  harness_->click("sidebar-cancel-sign-in");
  frame();
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(outcome.get());
  EXPECT_TRUE(std::holds_alternative<account::SignedOut>(account::state()));
  account::reload_for_tests();
}

// The window mirrors the running updater: each of its states as the sidebar's status, the
// administrator's policy over all of them, and no update view at all without an updater.
TEST(SidebarUpdateView, FollowsTheUpdatersState) {
  namespace st = updater::state;
  EXPECT_FALSE(update_view_of(nullptr, false).has_value());
  updater::Updater running("dev");
  struct Case {
    updater::UpdateState state;
    UpdateStatus status;
  };
  const std::vector<Case> cases{
      {st::Current{}, UpdateStatus::up_to_date},       {st::Requested{}, UpdateStatus::checking},
      {st::Checking{}, UpdateStatus::checking},        {st::Downloading{}, UpdateStatus::downloading},
      {st::ReadyToRestart{}, UpdateStatus::ready},     {st::Installed{}, UpdateStatus::ready},
      {st::ManualDownload{"https://tavrin.app/download"}, UpdateStatus::available},
      {st::Failed{"offline"}, UpdateStatus::check_failed},
  };
  for (const auto& c : cases) {
    running.set_state(c.state);
    const auto view = update_view_of(&running, false);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->status, c.status) << c.state.index();
    EXPECT_EQ(update_view_of(&running, true)->status, UpdateStatus::managed);
  }
  // A download shows how much of it has come.
  const support::TempDir temp;
  support::write_file(temp / "partial", std::string(50, 'x'));
  running.set_state(st::Downloading{temp / "partial", 200});
  EXPECT_EQ(update_view_of(&running, false)->percent, 25u);
  running.set_state(st::Downloading{temp / "missing", 200});
  EXPECT_FALSE(update_view_of(&running, false)->percent.has_value());

  running.set_state(st::Offer{"Tavrin 1.2.0", "", "1.2.0"});
  const auto offered = update_view_of(&running, false);
  EXPECT_EQ(offered->status, UpdateStatus::switch_offered);
  EXPECT_EQ(offered->channel, "dev");
  EXPECT_EQ(offered->version, "1.2.0");
}

}  // namespace
}  // namespace tavrin::kivra_ui
