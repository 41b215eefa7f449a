#include "kivra_ui/app.hpp"

#include "desktop/i18n.hpp"
#include "kivra/edit/keys.hpp"
#include "kivra/el/el.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/text/families.hpp"
#include "kivra/theme/scope.hpp"
#include "kivra/tooling/args.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/main_view.hpp"
#include "kivra_ui/onboarding/controller.hpp"
#include "kivra_ui/stories/kivra_playground.hpp"
#include "kivra_ui/stories/scenes.hpp"
#include "kivra_ui/window/sidebar.hpp"
#include "kivra_ui/window_state.hpp"
#include "labs/labs.hpp"

namespace tavrin::kivra_ui::app {
namespace {

AppDescription base_description() {
  AppDescription d;
  d.name = "Tavrin";
  d.window = {980, 760};
  // What the narrow layout needs (the sidebar's rail beside a pane that still holds its rows'
  // controls): a tiling compositor honours no more than it must, and sway gives a window a third
  // of a 1280-pixel screen.
  d.min_window = Size{400, 480};
  d.fonts = {{"Inter", "Regular"}, {"Inter", "SemiBold"}, {"IBM Plex Mono", "Regular"}};
  return d;
}

void add_playground(AppDescription& d) {
  d.playground = true;
  for (const auto& scene : scenes::SCENES) d.scenes.emplace_back(scene.id);
  d.stories = StoriesWindow{"Tavrin window", {980, 760}, {"Prototypes", "Window", "Linux & Windows"}};
}

}  // namespace

AppDescription desktop_app() {
  AppDescription d = base_description();
  add_playground(d);
  return d;
}

kivra::app::SceneState main_scene_state() {
  auto state = DesktopWindowState::load();
  onboarding::launch(state);
  return kivra::app::SceneState::of(std::move(state));
}

namespace {

// The window state's update step, before every rebuild.
bool main_scene_tick(double clock, kivra::states::States& states, kivra::el::tx::Tx& tx) {
  return states.get<DesktopWindowState>().update(tx, clock);
}

// The main window's root view, in the built-in theme's kit of the window's appearance.
kivra::el::El main_scene_view(kivra::app::SceneState& scene) {
  const auto& kit = kivra_theme_rozodedu::kit(kivra::theme::current() == kivra::theme::Appearance::dark);
  return main_window_view(ViewContext{kit, 1.0F}, scene.states().get<DesktopWindowState>());
}
}  // namespace

kivra::app::App desktop_kivra_app(bool onboarding_complete, bool playground, bool shown) {
  const auto description = desktop_app();
  kivra::app::MainWindow main;
  main.title = description.name;
  // The app's own pair: Inter for text, IBM Plex Mono or DejaVu Sans Mono for `Mono` text.
  main.text.entries = {"Inter", kivra::text::families::DEFAULT_SECONDARY, ""};
  main.size_points = {description.window.width, description.window.height};
  if (description.min_window) main.min_size = kivra::app::SizePoints{description.min_window->width, description.min_window->height};
  main.initial_state = main_scene_state;
  main.view = main_scene_view;
  main.tick = main_scene_tick;
  main.on_key = [](kivra::states::States& states, const kivra::edit::keys::KeyEvent& key, kivra::el::tx::Tx& tx) {
    return section_shortcut(states.get<DesktopWindowState>(), key, tx);
  };
  main.copy_label = [] { return std::string(desktop::i18n::translate("Copy")); };
  // Closing the window saves its edits, stops a shortcut recording and leaves the HUD lab.
  main.on_close = [](kivra::states::States& states, kivra::el::tx::Tx&) {
    states.get<DesktopWindowState>().close();
    return true;
  };
  kivra::windows::WindowOptions options;
  if (main.min_size) options.min_size = std::pair(main.min_size->width, main.min_size->height);
  // Onboarding is laid out for one size; on a screen whose work area is smaller it opens at the
  // area's size, down to the smallest the wide layout of the pages holds, and keeps that one size.
  if (!onboarding_complete && !playground) {
    options.fit_min_size = std::pair(DesktopWindowState::kNarrowWindow, 560.0F);
    options.min_size = std::pair(main.size_points.width, main.size_points.height);
    options.max_size = std::pair(main.size_points.width, main.size_points.height);
  }
  options.opens_visible = shown;
  // The shell's View row "Playground" is the playground's one menu item: Kivra adds none of its own.
  options.playground = false;
  // Drawn at once when shown, and not while hidden: an X server keeps no picture of an unmapped
  // window, so frames drawn into it would be lost. Hidden in the tray, the app lets go of the
  // window with its GPU state until the window shows again.
  // The playground's configuration always rides along; a window installs it only when the Labs
  // playground was on at start (and KIVRA_PLAYGROUND is not "0", or a tooling run asks for it).
  return kivra::app::App(std::move(main))
      .args({})
      .scenes(scenes::kivra_scenes(kivra_playground::scene_ids()))
      .playground(kivra_playground::spec(playground))
      .options(options)
      .shown_at_start(shown)
      .release_on_hide(true)
      .close_hides(true);
}

void hand_visibility(const kivra::app::AppHandle& handle) {
  // The flag lives in the app's shared record; the pointer keeps a handle, so the record lives as
  // long as the state holds the flag.
  auto keeper = std::make_shared<const kivra::app::AppHandle>(handle);
  std::shared_ptr<const std::atomic<bool>> flag(keeper, &keeper->shared().main_visible);
  handle.update([flag](kivra::states::States& states, kivra::el::tx::Tx&) {
    states.get<DesktopWindowState>().visible = flag;
    return true;
  });
}

AppDescription tool_app(const std::vector<std::string>& args) {
  AppDescription d = base_description();
  // A bad option ends the process here, as it would when the app runs.
  const auto options = kivra::tooling::args::Args::parse_from(args);
  d.tooling_run = options.list_scenes || options.video || options.snap;
  if (options.playground && labs::playground_enabled()) {
    add_playground(d);
  } else {
    d.scenes = {"live", "portal-mouse"};
  }
  d.args = args;
  return d;
}

}  // namespace tavrin::kivra_ui::app
