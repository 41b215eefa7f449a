#pragma once
// A window of the tooling's desktop run: no native window opens; the window's runtime and the
// little the run needs (its placed frame, corner radius, shadow, visibility, its headless menu
// session) are built from the window's declaration for the run to drive and composite.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivra/playground/playground.hpp"
#include "kivra/app/menu_sync.hpp"
#include "kivra/app/paint_frame.hpp"
#include "kivra/app/scene.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/shortcuts/service.hpp"
#include "kivra/window/options.hpp"
#include "kivra/window/run_options.hpp"
#include "kivra/window/spec.hpp"

namespace kivra::desktop {

// What a window declares for the desktop run.
struct DeskDeclaration {
  std::string name;
  app::MainWindow description;
  windows::WindowOptions options;  // transparent, borderless (frameless), click-through, visible
  bool shown = true;
  std::optional<bool> shadow;  // unset: the platform's default, a shadow
  bool secondary = false;
  // The window's own tooling arguments, which replace the process's options.
  std::optional<std::vector<std::string>> tooling_args;
  float titlebar_inset = 28.0F;
  app::AppHandle app = app::AppHandle::create();
  std::function<bool(states::States&, el::tx::Tx&)> reopen;
  // The window's state with the --scene option applied; none: the description's initial state.
  std::function<app::SceneState(const std::optional<std::string>& scene)> scene_state;
  // The app's frame override: it draws the window's frames in place of its display list, and
  // its report is the window's last word when the run ends.
  std::function<void(const app::PaintFrame&)> draw_override;
  std::function<std::optional<std::string>()> override_report;
  // The app's playground and the window's side of it: the desktop run's main window is the
  // desktop application's own window.
  std::optional<playground::PlaygroundSpec> playground;
  playground::WindowParts playground_parts;
  std::string app_id = "kivra";
};

struct Frame {
  float x = 0.0F;
  float y = 0.0F;
  float width = 0.0F;
  float height = 0.0F;
  friend bool operator==(const Frame&, const Frame&) = default;
};

// What the run reads of a window for activation: whether it may become active, is visible and is
// the app's primary window.
struct WindowState {
  bool activates = true;
  bool visible = true;
  bool primary = true;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

class DeskHost {
 public:
  DeskHost(app::SceneState state, runtime::Config config) : runtime(std::move(state), std::move(config)) {}

  // --- The run's operations on the window, main thread.
  // The turn's upkeep: the app's queued closures and shortcut presses, the menu model's sync, a
  // file dialog that a hidden window refuses, the pop-up menus a hidden window still holds
  // (cancelled, with the cut-off of runaway handlers), and the next pop-up menu for the script.
  void serve();
  // Whether the app or the runtime has work that wants a turn.
  bool wants_turn() const;
  void advance(double seconds);
  void set_focus(bool focused);
  // A scripted pick of a menu item by id or title.
  std::expected<void, native_menu::MenuError> pick_menu(std::string_view key);
  // A chord pressed through the window's registered global shortcuts.
  std::expected<void, shortcuts::ShortcutError> press_chord(const shortcuts::parse::Shortcut& chord);
  runtime::RuntimeCore::PopupAnswer answer_popup_menu(std::optional<std::string> picked);
  std::expected<void, file_dialog::FileDialogError> answer_file_dialog(std::optional<std::string> answer);
  bool has_popup_menu() const { return runtime.requests().menu_showing; }
  bool has_file_dialog() const { return runtime.requests().file_dialog.has_value(); }
  WindowState window_state() const { return WindowState{!spare && !panel, visible, primary}; }
  // The window hides in the run: what its menus still ask is cancelled.
  void hidden();

  runtime::Runtime<app::SceneState> runtime;
  std::optional<native_menu::MenuSync> menu_session;
  // The window's global shortcuts, registered with the virtual engine: the run presses them.
  std::optional<shortcuts::service::Guard> shortcuts;
  std::optional<app::AppHandle> app;
  std::string name;
  windows::RunOptions options;  // the options in use
  Frame frame;
  float corner_radius = 10.0F;
  float titlebar_inset = 0.0F;
  bool primary = true;
  bool shadow = true;
  bool click_through = false;
  bool floats = false;  // a window level above the normal one: it stays above the others
  // The app's reopen handler, run when the desktop run's script reopens the app.
  std::function<bool(states::States&, el::tx::Tx&)> reopen;
  bool transparent = false;  // shows what is behind it where the scene paints nothing
  bool visible = true;
  bool panel = false;
  bool spare = false;
  // The app's frame override, as declared, with the GPU objects it keeps between frames.
  std::function<void(const app::PaintFrame&)> draw_override;
  std::function<std::optional<std::string>()> override_report;
  std::shared_ptr<void> override_store;
};


// Builds the desktop-run host of a window. Only the `addressed` window keeps --scene,
// --playground and --variant; a window's own tooling arguments replace the process's options.
DeskHostPtr desk_host(DeskDeclaration declaration, const windows::RunOptions& options, bool addressed, float scale);

}  // namespace kivra::desktop
