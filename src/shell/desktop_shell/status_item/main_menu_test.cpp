#include "desktop_shell/status_item/main_menu.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/log.hpp"
#include "desktop/i18n.hpp"
#include "kivra/native_menu/x11.hpp"
#include "support/ui_language.hpp"

namespace tavrin::desktop_shell::status_item::main_menu {
namespace {

std::vector<std::string> titles_of(const Menu& menu) {
  std::vector<std::string> titles;
  for (const auto& item : menu.items) titles.push_back(item.action ? item.title : "-");
  return titles;
}

TEST(MainMenu, TheTreeFollowsThePolicyAndTheInterfaceLanguage) {
  support::UiLanguageGuard guard;
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);
  const auto tree = main_menu_tree(false);
  ASSERT_EQ(tree.size(), 4u);
  EXPECT_EQ(tree[0].title, "Tavrin");
  EXPECT_EQ(titles_of(tree[0]), (std::vector<std::string>{"Check for Updates\u2026", "-", "Settings\u2026", "-",
                                                         "Hide Tavrin", "-", "Quit Tavrin"}));
  EXPECT_EQ(tree[0].items[0].key, std::nullopt);
  EXPECT_EQ(tree[0].items[2].key, ",");
  EXPECT_EQ(tree[0].items[4].key, "h");
  EXPECT_EQ(tree[0].items[6].key, "q");
  EXPECT_EQ(tree[0].items[6].action, MenuAction::quit_tavrin);
  EXPECT_EQ(tree[1], (Menu{"File", {MenuItem{"Close Window", "w", MenuAction::close_window}}}));
  EXPECT_EQ(tree[2], (Menu{"View", {MenuItem{"Playground", "D", MenuAction::toggle_playground}}}));
  EXPECT_EQ(tree[3], (Menu{"Window", {MenuItem{"Minimize", "m", MenuAction::minimize_window}}}));

  // Managed updates: the item and its separator are gone.
  EXPECT_EQ(titles_of(main_menu_tree(true)[0]),
            (std::vector<std::string>{"Settings\u2026", "-", "Hide Tavrin", "-", "Quit Tavrin"}));

  // A relabel rebuilds the whole tree in the new language; the app's name and "Playground" stay.
  build_main_menu(false);
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::estonian);
  build_main_menu(false);
  const auto installed = installed_main_menu();
  ASSERT_TRUE(installed);
  EXPECT_EQ((*installed)[0].title, "Tavrin");
  EXPECT_EQ((*installed)[0].items[6].title, "Sulge Tavrin");
  EXPECT_EQ((*installed)[1].title, "Fail");
  EXPECT_EQ((*installed)[2].items[0].title, "Playground");
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::russian);
  EXPECT_EQ(main_menu_tree(false)[3].items[0].title, "Свернуть");
}

struct Recorded {
  int shows = 0;
  int navigations = 0;
  int checks_marked = 0;
  int update_checks = 0;
  int hides = 0;
  int playground_toggles = 0;
  int minimized = 0;
};

struct TargetFixture {
  kivra::app::AppHandle handle = kivra::app::AppHandle::create();
  bool published = true;
  bool playground = false;
  bool regular = true;
  bool key_window = false;
  std::optional<LaunchEvent> launch;
  Recorded seen;

  MenuTarget target() { return MenuTarget(parts_of()); }
  MenuTargetParts parts_of() {
    MenuTargetParts parts;
    parts.app = [this]() -> std::optional<kivra::app::AppHandle> {
      if (!published) return std::nullopt;
      return handle;
    };
    parts.show = [this](const kivra::app::AppHandle& app) {
      ++seen.shows;
      app.show_window();
    };
    parts.navigate_default = [this](const kivra::app::AppHandle&) { ++seen.navigations; };
    parts.mark_update_check = [this](const kivra::app::AppHandle&) { ++seen.checks_marked; };
    parts.check_for_updates = [this]() -> base::Result<void> {
      ++seen.update_checks;
      return std::unexpected(base::Report("the updater is not running"));
    };
    parts.hide_application = [this] { ++seen.hides; };
    parts.minimize_key_window = [this] {
      ++seen.minimized;
      return key_window;
    };
    parts.playground_enabled = [this] { return playground; };
    parts.toggle_playground = [this](const kivra::app::AppHandle&) { ++seen.playground_toggles; };
    parts.activation_regular = [this] { return regular; };
    parts.has_key_window = [this] { return key_window; };
    parts.launch_event = [this] { return launch; };
    return parts;
  }
};

// The built tree is Kivra's main menu: its menus and items as `main_menu_tree` gives them, each
// item's key equivalent running the target's action from the window's key path.
TEST(MenuTarget, TheBuiltMenuIsKivrasMainMenuAndItsKeysReachTheTarget) {
  namespace menu = kivra::native_menu::x11;
  support::UiLanguageGuard guard;
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);
  TargetFixture f;
  f.playground = true;
  auto target = std::make_shared<MenuTarget>(f.parts_of());
  build_main_menu(false, target);
  const auto root = menu::current_main_menu();
  ASSERT_TRUE(root);
  const auto tree = main_menu_tree(false);
  ASSERT_EQ(root->items.size(), tree.size());
  for (std::size_t m = 0; m < tree.size(); ++m) {
    EXPECT_EQ(root->items[m]->title, tree[m].title);
    ASSERT_EQ(root->items[m]->submenu->items.size(), tree[m].items.size());
    for (std::size_t i = 0; i < tree[m].items.size(); ++i) {
      const auto& row = *root->items[m]->submenu->items[i];
      EXPECT_EQ(row.title, tree[m].items[i].action ? tree[m].items[i].title : "");
      EXPECT_EQ(row.key_equivalent, tree[m].items[i].key.value_or(""));
      EXPECT_EQ(row.target != nullptr, tree[m].items[i].action.has_value());
    }
  }
  const auto press = [](const char* characters, bool shift = false) {
    menu::KeyPress p;
    p.characters = characters;
    p.command = true;
    p.shift = shift;
    return menu::take_unhandled(p);
  };
  EXPECT_EQ(press("w")->kind, kivra::native_menu::Unhandled::Kind::handled);
  EXPECT_TRUE(std::holds_alternative<kivra::app::HideWindow>(*f.handle.take_requests().window));
  EXPECT_EQ(press("h")->kind, kivra::native_menu::Unhandled::Kind::handled);
  EXPECT_EQ(f.seen.hides, 1);
  EXPECT_TRUE(press("d", true));
  EXPECT_EQ(f.seen.playground_toggles, 1) << "\"D\" is Shift+Control+D";
  EXPECT_FALSE(press("d")) << "without Shift the press is the window's";
  EXPECT_TRUE(press("q"));
  EXPECT_TRUE(f.handle.take_requests().exit);
  // A target that is gone leaves the keys doing nothing.
  target.reset();
  EXPECT_TRUE(press("q"));
  EXPECT_FALSE(f.handle.take_requests().exit);
  menu::reset_thread_menus();
}

TEST(MenuTarget, EachActionReachesTheAppAndQuitTakesTheAppsQuit) {
  TargetFixture f;
  auto target = f.target();
  target.perform(MenuAction::show_settings);
  EXPECT_EQ(f.seen.navigations, 1);
  EXPECT_EQ(f.seen.shows, 1);
  EXPECT_TRUE(std::holds_alternative<kivra::app::ShowWindow>(*f.handle.take_requests().window));

  target.perform(MenuAction::check_for_updates);
  EXPECT_EQ(f.seen.checks_marked, 1);
  EXPECT_EQ(f.seen.shows, 2);
  EXPECT_EQ(f.seen.update_checks, 1) << "the check runs; its error is dropped";

  target.perform(MenuAction::close_window);
  EXPECT_TRUE(std::holds_alternative<kivra::app::HideWindow>(*f.handle.take_requests().window));

  target.perform(MenuAction::toggle_playground);
  EXPECT_EQ(f.seen.playground_toggles, 0) << "the Labs playground is off";
  f.playground = true;
  target.perform(MenuAction::toggle_playground);
  EXPECT_EQ(f.seen.playground_toggles, 1);

  target.perform(MenuAction::minimize_window);
  EXPECT_EQ(f.seen.minimized, 1);

  {
    base::log::Capture capture;
    std::thread([&] { target.perform(MenuAction::hide_tavrin); }).join();
    EXPECT_EQ(f.seen.hides, 0);
    EXPECT_EQ(capture.find("cannot hide Tavrin outside the main thread").size(), 1u);
    target.perform(MenuAction::hide_tavrin);
    EXPECT_EQ(f.seen.hides, 1);
  }

  // Quit is the Kivra app's: the event loop ends, and start-up's exit follows.
  EXPECT_FALSE(f.handle.quit_requested());
  target.perform(MenuAction::quit_tavrin);
  EXPECT_TRUE(f.handle.quit_requested());
  EXPECT_TRUE(f.handle.take_requests().exit);

  // Before start-up published the app handle, the actions that need it do nothing.
  TargetFixture early;
  early.published = false;
  auto before = early.target();
  before.perform(MenuAction::show_settings);
  before.perform(MenuAction::quit_tavrin);
  EXPECT_EQ(early.seen.shows, 0);
  EXPECT_FALSE(early.handle.quit_requested());
}

TEST(MenuTarget, ALoginItemLaunchStaysClosedUntilTheFirstActivationHasPassed) {
  struct Case {
    const char* name;
    std::optional<LaunchEvent> launch;
    bool login_item;
  };
  const Case cases[] = {
      {"login item", LaunchEvent{OPEN_APPLICATION_EVENT, LOGIN_ITEM_LAUNCH}, true},
      {"plain open", LaunchEvent{OPEN_APPLICATION_EVENT, std::nullopt}, false},
      {"another value", LaunchEvent{OPEN_APPLICATION_EVENT, 0x78787878}, false},
      {"another event", LaunchEvent{0x72617070, LOGIN_ITEM_LAUNCH}  /* 'rapp' */, false},
      {"no event", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::log::Capture capture;
    TargetFixture f;
    f.launch = c.launch;
    auto target = f.target();
    target.application_did_finish_launching();
    EXPECT_EQ(target.launched_as_login_item(), c.login_item);
    EXPECT_EQ(f.seen.shows, c.login_item ? 0 : 1);
    EXPECT_EQ(capture.find("launched as a login item; starting without the window").size(), c.login_item ? 1u : 0u);
    f.seen.shows = 0;
    // The first activation after a login-item launch is consumed; a later one, with no window,
    // brings the window.
    target.application_did_become_active();
    EXPECT_EQ(f.seen.shows, c.login_item ? 0 : 1);
    EXPECT_FALSE(target.launched_as_login_item());
  }

  TargetFixture f;
  auto target = f.target();
  f.regular = false;
  target.application_did_become_active();
  EXPECT_EQ(f.seen.shows, 0) << "without a taskbar entry an activation opens nothing";
  f.regular = true;
  f.key_window = true;
  target.application_did_become_active();
  EXPECT_EQ(f.seen.shows, 0) << "a focused window is already there";

  base::log::Capture capture;
  target.handle_reopen();
  EXPECT_EQ(f.seen.shows, 1);
  EXPECT_EQ(f.seen.navigations, 1);
  EXPECT_EQ(capture.find("reopen from a second launch or the tray icon").size(), 1u);
}

}  // namespace
}  // namespace tavrin::desktop_shell::status_item::main_menu
