#include "desktop_shell/status_item/main_menu.hpp"

#include <mutex>

#include "app_settings/hide.hpp"
#include "base/log.hpp"
#include "desktop/i18n.hpp"
#include "kivra/native_menu/x11.hpp"

namespace tavrin::desktop_shell::status_item::main_menu {

namespace {

constexpr const char* MENU_TARGET = "tavrin::macos_kivra";
constexpr const char* MENU_PRODUCT = "Tavrin";

MenuItem menu_item(std::string title, const char* key, MenuAction action) {
  return MenuItem{std::move(title), std::string(key), action};
}
MenuItem menu_separator() { return MenuItem{}; }

std::mutex g_menu_mutex;
std::optional<MainMenu> g_menu;  // guarded by g_menu_mutex; the native menu interface's last tree

}  // namespace

MainMenu main_menu_tree(bool updates_managed) {
  namespace i18n = desktop::i18n;
  Menu app{MENU_PRODUCT, {}};
  if (!updates_managed) {
    app.items.push_back(MenuItem{std::string(i18n::translate("Check for Updates\u2026")), std::nullopt,
                                 MenuAction::check_for_updates});
    app.items.push_back(menu_separator());
  }
  app.items.push_back(menu_item(std::string(i18n::translate("Settings\u2026")), ",", MenuAction::show_settings));
  app.items.push_back(menu_separator());
  app.items.push_back(menu_item(i18n::translate_with("Hide {}", MENU_PRODUCT), "h", MenuAction::hide_tavrin));
  app.items.push_back(menu_separator());
  app.items.push_back(menu_item(i18n::translate_with("Quit {}", MENU_PRODUCT), "q", MenuAction::quit_tavrin));
  return {
      std::move(app),
      Menu{std::string(i18n::translate("File")),
           {menu_item(std::string(i18n::translate("Close Window")), "w", MenuAction::close_window)}},
      Menu{std::string(i18n::translate("View")), {menu_item("Playground", "D", MenuAction::toggle_playground)}},
      Menu{std::string(i18n::translate("Window")),
           {menu_item(std::string(i18n::translate("Minimize")), "m", MenuAction::minimize_window)}},
  };
}

void build_main_menu(bool updates_managed, std::weak_ptr<MenuTarget> target) {
  namespace menu = kivra::native_menu::x11;
  auto tree = main_menu_tree(updates_managed);
  // The first menu is the application menu; the rest are top-level menus in order.
  auto root = std::make_shared<menu::Menu>();
  for (const Menu& m : tree) {
    auto top = menu::default_x11::menu_item(m.title, "", "");
    top->submenu = std::make_shared<menu::Menu>();
    top->submenu->title = m.title;
    for (const MenuItem& item : m.items) {
      if (!item.action) {
        top->submenu->add(menu::default_x11::separator_item());
        continue;
      }
      auto row = menu::default_x11::menu_item(item.title, "kivraMenuAction:", item.key.value_or(""));
      auto aimed = std::make_shared<menu::Target>();
      aimed->id = item.title;
      aimed->run = std::make_shared<const std::function<void()>>([target, action = *item.action] {
        if (auto live = target.lock()) live->perform(action);
      });
      row->target = std::move(aimed);
      top->submenu->add(std::move(row));
    }
    root->add(std::move(top));
  }
  menu::set_main_menu(std::move(root));
  menu::standard_x11::reconcile();
  std::lock_guard lock(g_menu_mutex);
  g_menu = std::move(tree);
}

std::optional<MainMenu> installed_main_menu() {
  std::lock_guard lock(g_menu_mutex);
  return g_menu;
}

std::optional<kivra::app::AppHandle> MenuTarget::app() const { return parts_.app ? parts_.app() : std::nullopt; }

void MenuTarget::perform(MenuAction action) {
  switch (action) {
    case MenuAction::check_for_updates: return check_for_updates();
    case MenuAction::show_settings: return show_settings();
    case MenuAction::hide_tavrin: return hide_tavrin();
    case MenuAction::quit_tavrin: return quit_tavrin();
    case MenuAction::close_window: return close_window();
    case MenuAction::toggle_playground: return toggle_playground();
    case MenuAction::minimize_window: return minimize_window();
  }
}

void MenuTarget::show_settings() {
  auto handle = app();
  if (!handle) return;
  if (parts_.navigate_default) parts_.navigate_default(*handle);
  if (parts_.show) parts_.show(*handle);
}

void MenuTarget::check_for_updates() {
  if (auto handle = app()) {
    if (parts_.mark_update_check) parts_.mark_update_check(*handle);
    show_settings();
  }
  // The check's own failure, or an updater that is not running, is not shown here: the window's
  // update section tells the state.
  if (parts_.check_for_updates) (void)parts_.check_for_updates();
}

void MenuTarget::hide_tavrin() { app_settings::hide_app(parts_.hide_application); }

void MenuTarget::quit_tavrin() {
  if (auto handle = app()) handle->quit();
}

void MenuTarget::close_window() {
  if (auto handle = app()) handle->hide_window();
}

void MenuTarget::toggle_playground() {
  if (!parts_.playground_enabled || !parts_.playground_enabled()) return;
  if (auto handle = app(); handle && parts_.toggle_playground) parts_.toggle_playground(*handle);
}

void MenuTarget::minimize_window() {
  if (parts_.minimize_key_window) (void)parts_.minimize_key_window();
}

void MenuTarget::handle_reopen() {
  BASE_INFO(MENU_TARGET, "reopen from a second launch or the tray icon");
  show_settings();
}

void MenuTarget::application_did_finish_launching() {
  const auto handle = app();
  const auto event = parts_.launch_event ? parts_.launch_event() : std::nullopt;
  std::function<void()> show;
  if (handle && parts_.show) show = [&] { parts_.show(*handle); };
  did_finish_launching(launch_, event, show);
}

void MenuTarget::application_did_become_active() {
  const auto handle = app();
  std::function<void()> show;
  if (handle && parts_.show) show = [&] { parts_.show(*handle); };
  Activation activation;
  activation.regular_policy = parts_.activation_regular && parts_.activation_regular();
  activation.has_key_window = parts_.has_key_window && parts_.has_key_window();
  activation.state_flag = handle && handle->main_window_visible();
  did_become_active(launch_, activation, show);
}

}  // namespace tavrin::desktop_shell::status_item::main_menu
